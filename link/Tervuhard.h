// SPDX-License-Identifier: GPL-3.0-or-later
// The converter link: drives the converter box bit by bit through the serial
// port's modem lines (RTS data out, DTR clock, CTS data in, TXD in break).
#pragma once

#include "link/Conversion.h"
#include "link/Platform.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

namespace Tervuhard {

// Module state, one per process.
extern std::int32_t PortHandle;
extern std::int64_t MicroTimerStart;
extern double SecondsPerTick;

inline constexpr const auto& ChannelSelect = tervu::link::ChannelSelect;

inline constexpr tervu::link::CommTimeouts PortTimeouts{200, 10, 200, 10, 20};

// Installs the port and clocks the link talks to; returns the previous one.
// The caller keeps ownership. Without one installed no port opens and the
// clocks are the steady clock. Passing nullptr restores that. The calling
// thread becomes the link's owner.
tervu::link::Platform* InstallPlatform(tervu::link::Platform* platform);
tervu::link::Platform& CurrentPlatform();

// The link is module state: one thread drives it, the one that installed the
// platform or claimed it last (at first the one that started the program).
// Debug builds assert that every call comes from that thread.
void ClaimOwner();

// Command byte for channel 1..8: start bit, select code, fixed 1110.
constexpr int CommandByte(int channel)
{
    return tervu::link::CommandByte(channel);
}

// Channels 1 to 8: the batch of an overview tick and of a time sample.
inline constexpr std::array<int, 8> AllChannels{1, 2, 3, 4, 5, 6, 7, 8};

std::int32_t OpenPort(const std::string& settings);
// Whether any line request failed (or found no usable port) since the last
// call; asking clears it. ReadChannel's result says nothing about that.
bool LineFailure();
// Why the link gave up on the last conversion that failed on its own
// account (its adapter's status kept arriving late); empty when a request
// failed or nothing did. Cleared by the next open.
const std::string& FailureReason();
void ClosePort();
std::int32_t ReadChannel(int channel);
// Converts channels[i] into readings[i], in order: one tick's batch. A port
// that can play the whole batch as one exchange does; others convert one
// channel after the other. LineFailure tells whether any of it failed; after
// a failed request, and once *stop is raised (by another thread or a signal
// handler), no further line request is made: the conversion in progress ends
// where it is, and the readings not yet converted are left as they were. A
// batch that plays as one exchange ends with that exchange.
void ReadChannels(std::span<const int> channels, std::span<std::int32_t> readings,
                  const std::atomic<bool>* stop = nullptr);
int TransferByte(int out);

void SetDataLine(bool on);
void SetClockLine(bool on);
void SetBreakLine();
int ReadDataLine();

void DelayMs(std::uint32_t ms);
void DelayUs(std::int32_t us);
void StartMicroTimer();
double MicroSecondsElapsed();

} // namespace Tervuhard
