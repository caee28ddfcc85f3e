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
    // What is behind a port and what the link does on it ("COM2:
    // /dev/ttyUSB0, CH340, status read after 3 ms"), empty when nothing is
    // known. Reads no port: may be asked on any thread.
    std::string (*Adapter)(const link::Platform&, const std::string& portName) = nullptr;
};

// A message for a port that did not open, or whose line requests failed:
// the device and the reason.
std::string OpenFailureMessage(const LinkSetup& setup, const std::string& portName);

// The device a port name stands for: the mapped device, or the simulated box.
std::string DeviceName(const LinkSetup& setup, const std::string& portName);

// What is behind the port, for the messages and hints that name it; empty
// when nothing is known.
std::string AdapterNote(const LinkSetup& setup, const std::string& portName);

} // namespace tervu::link
