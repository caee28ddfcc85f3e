// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/PortChoice.h"

#include "settings/AppSettings.h"
#include "settings/SettingsKeys.h"

namespace tervu::settings {

std::optional<SettingsPort> PortFromSettings(const AppSettings& settings, QString& error)
{
    const int n = settings.ReadInt(keys::Section, keys::Com, keys::ComDefault);
    if (n < 1 || n > static_cast<int>(PortChoices.size())) {
        error = QStringLiteral("the settings file %1 names port %2; only 1 to 3 can be chosen")
                    .arg(settings.ReadPath())
                    .arg(n);
        return std::nullopt;
    }
    SettingsPort port;
    port.Settings = std::string(PortChoices[static_cast<std::size_t>(n - 1)].Settings);
    port.Name = port.Settings.substr(0, 4);
    return port;
}

} // namespace tervu::settings
