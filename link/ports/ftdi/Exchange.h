// SPDX-License-Identifier: GPL-3.0-or-later
// Plays a sequence of output bytes through a chip in synchronous bit-bang
// mode and collects its samples, in chunks: the chip stops driving while
// its receive buffer is full, so no more may be outstanding than that
// buffer takes, or a write would wait for a read that never comes.
#pragma once

#include "link/ports/ftdi/FtdiDevice.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tervu::link::ftdi {

// Bytes written but not yet read back, at most: three quarters of the
// FT232R's 256-byte receive buffer, the smallest of the family, leaving
// room in case a chip keeps part of it for itself.
inline constexpr std::size_t ExchangeWindow = 192;
// Reads in a row that bring nothing before the exchange counts as failed:
// each waits about a transfer, so a dead chip is given up in well under a
// second.
inline constexpr int MaxEmptyReads = 200;

// Writes out and reads one sample per byte into returned (same size).
ExchangeResult Exchange(FtdiDevice& device, std::span<const std::uint8_t> out, std::span<std::uint8_t> returned,
                        std::size_t window = ExchangeWindow);

} // namespace tervu::link::ftdi
