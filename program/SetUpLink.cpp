#include "program/SetUpLink.h"

#include "link/simulated/SimulatedBox.h"
#include "link/Tervuhard.h"

#ifdef _WIN32
#  include "link/ports/Win32Platform.h"
#else
#  include "link/ports/SerialPlatform.h"
#endif

namespace tervu::app {

namespace {

#ifdef _WIN32
using PortPlatform = link::Win32Platform;
#else
using PortPlatform = link::SerialPlatform;
#endif

} // namespace

link::LinkSetup SetUpLink(const Options& options, const AppSettings& settings)
{
    link::LinkSetup setup;
    if (options.Simulate) {
        link::SignalSet signalSet = link::DefaultSignals();
        std::string error;
        link::ParseSignalList(options.SimulateList, signalSet, error); // checked by the parser
        setup.Platform = std::make_unique<link::SimulatedBox>(signalSet);
        setup.Why = [](link::Platform&, const std::string& portName) {
            return portName + " (simulated box): the box is not plugged in or the port is in use";
        };
        setup.Device = [](link::Platform&, const std::string& portName) {
            return portName + " (simulated box)";
        };
    } else {
        setup.Platform = std::make_unique<PortPlatform>(PortMapFor(options, settings));
        setup.Why = [](link::Platform& p, const std::string& portName) {
            auto& port = static_cast<PortPlatform&>(p);
            const std::string& why = port.LastError();
            return why.empty() ? port.Ports().DeviceFor(portName) + ": cannot be opened" : why;
        };
        setup.Device = [](link::Platform& p, const std::string& portName) {
            return static_cast<PortPlatform&>(p).Ports().DeviceFor(portName);
        };
        setup.Remap = [](link::Platform& p, const std::string& portName, const std::string& device) {
            static_cast<PortPlatform&>(p).MapPort(portName, device);
        };
    }
    Tervuhard::InstallPlatform(setup.Platform.get());
    return setup;
}

link::PortMap PortMapFor(const Options& options, const AppSettings& settings)
{
    link::PortMap ports;
    for (const auto& [name, device] : settings.PortDevices())
        ports.Map(name, device);
    for (const auto& [name, device] : options.Ports)
        ports.Map(name, device);
    return ports;
}

std::set<std::string> PortsMappedByHand(const Options& options, const AppSettings& settings)
{
    std::set<std::string> names;
    for (const auto& [name, device] : settings.PortDevices())
        names.insert(name);
    for (const auto& [name, device] : options.Ports)
        names.insert(name);
    return names;
}

} // namespace tervu::app
