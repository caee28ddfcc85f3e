#include "program/SetUpLink.h"

#include "link/simulated/SimulatedBox.h"
#include "link/Tervuhard.h"

#ifdef _WIN32
#  include "link/ports/Win32Platform.h"
#else
#  include "link/ports/SerialPlatform.h"
#endif
#ifdef __linux__
#  include "link/ports/ftdi/FtdiSyncPlatform.h"
#  include "link/ports/ftdi/LibFtdiDevice.h"
#endif

namespace tervu::app {

namespace {

#ifdef _WIN32
using PortPlatform = link::Win32Platform;
#else
using PortPlatform = link::SerialPlatform;
#endif

// The ports whose adapter is chosen as "ftdi-sync". The adapter choices of
// the command line and the settings file are not read here yet, so none is.
std::set<std::string> FtdiSyncPorts(const Options&, const AppSettings&)
{
    return {};
}

std::string SerialWhy(link::Platform& p, const std::string& portName)
{
    auto& port = static_cast<PortPlatform&>(p);
    const std::string& why = port.LastError();
    return why.empty() ? port.Ports().DeviceFor(portName) + ": cannot be opened" : why;
}

} // namespace

link::LinkSetup PortLink(const link::PortMap& ports, const std::set<std::string>& ftdiSyncPorts)
{
    link::LinkSetup setup;
    auto serial = std::make_unique<PortPlatform>(ports);
#ifdef __linux__
    if (!ftdiSyncPorts.empty()) {
        using link::ftdi::FtdiSyncPlatform;
        setup.Platform = std::make_unique<FtdiSyncPlatform>(ports, ftdiSyncPorts, std::move(serial),
                                                            std::make_unique<link::ftdi::LibFtdiOpener>());
        setup.Why = [](link::Platform& p, const std::string& portName) {
            auto& ftdi = static_cast<FtdiSyncPlatform&>(p);
            if (!ftdi.IsSyncPort(portName))
                return SerialWhy(ftdi.Others(), portName);
            const std::string& why = ftdi.LastError();
            return why.empty() ? ftdi.Ports().DeviceFor(portName) + ": cannot be opened" : why;
        };
        setup.Device = [](link::Platform& p, const std::string& portName) {
            return static_cast<FtdiSyncPlatform&>(p).Ports().DeviceFor(portName);
        };
        return setup;
    }
#else
    static_cast<void>(ftdiSyncPorts); // the chip is driven directly on Linux only
#endif
    setup.Platform = std::move(serial);
    setup.Why = SerialWhy;
    setup.Device = [](link::Platform& p, const std::string& portName) {
        return static_cast<PortPlatform&>(p).Ports().DeviceFor(portName);
    };
    return setup;
}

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
        link::PortMap ports;
        for (const auto& [name, device] : settings.PortDevices())
            ports.Map(name, device);
        for (const auto& [name, device] : options.Ports)
            ports.Map(name, device);
        setup = PortLink(ports, FtdiSyncPorts(options, settings));
    }
    Tervuhard::InstallPlatform(setup.Platform.get());
    return setup;
}

} // namespace tervu::app
