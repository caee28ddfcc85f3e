// SPDX-License-Identifier: GPL-3.0-or-later
// What the converter link talks to, and how messages name its ports: built
// by the program's start, used by both front-ends.
#pragma once

#include "link/PortControl.h"

#include <memory>
#include <string>

namespace tervu::link {

class PortTable;

struct LinkSetup {
    // What each Com name stands for; the platform's transports and the
    // window read it. Declared first, so that it outlives them.
    std::shared_ptr<PortTable> Table;
    std::unique_ptr<link::Platform> Platform;
    // The same object's answers about its ports; null for a platform that
    // has none to give (test fakes).
    PortControl* Control = nullptr;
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
