// The command line of tervu12, parsed without side effects so that it can be
// tested and fuzzed.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tervu::app {

struct Options {
    bool Help = false;
    bool Version = false;
    bool Simulate = false;
    std::string SimulateList;                                 // empty: the demo signalSet
    QString SettingsFile;                                     // empty: per-user default
    std::vector<std::pair<std::string, std::string>> Ports;   // "COM2" -> device
    bool Read = false;

    // Recording without a window.
    std::optional<std::string> Record;  // the duration text as given
    std::optional<std::string> Interval;
    QString Output;                     // empty: standard output
    bool Overwrite = false;             // an existing output file is replaced
    bool Append = false;                // or added to
    bool UserLocale = false;
    bool Timestamps = false;
};

struct ParseResult {
    Options Opts;
    QString Error; // non-empty: a bad option or value, exit code 2
};

ParseResult ParseCommandLine(const std::vector<std::string>& args);

QString UsageText();

} // namespace tervu::app
