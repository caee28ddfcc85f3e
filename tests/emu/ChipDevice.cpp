// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/emu/ChipDevice.h"

#include "link/ports/ftdi/Exchange.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace tervu::emu {

Micros RealClock::Now()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void RealClock::SleepUntil(Micros t)
{
    const Micros now = Now();
    if (t > now)
        std::this_thread::sleep_for(std::chrono::microseconds(t - now));
}

namespace {

constexpr std::size_t PacketBytes = 64;
constexpr std::size_t PacketSamples = PacketBytes - 2; // after the two status bytes
constexpr Micros SlotsPerTransfer = 16;
// As the real device's: no sample for this long and the chip counts as
// no longer answering.
constexpr Micros StopAnsweringAfter = 500000;

} // namespace

ChipDevice::ChipDevice(FtdiChip& chip, EmuClock& clock, ChipDeviceOptions options, std::int64_t nominalStepNs)
    : chip_(chip), clock_(clock), options_(options), nominalStepNs_(nominalStepNs), lastPacket_(clock.Now())
{
}

ChipDevice::~ChipDevice()
{
    chip_.SetBitMode(0, FtdiChip::ModeReset, clock_.Now());
}

bool ChipDevice::Transfer()
{
    ++transfers_;
    if ((options_.FailAfterTransfers && transfers_ > *options_.FailAfterTransfers)
        || (options_.FailAfterBytes && chip_.BytesDriven() >= *options_.FailAfterBytes)) {
        error_ = "USB transfer failed: LIBUSB_ERROR_NO_DEVICE (emulated)";
        return false;
    }
    return true;
}

bool ChipDevice::Write(std::span<const std::uint8_t> bytes)
{
    if (!Transfer())
        return false;
    const Micros start = clock_.Now();
    std::size_t done = 0;
    for (;;) {
        done += chip_.Accept(bytes.subspan(done), clock_.Now());
        if (done == bytes.size())
            break;
        const Micros room = chip_.NextByteAt();
        if (room == Never || room > start + options_.WriteTimeoutMicros) {
            clock_.SleepUntil(start + options_.WriteTimeoutMicros);
            error_ = "USB write timed out (the chip took " + std::to_string(done) + " of "
                + std::to_string(bytes.size()) + " bytes)";
            return false;
        }
        clock_.SleepUntil(room);
    }
    clock_.SleepUntil(start + options_.TransferMicros);
    return true;
}

int ChipDevice::Read(std::span<std::uint8_t> into)
{
    // One transfer, as the port's device reads: what the chip has queued
    // when its packet goes, full or at the latency timer.
    if (!Transfer())
        return -1;
    const Micros now = clock_.Now();
    const Micros at = std::max(now + options_.TransferMicros, chip_.InPacketAt(PacketSamples, lastPacket_, now));
    clock_.SleepUntil(at);
    lastPacket_ = clock_.Now();
    return static_cast<int>(chip_.Take(into, clock_.Now()));
}

link::ftdi::ExchangeResult ChipDevice::Play(std::span<const std::uint8_t> out, std::span<std::uint8_t> returned)
{
    if (!options_.Overlapped)
        return FtdiDevice::Play(out, returned);
    if (returned.size() < out.size())
        return {false, "no room for the samples"};
    const Micros slot = std::max<Micros>(1, options_.TransferMicros / SlotsPerTransfer);
    // The first transfers reach the chip a transfer's time after they are
    // submitted.
    Micros now = clock_.Now() + options_.TransferMicros;
    clock_.SleepUntil(now);
    std::size_t written = 0;
    std::size_t read = 0;
    Micros answered = now;
    while (read < out.size()) {
        if (written < out.size()) {
            const std::size_t packet = std::min(PacketBytes, out.size() - written);
            if (chip_.RoomToPins(now) >= packet) {
                if (!Transfer())
                    return {false, error_};
                written += chip_.Accept(out.subspan(written, packet), now);
            }
        }
        if (chip_.InPacketAt(PacketSamples, lastPacket_, now) <= now) {
            if (!Transfer())
                return {false, error_};
            const std::size_t got =
                chip_.Take(returned.subspan(read, std::min(PacketSamples, out.size() - read)), now);
            lastPacket_ = now;
            if (got > 0)
                answered = now;
            read += got;
        }
        if (read < out.size() && now - answered > StopAnsweringAfter) {
            error_ = "the chip stopped answering (" + std::to_string(out.size() - read) + " of "
                + std::to_string(out.size()) + " samples missing)";
            return {false, error_};
        }
        if (read < out.size()) {
            now += slot;
            clock_.SleepUntil(now);
        }
    }
    return {true, {}};
}

ChipOpener::ChipOpener(FtdiChip& chip, EmuClock& clock, ChipDeviceOptions options)
    : Options(options), chip_(chip), clock_(clock)
{
}

std::unique_ptr<link::ftdi::FtdiDevice> ChipOpener::Open(const link::ftdi::UsbLocation& where, std::uint8_t outputMask,
                                                         std::uint8_t pins, std::int64_t stepNs, std::string& why)
{
    where_ = where;
    if (!Refuse.empty()) {
        why = Refuse;
        return nullptr;
    }
    const Micros now = clock_.Now();
    const std::optional<link::ftdi::BaudDivisor> divisor = link::ftdi::DivisorForStep(EmulatedFamily, stepNs, 1);
    if (!divisor) {
        why = "no divisor for that step";
        return nullptr;
    }
    chip_.Reset(now);
    chip_.SetLatency(LatencyMs);
    chip_.SetBitMode(outputMask, FtdiChip::ModeSyncBitBang, now);
    chip_.SetBaudDivisor(divisor->Value, divisor->Index);
    const auto& clock = link::ftdi::ClockOf(EmulatedFamily);
    auto device = std::make_unique<ChipDevice>(
        chip_, clock_, Options, std::llround(link::ftdi::StepNs(divisor->Eighths, clock.FastestRatio)));
    std::uint8_t sample = 0;
    const link::ftdi::ExchangeResult first = device->Play(std::span(&pins, 1), std::span(&sample, 1));
    if (!first.Ok) {
        why = first.Why;
        return nullptr;
    }
    return device;
}

} // namespace tervu::emu
