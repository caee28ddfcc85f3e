// SPDX-License-Identifier: GPL-3.0-or-later
// The real serial port on POSIX systems, one system call per request. Ports
// are opened write-only and never read: nothing is ever received, and no
// notifier may run on a port whose adapter was pulled.
//
// A port is locked before it is opened (DeviceLock), then opened for
// exclusive use (TIOCEXCL) unless somebody else already holds it so; that
// flag is cleared at the close only when this platform set it.
#pragma once

#include "link/CachedStatus.h"
#include "link/ports/AdapterKind.h"
#include "link/ports/DeviceLock.h"
#include "link/ports/PortTable.h"

#include <termios.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace tervu::link {

// What is behind a port now and what the link does on it, as the table
// names it and the sysfs tree under sysRoot shows it. Reads files only,
// never a port: safe beside a thread that uses the ports.
PortAdapter LinuxPortAdapter(const PortTable& table, const std::filesystem::path& sysRoot,
                             const std::string& portName);

class SerialPlatform : public TablePlatform {
public:
    // What is behind each port is looked up in the sysfs tree under sysRoot
    // when it opens, unless the table names it by hand. Devices are locked
    // in lockDirectory, which every run on the machine must share.
    explicit SerialPlatform(PortTable& table, std::filesystem::path sysRoot = "/sys",
                            std::filesystem::path lockDirectory = DefaultLockDirectory());
    ~SerialPlatform() override;

    SerialPlatform(const SerialPlatform&) = delete;
    SerialPlatform& operator=(const SerialPlatform&) = delete;

    PortAdapter Adapter(const std::string& portName) const;
    // "COM2: /dev/ttyUSB0, CH340, status read after 3 ms"; empty when
    // nothing is known of the device.
    std::string Describe(const std::string& portName) const override;

    Handle CreateFile(const std::string& device) override;
    void ClearCommError(Handle h) override;
    bool GetCommState(Handle h, Dcb& dcb) override;
    bool BuildCommDcb(const std::string& settings, Dcb& dcb) override;
    bool SetCommState(Handle h, const Dcb& dcb) override;
    bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) override;
    bool SetCommBreak(Handle h) override;
    bool EscapeCommFunction(Handle h, EscapeFunction f) override;
    bool GetCommModemStatus(Handle h, std::uint32_t& status) override;
    bool CloseHandle(Handle h) override;
    CachedStatus* Cached(Handle h) override;

private:
    class PortCache;

    struct PortEntry {
        int Fd = -1;
        std::string Device;
        DeviceLock Lock;
        // The settings found at the open, put back at the close.
        termios Saved{};
        // Cleared at the close: this platform set it.
        bool Exclusive = false;
        // The last applied settings; the flag word as given.
        Dcb Settings;
        // Where the adapter's driver answers status reads from a cache:
        // the link waits and checks through it.
        std::unique_ptr<PortCache> Cache;
    };

    PortEntry* Find(Handle h);
    // Opens the port's device into entry, or says why not in lastError_.
    bool Open(const std::string& portName, const std::string& path, PortEntry& entry);
    static void Close(PortEntry& entry);
    bool ApplyLineControl(PortEntry& entry, std::uint32_t flags);
    // Keeps the reason of a failed line request; returns answered.
    bool LineAnswered(Handle h, bool answered);

    std::filesystem::path sysRoot_;
    std::filesystem::path lockDirectory_;
    std::map<Handle, PortEntry> open_;
    Handle nextHandle_ = 1;
};

} // namespace tervu::link
