// SPDX-License-Identifier: GPL-3.0-or-later
// The one table of what each Com name stands for: its device, the adapter
// named by hand, and what the link learned of it while it was open. The
// platforms, the router between them and the window share it by
// reference; the window's port hints read it on the GUI thread while the
// link thread opens, so every access is under its lock.
#pragma once

#include "link/PortControl.h"
#include "link/PortMap.h"
#include "link/ports/AdapterKind.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tervu::link {

class PortTable {
public:
    explicit PortTable(PortMap ports = PortMap(), AdapterChoices adapters = AdapterChoices());

    PortTable(const PortTable&) = delete;
    PortTable& operator=(const PortTable&) = delete;

    // One port's row, read at once.
    struct Row {
        std::string Device;
        AdapterChoice Adapter;
        LearnedOfPort Learned;
    };
    Row For(const std::string& portName) const;
    std::string DeviceFor(const std::string& portName) const;
    AdapterChoice AdapterFor(const std::string& portName) const;
    // The whole map, as it is now.
    PortMap Ports() const;

    // What was learned of the port is of the device or kind before: both
    // forget it.
    void Map(const std::string& portName, const std::string& device);
    void Choose(const std::string& portName, const AdapterChoice& choice);
    // As [Adapters] spells it; false, and nothing changed, for a text that is
    // no adapter.
    bool Choose(const std::string& portName, std::string_view choice);

    // Kept for the port's line and its next open.
    void LearnTiming(const std::string& portName, const StatusTiming& timing);
    void LearnQuirk(const std::string& portName, const std::string& quirk);

private:
    mutable std::mutex mutex_;
    PortMap ports_;
    AdapterChoices adapters_;
    std::map<std::string, LearnedOfPort> learned_; // by upper-case name
};

} // namespace tervu::link

namespace tervu::link {

// A transport whose ports are the table's: the choices go to the table, and
// its failures are its own last error.
class TablePlatform : public PortPlatform {
public:
    explicit TablePlatform(PortTable& table) : table_(table) {}

    // Why the last open failed, the last settings were refused or the last
    // line request failed, naming the device; empty after a successful open.
    const std::string& LastError() const { return lastError_; }
    PortTable& Table() const { return table_; }

    // The last error, or that the device cannot be opened where none was said.
    std::string WhyNot(const std::string& portName) const override;
    std::string DeviceFor(const std::string& portName) const override;
    void Map(const std::string& portName, const std::string& device) override;
    void ChooseAdapter(const std::string& portName, const std::string& choice) override;

protected:
    PortTable& table_;
    std::string lastError_;
};

} // namespace tervu::link
