// SPDX-License-Identifier: GPL-3.0-or-later
// Chooses what the converter link talks to: the simulated box or the real
// port, with the port-to-device map from the settings file and the command
// line.
#pragma once

#include "link/LinkSetup.h"
#include "link/PortMap.h"
#include "link/ports/AdapterKind.h"
#include "program/CommandLine.h"
#include "settings/AppSettings.h"

#include <set>
#include <string>

namespace tervu::program {

// Builds the platform and installs it into the link. The returned object
// must outlive every use of the link.
link::LinkSetup SetUpLink(const Options& options, const settings::AppSettings& settings);

// The devices the port names stand for: the system's defaults, then the
// settings file's [Ports], then --port.
link::PortMap PortMapFor(const Options& options, const settings::AppSettings& settings);
// The port names mapped in [Ports] or with --port, upper case.
std::set<std::string> PortsMappedByHand(const Options& options, const settings::AppSettings& settings);
// The real ports behind one router, all reading one table of the ports and
// the adapters named by hand: the serial port, and the FTDI chip in
// synchronous bit-bang mode for the ports chosen as "ftdi-sync" (libftdi on
// Linux, FTDI's D2XX driver on Windows).
// Installs nothing.
link::LinkSetup PortLink(const link::PortMap& ports, const link::AdapterChoices& adapters);

} // namespace tervu::program
