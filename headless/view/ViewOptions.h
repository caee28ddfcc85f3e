// SPDX-License-Identifier: GPL-3.0-or-later
// What tervu12 --view asks for, checked before the file is read.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tervu::headless {

struct ViewRequest {
    QString File;                       // --view FILE; empty: not asked for
    std::optional<std::string> From;    // --from S
    std::optional<std::string> To;      // --to S
    std::optional<std::string> Channels; // --channels LIST
    QString Png;
    QString Pdf;
    bool Stats = false;
    // --output is the recorder's option too: Options holds it.
};

struct ViewPlan {
    std::optional<double> FromMs;
    std::optional<double> ToMs;
    std::uint8_t Channels = 0xFF; // bit n-1: channel n
};

// Seconds on the time axis, with a point or a comma ("12.5", "0,02"), not
// negative.
std::optional<double> ParseSeconds(std::string_view text, QString& error);
// "1,3,5-8": channels 1 to 8, each at most once.
std::optional<std::uint8_t> ParseChannelList(std::string_view text, QString& error);
std::optional<ViewPlan> MakeViewPlan(const ViewRequest& request, QString& error);

} // namespace tervu::headless
