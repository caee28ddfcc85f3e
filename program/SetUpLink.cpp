// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/SetUpLink.h"

#include "link/ConsoleText.h"
#include "link/simulated/SimulatedBox.h"
#include "settings/FileName.h"
#include "link/Tervuhard.h"
#include "link/ports/PortList.h"
#include "link/ports/PortRouter.h"
#include "link/ports/PortTable.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#ifdef _WIN32
#  include "link/ports/Win32Platform.h"
#  include "link/ports/ftdi/D2xxChipFinder.h"
#  include "link/ports/ftdi/FtdiSyncPlatform.h"
#else
#  include "link/ports/SerialPlatform.h"
#endif
#ifdef __linux__
#  include "link/ports/ftdi/FtdiSyncPlatform.h"
#  include "link/ports/ftdi/LibFtdiDevice.h"
#endif

namespace tervu::program {

namespace {

// The adapters named by hand: the settings file's, then the command line's
// over them. A settings value that does not parse leaves its port on auto,
// and says so, unless the command line names that port's adapter itself.
link::AdapterChoices AdapterChoicesFor(const Options& options, const settings::AppSettings& settings)
{
    link::AdapterChoices adapters;
    const auto byHand = [&options](const std::string& name) {
        return std::any_of(options.Adapters.begin(), options.Adapters.end(),
                           [&name](const auto& given) { return given.first == name; });
    };
    for (const auto& [name, text] : settings.AdapterNames()) {
        if (const std::optional<link::AdapterChoice> choice = link::ParseAdapterChoice(text))
            adapters.Choose(name, *choice);
        else if (!byHand(name))
            link::WriteText(stderr, link::Printable("tervu12: " + settings::ShownFileName(settings.Path()).toStdString()
                                                    + ": [Adapters] " + name + "=" + text + " is no adapter kind; "
                                                    + name + " is read as auto")
                                        + "\n");
    }
    for (const auto& [name, choice] : options.Adapters)
        adapters.Choose(name, choice);
    return adapters;
}

} // namespace

link::LinkSetup PortLink(const link::PortMap& ports, const link::AdapterChoices& adapters)
{
    link::LinkSetup setup;
    setup.Table = std::make_shared<link::PortTable>(ports, adapters);
#ifdef _WIN32
    auto serial = std::make_unique<link::Win32Platform>(*setup.Table);
#else
    // The tree --list-ports reads, so that both say the same of a port.
    auto serial = std::make_unique<link::SerialPlatform>(*setup.Table, link::SysfsRoot());
#endif
    std::unique_ptr<link::PortPlatform> ftdiSync;
#ifdef __linux__
    // A port chosen as "ftdi-sync" gets the FTDI chip in synchronous
    // bit-bang mode; the others stay with the serial port. Always there, so
    // that the window's port menu can choose it while running.
    ftdiSync = std::make_unique<link::ftdi::FtdiSyncPlatform>(
        *setup.Table, std::make_unique<link::ftdi::LibFtdiOpener>(), link::SysfsRoot());
#elif defined(_WIN32)
    // The same mode through FTDI's D2XX driver, loaded only when a port
    // chosen for it opens.
    ftdiSync = std::make_unique<link::ftdi::FtdiSyncPlatform>(
        *setup.Table, std::make_unique<link::ftdi::D2xxChipFinder>(*setup.Table));
#endif
    auto router = std::make_unique<link::PortRouter>(*setup.Table, std::move(serial), std::move(ftdiSync));
    setup.Control = router.get();
    setup.Platform = std::move(router);
    return setup;
}

link::LinkSetup SetUpLink(const Options& options, const settings::AppSettings& settings)
{
    link::LinkSetup setup;
    if (options.Simulate) {
        link::SignalSet signalSet = link::DefaultSignals();
        std::string error;
        link::ParseSignalList(options.SimulateList, signalSet, error); // checked by the parser
        // The window's port menu still maps the names, for the next start.
        setup.Table = std::make_shared<link::PortTable>(PortMapFor(options, settings));
        auto box = std::make_unique<link::SimulatedBox>(signalSet);
        setup.Control = box.get();
        setup.Platform = std::move(box);
    } else {
        setup = PortLink(PortMapFor(options, settings), AdapterChoicesFor(options, settings));
    }
    Tervuhard::InstallPlatform(setup.Platform.get());
    return setup;
}

link::PortMap PortMapFor(const Options& options, const settings::AppSettings& settings)
{
    link::PortMap ports;
    for (const auto& [name, device] : settings.PortDevices())
        ports.Map(name, device);
    for (const auto& [name, device] : options.Ports)
        ports.Map(name, device);
    return ports;
}

std::set<std::string> PortsMappedByHand(const Options& options, const settings::AppSettings& settings)
{
    std::set<std::string> names;
    for (const auto& [name, device] : settings.PortDevices())
        names.insert(name);
    for (const auto& [name, device] : options.Ports)
        names.insert(name);
    return names;
}

} // namespace tervu::program
