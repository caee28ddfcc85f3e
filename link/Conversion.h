// SPDX-License-Identifier: GPL-3.0-or-later
// The line steps of one conversion, defined once. What the host does never
// depends on what it reads, so the whole sequence is known before it starts:
// the link plays it one platform call per step, a port that can play a
// batch of steps (FTDI bit-bang) plays it one output byte per step. Both
// decode the sampled bits here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tervu::link {

enum class Action : std::uint8_t {
    SetData,   // RTS on or off
    SetClock,  // DTR on or off
    SampleCts, // read CTS: one sampled bit
    WaitUs,    // wait at least Value microseconds
};

struct Step {
    Action What = Action::SetData;
    std::uint8_t Value = 0; // on (1) or off (0); microseconds for WaitUs

    friend constexpr bool operator==(const Step&, const Step&) = default;
};

// The wait between the command byte and the answer.
inline constexpr int CommandWaitUs = 7;
// Per bit: data, clock up, clock down, sample; after the eight bits the data
// line goes off again.
inline constexpr std::size_t StepsPerByte = 8 * 4 + 1;
inline constexpr std::size_t StepsPerConversion = 3 * StepsPerByte + 1;
inline constexpr std::size_t SamplesPerByte = 8;
inline constexpr std::size_t SamplesPerConversion = 3 * SamplesPerByte;

using ByteSteps = std::array<Step, StepsPerByte>;
using ConversionStepList = std::array<Step, StepsPerConversion>;

// One byte each way, most significant bit first: the data line is set before
// the clock rises and CTS is read after the clock has fallen again.
constexpr ByteSteps TransferSteps(int out)
{
    ByteSteps steps{};
    std::size_t i = 0;
    for (int weight = 128; weight > 0; weight /= 2) {
        steps[i++] = {Action::SetData, static_cast<std::uint8_t>((out & weight) != 0 ? 1 : 0)};
        steps[i++] = {Action::SetClock, 1};
        steps[i++] = {Action::SetClock, 0};
        steps[i++] = {Action::SampleCts, 0};
    }
    steps[i] = {Action::SetData, 0};
    return steps;
}

// The 3-bit select codes, stored in reverse channel order: channel n's code
// is at position 9 - n (counted from 1).
inline constexpr int ChannelSelect[8] = {0, 4, 1, 5, 2, 6, 3, 7};

// Command byte for channel 1..8: start bit, select code, fixed 1110.
constexpr int CommandByte(int channel)
{
    return 0x8E + ChannelSelect[9 - channel - 1] * 16;
}

// The command byte, the wait, two answer bytes. channel must be 1..8.
constexpr ConversionStepList ConversionSteps(int channel)
{
    ConversionStepList steps{};
    std::size_t i = 0;
    for (const Step& s : TransferSteps(CommandByte(channel)))
        steps[i++] = s;
    steps[i++] = {Action::WaitUs, static_cast<std::uint8_t>(CommandWaitUs)};
    for (int answer = 0; answer < 2; ++answer) {
        for (const Step& s : TransferSteps(0))
            steps[i++] = s;
    }
    return steps;
}

// How many of the steps read CTS.
constexpr std::size_t SampleCount(std::span<const Step> steps)
{
    std::size_t n = 0;
    for (const Step& s : steps)
        n += s.What == Action::SampleCts ? 1 : 0;
    return n;
}

// Eight sampled bits, most significant first, as a byte.
constexpr int SampledByte(std::span<const bool> bits)
{
    int byte = 0;
    for (std::size_t i = 0; i < SamplesPerByte && i < bits.size(); ++i)
        byte = byte * 2 + (bits[i] ? 1 : 0);
    return byte;
}

// The samples the reading is made of: the first answer byte and the upper
// half of the second. The others (the eight taken while the command went
// out, and the lower half of the second answer byte) are dropped by the
// decode.
inline constexpr std::size_t ReadingBits = 12;
constexpr bool SampleCounts(std::size_t index)
{
    return index >= SamplesPerByte && index < SamplesPerByte + ReadingBits;
}

// The reading from the two answer bytes: the first gives bits 11..4, the
// upper half of the second bits 3..0.
constexpr std::int32_t DecodeReading(int first, int second)
{
    return first * 16 + second / 16;
}

// The reading from a conversion's 24 samples; the first eight (read while
// the command went out) say nothing.
constexpr std::int32_t DecodeConversion(std::span<const bool> samples)
{
    return DecodeReading(SampledByte(samples.subspan(SamplesPerByte, SamplesPerByte)),
                         SampledByte(samples.subspan(2 * SamplesPerByte, SamplesPerByte)));
}

} // namespace tervu::link
