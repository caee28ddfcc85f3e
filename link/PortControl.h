// SPDX-License-Identifier: GPL-3.0-or-later
// What a platform answers about its ports besides the line calls: why an
// open failed, which device a Com name stands for, the port's line, and the
// choices made while the program runs. The real ports, the router between
// them and the simulated box implement it; messages and the window ask
// only this.
#pragma once

#include "link/Platform.h"

#include <string>

namespace tervu::link {

class PortControl {
public:
    virtual ~PortControl() = default;

    // Why the last open failed, the last settings were refused or the last
    // line request failed, naming the device. On the link's thread, right
    // after: only the last failure is kept.
    virtual std::string WhyNot(const std::string& portName) const = 0;
    // The device the port name stands for, as messages name it. Any thread.
    virtual std::string DeviceFor(const std::string& portName) const = 0;
    // What is behind the port and what the link does on it ("COM2:
    // /dev/ttyUSB0, CH340, status read after 7 ms"); empty when nothing is
    // known. Opens no port: any thread.
    virtual std::string Describe(const std::string& portName) const = 0;
    // The port name stands for the device from its next open on; where the
    // link runs, between its requests.
    virtual void Map(const std::string& portName, const std::string& device) = 0;
    // The same for the adapter named by hand, as [Adapters] spells it
    // ("ftdi-sync", "auto"); a text that is no adapter changes nothing.
    virtual void ChooseAdapter(const std::string& portName, const std::string& choice) = 0;
};

// A platform that answers for its own ports.
class PortPlatform : public Platform, public PortControl {};

} // namespace tervu::link
