// SPDX-License-Identifier: GPL-3.0-or-later
// The time page's durations: what the list offers, how many samples each
// holds and its grid step. The headless recorder takes its default interval
// from here too.
#pragma once

#include <array>
#include <string_view>

namespace tervu::recording {

struct DurationRow {
    std::string_view Text; // entry of the duration list
    int DurationMs;
    int Samples;            // recording capacity
    int Xdiv;               // grid step in s; 0 leaves it to the diagram

    constexpr int IntervalMs() const { return DurationMs / Samples; }
    constexpr int Xmax() const { return DurationMs / 1000; }
};

// Indexed by the item index of the duration list.
inline constexpr std::array<DurationRow, 23> DurationTable{{
    {"  1 Sekunde", 1000, 50, 0},
    {"  2 Sekunden", 2000, 100, 0},
    {"  5 Sekunden", 5000, 250, 0},
    {"10 Sekunden", 10000, 500, 0},
    {"20 Sekunden", 20000, 1000, 0},
    {"30 Sekunden", 30000, 1000, 2},
    {"50 Sekunden", 50000, 1000, 5},
    {"60 Sekunden", 60000, 1000, 5},
    {"  2 Minuten", 120000, 1000, 10},
    {"  5 Minuten", 300000, 1000, 30},
    {"10 Minuten", 600000, 1000, 50},
    {"20 Minuten", 1200000, 1500, 100},
    {"30 Minuten", 1800000, 1500, 200},
    {"50 Minuten", 3000000, 1500, 500},
    {"60 Minuten", 3600000, 1500, 600},
    {"  2 Stunden", 7200000, 1500, 0},
    {"  3 Stunden", 10800000, 1500, 0},
    {"  4 Stunden", 14400000, 1500, 0},
    {"  6 Stunden", 21600000, 1500, 0},
    {"  8 Stunden", 28800000, 1500, 0},
    {"10 Stunden", 36000000, 1500, 0},
    {"12 Stunden", 43200000, 1500, 0},
    {"24 Stunden", 86400000, 1500, 0},
}};

} // namespace tervu::recording
