#include "program/SetUpLink.h"

#include "link/simulated/SimulatedBox.h"
#include "link/Tervuhard.h"
#include "link/ports/PortList.h"

#include <optional>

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

// The adapters named by hand: the settings file's, then the command line's
// over them. A settings value that does not parse leaves its port on auto.
link::AdapterChoices AdapterChoicesFor(const Options& options, const AppSettings& settings)
{
    link::AdapterChoices adapters;
    for (const auto& [name, text] : settings.AdapterNames())
        if (const std::optional<link::AdapterChoice> choice = link::ParseAdapterChoice(text))
            adapters.Choose(name, *choice);
    for (const auto& [name, choice] : options.Adapters)
        adapters.Choose(name, choice);
    return adapters;
}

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
        // Here a port's adapter choice turns into the platform that serves
        // it. "ftdi-sync" (the FTDI chip in synchronous bit-bang) has no
        // platform of its own yet: its port is read through the driver, as
        // ftdi.
#ifdef _WIN32
        setup.Platform = std::make_unique<PortPlatform>(PortMapFor(options, settings),
                                                        AdapterChoicesFor(options, settings));
#else
        // The tree --list-ports reads, so that both say the same of a port.
        setup.Platform = std::make_unique<PortPlatform>(PortMapFor(options, settings),
                                                        AdapterChoicesFor(options, settings), link::SysfsRoot());
#endif
        setup.Why = [](link::Platform& p, const std::string& portName) {
            auto& port = static_cast<PortPlatform&>(p);
            const std::string& why = port.LastError();
            return why.empty() ? port.Ports().DeviceFor(portName) + ": cannot be opened" : why;
        };
        setup.Device = [](link::Platform& p, const std::string& portName) {
            return static_cast<PortPlatform&>(p).Ports().DeviceFor(portName);
        };
        setup.Adapter = [](const link::Platform& p, const std::string& portName) {
            return static_cast<const PortPlatform&>(p).Describe(portName);
        };
        setup.Remap = [](link::Platform& p, const std::string& portName, const std::string& device) {
            static_cast<PortPlatform&>(p).MapPort(portName, device);
        };
        setup.ChooseAdapter = [](link::Platform& p, const std::string& portName, const std::string& text) {
            if (const std::optional<link::AdapterChoice> choice = link::ParseAdapterChoice(text))
                static_cast<PortPlatform&>(p).ChooseAdapter(portName, *choice);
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
