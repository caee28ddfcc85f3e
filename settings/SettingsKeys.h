// SPDX-License-Identifier: GPL-3.0-or-later
// Names in the settings file, in one place.
#pragma once

namespace tervu::settings::keys {

inline constexpr const char* FileName = "TERVU812.INI";
inline constexpr const char* Section = "Tervu812";
inline constexpr const char* Com = "COM";
inline constexpr const char* Timer1 = "Timer1";
inline constexpr const char* PortsSection = "Ports";
inline constexpr const char* AdaptersSection = "Adapters";
// Values of [Adapters] the window writes.
inline constexpr const char* FtdiSyncChoice = "ftdi-sync";
inline constexpr const char* AutoChoice = "auto";

inline constexpr int ComDefault = 2;
inline constexpr int Timer1Default = 50;

} // namespace tervu::settings::keys
