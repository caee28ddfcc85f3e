// SPDX-License-Identifier: GPL-3.0-or-later
// The three ports the window offers, the settings strings they open with, and
// the one the settings file names.
#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tervu::settings {

class AppSettings;

struct PortChoice {
    std::string_view Caption;
    std::string_view Hint;
    std::string_view Settings;
    std::string_view ComValue; // written to "COM" after a successful choice
};

inline constexpr std::array<PortChoice, 3> PortChoices{{
    {"Com &1", "Tervu an COM 1 angeschlossen", "COM1:1200,N,8,1", "1"},
    {"Com &2", "Tervu an COM 2 angeschlossen", "COM2:1200,N,8,1", "2"},
    {"Com &3", "Tervu an COM 3 angeschlossen", "COM3:1200,N,8,1", "3"},
}};

// A port button's hint: its own line, and below it what stands behind the
// port when that is known ("COM2: /dev/ttyUSB0, CH340, status read after
// 3 ms").
inline std::string PortHintText(const PortChoice& choice, const std::string& adapter)
{
    std::string hint(choice.Hint);
    if (!adapter.empty())
        hint += "\n" + adapter;
    return hint;
}

// The port the settings file's "COM" key names, for the front-ends that open
// it without asking (--read, --record).
struct SettingsPort {
    std::string Settings; // "COM2:1200,N,8,1"
    std::string Name;     // "COM2"
};

// Nothing when the key names no port of PortChoices; error then says why,
// without the program's name.
std::optional<SettingsPort> PortFromSettings(const AppSettings& settings, QString& error);

} // namespace tervu::settings
