// SPDX-License-Identifier: GPL-3.0-or-later
// The texts the window shows about its port: the overview's status line and
// the port menu's entries. Pure, so that each can be
// tested without a window.
#pragma once

#include "link/ports/PortList.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace tervu::window {

enum class PortState {
    Unknown,    // nothing has come back yet
    Answering,  // the last batch came back good
    NotOpened,  // the chosen port did not open
    Lost,       // a line request on it failed
    NoneChosen, // the settings name no port the window offers
};

// The readings on screen are not live: the meters and bars go stale.
constexpr bool ReadingsStale(PortState state)
{
    return state == PortState::NotOpened || state == PortState::Lost || state == PortState::NoneChosen;
}

struct PortStatus {
    PortState State = PortState::Unknown;
    std::string ComName; // "COM2"
    std::string Device;  // what it stands for: "/dev/ttyUSB0"
    std::string Reason;  // why it did not open, naming the device
};

// The overview's line right of the title, empty when there is nothing to
// say. A lone adapter comes first: mapping it is what the user must do.
QString StatusLine(const PortStatus& status, const std::optional<std::string>& loneAdapter);

// A settings file that could not be written: what the user is told.
QString NotSavedText(const QString& path);
// The status line with that said after it (path empty: nothing to say).
QString WithNotSaved(const QString& line, const QString& path);

// The machine's one USB serial adapter that the box can be read through,
// when nothing is mapped by hand and no port the window offers stands for it
// already.
std::optional<std::string> LoneAdapter(const std::vector<link::PortInfo>& ports, bool mappedByHand,
                                       const std::vector<std::string>& offeredDevices);

// A port in the menu: "/dev/ttyUSB0 – FT232R USB UART (ftdi)"; a kind the
// box cannot be read through says so.
QString MenuLabel(const link::PortInfo& port);

// The device shown for a Com name when every port opens onto the simulated box.
inline constexpr const char* SimulatedDevice = "simulierte Box";

} // namespace tervu::window
