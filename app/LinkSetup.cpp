/*
 * Creates either the simulated box or the serial platform, installs it into the link and words the
 * messages about ports. Why is a plain function chosen together with the platform, so the two must
 * stay paired; OpenFailureMessage calls it and falls back to a general text when either is unset.
 */
#include "app/LinkSetup.h"

#include "link/SerialPlatform.h"
#include "link/SimulatedBox.h"
#include "link/Tervuhard.h"

namespace tervu::app {

LinkSetup SetUpLink(const Options& options, const AppSettings& settings)
{
    LinkSetup setup;
    if (options.Simulate) {
        link::SignalSet signalSet = link::DefaultSignals();
        std::string error;
        link::ParseSignalList(options.SimulateList, signalSet, error); // checked by the parser
        setup.Platform = std::make_unique<link::SimulatedBox>(signalSet);
        setup.Why = [](link::Platform&, const std::string& portName) {
            return portName + " (simulated box): the box is not plugged in or the port is in use";
        };
    } else {
        link::PortMap ports;
        for (const auto& [name, device] : settings.PortDevices())
            ports.Map(name, device);
        for (const auto& [name, device] : options.Ports)
            ports.Map(name, device);
        setup.Platform = std::make_unique<link::SerialPlatform>(ports);
        setup.Why = [](link::Platform& p, const std::string& portName) {
            // The cast holds because this function is set only beside the SerialPlatform made
            // above.
            auto& serial = static_cast<link::SerialPlatform&>(p);
            const std::string& why = serial.LastError();
            return why.empty() ? serial.Ports().DeviceFor(portName) + ": cannot be opened" : why;
        };
    }
    // The link gets a plain pointer while setup keeps the ownership. Returning setup hands on the
    // unique_ptr, not the platform itself, whose address stays valid.
    Tervuhard::InstallPlatform(setup.Platform.get());
    return setup;
}

std::string OpenFailureMessage(const LinkSetup& setup, const std::string& portName)
{
    if (setup.Platform == nullptr || setup.Why == nullptr)
        return portName + ": cannot be opened";
    return setup.Why(*setup.Platform, portName);
}

std::string DeviceName(const LinkSetup& setup, const std::string& portName)
{
    if (const auto* serial = dynamic_cast<const link::SerialPlatform*>(setup.Platform.get()))
        return serial->Ports().DeviceFor(portName);
    return portName + (setup.Platform != nullptr ? " (simulated box)" : "");
}

} // namespace tervu::app
