// What the converter link talks to, and how messages name its ports: built
// by the program's start, used by both front-ends.
#pragma once

#include "link/Platform.h"

#include <memory>
#include <string>

namespace tervu::link {

struct LinkSetup {
    std::unique_ptr<link::Platform> Platform;
    // Why the last open failed, naming the device.
    std::string (*Why)(link::Platform&, const std::string& portName) = nullptr;
    // The device a port name stands for, as messages name it.
    std::string (*Device)(link::Platform&, const std::string& portName) = nullptr;
    // Lets the port name stand for another device from its next open on;
    // called where the link runs, between its requests. None for the
    // simulated box, which every name stands for.
    void (*Remap)(link::Platform&, const std::string& portName, const std::string& device) = nullptr;
};

// A message for a port that did not open, or whose line requests failed:
// the device and the reason.
std::string OpenFailureMessage(const LinkSetup& setup, const std::string& portName);

// The device a port name stands for: the mapped device, or the simulated box.
std::string DeviceName(const LinkSetup& setup, const std::string& portName);

} // namespace tervu::link
