// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of tervu12, parsed without side effects so that it can be
// tested and fuzzed.
#pragma once

#include "headless/RecordOptions.h"
#include "headless/view/ViewOptions.h"
#include "link/ports/AdapterKind.h"

#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tervu::program {

struct Options : headless::RecordRequest {
    bool Help = false;
    bool Version = false;
    bool Simulate = false;
    std::string SimulateList;                                 // empty: the demo signalSet
    QString SettingsFile;                                     // empty: per-user default
    std::vector<std::pair<std::string, std::string>> Ports;   // "COM2" -> device
    std::vector<std::pair<std::string, link::AdapterChoice>> Adapters; // "COM2" -> named by hand
    bool Read = false;
    bool ListPorts = false;
    headless::ViewRequest View; // --view and its options; File empty: not asked for
    QString ViewFile; // a recording named without an option: the viewer alone
};

struct ParseResult {
    Options Opts;
    QString Error; // non-empty: a bad option or value, exit code 2
};

ParseResult ParseCommandLine(const std::vector<std::string>& args);

QString UsageText();

} // namespace tervu::program
