// Chooses what the converter link talks to: the simulated box or the real
// port, with the port-to-device map from the settings file and the command
// line.
#pragma once

#include "app/AppSettings.h"
#include "app/CommandLine.h"
#include "link/Platform.h"

#include <memory>
#include <string>

namespace tervu::app {

struct LinkSetup {
    std::unique_ptr<link::Platform> Platform;
    // Why the last open failed, naming the device.
    std::string (*Why)(link::Platform&, const std::string& portName) = nullptr;
    // The device a port name stands for, as messages name it.
    std::string (*Device)(link::Platform&, const std::string& portName) = nullptr;
};

// Builds the platform and installs it into the link. The returned object
// must outlive every use of the link.
LinkSetup SetUpLink(const Options& options, const AppSettings& settings);

// A message for a port that did not open, or whose line requests failed:
// the device and the reason.
std::string OpenFailureMessage(const LinkSetup& setup, const std::string& portName);

// The device a port name stands for: the mapped device, or the simulated box.
std::string DeviceName(const LinkSetup& setup, const std::string& portName);

} // namespace tervu::app
