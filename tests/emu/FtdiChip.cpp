// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/emu/FtdiChip.h"

#include <algorithm>
#include <cmath>

namespace tervu::emu {

namespace {

// The UART drives these three; everything else is an input.
constexpr std::uint8_t UartOutputs = PinTxd | PinRts | PinDtr;

// Eighths of the divisor's fraction for each 3-bit code.
constexpr int FractionEighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};

} // namespace

FtdiChip::FtdiChip(PinWorld& world) : world_(world)
{
    Reset(0);
}

void FtdiChip::Reset(Micros now)
{
    Advance(now);
    mode_ = ModeReset;
    mask_ = 0;
    toPins_.clear();
    toHost_.clear();
    dtr_ = false;
    rts_ = false;
    DriveOutputs(UartPins());
}

void FtdiChip::PurgeToPins(Micros now)
{
    Advance(now);
    toPins_.clear();
}

void FtdiChip::PurgeToHost(Micros now)
{
    Advance(now);
    toHost_.clear();
    roomSinceNs_ = now * 1000;
}

void FtdiChip::SetBitMode(std::uint8_t mask, std::uint8_t mode, Micros now)
{
    Advance(now);
    if (ignoreBitMode_)
        return;
    mode_ = mode;
    mask_ = mask;
    if (mode_ == ModeReset)
        DriveOutputs(UartPins());
    else
        lastByteNs_ = now * 1000; // the byte clock starts now
}

void FtdiChip::SetBaudDivisor(std::uint16_t value, std::uint16_t index)
{
    const int code = (value >> 14) | ((index & 1) << 2);
    const int whole = value & 0x3FFF;
    double baud = 0.0;
    if (code == 0 && whole == 0)
        baud = 3000000.0;
    else if (code == 0 && whole == 1)
        baud = 2000000.0;
    else
        baud = 3000000.0 / (whole + FractionEighths[code] / 8.0);
    periodNs_ = std::max<std::int64_t>(1, std::llround(1.0e9 / (baud * ratio_)));
}

void FtdiChip::SetModemControl(bool dtr, bool rts, Micros now)
{
    Advance(now);
    dtr_ = dtr;
    rts_ = rts;
    if (mode_ == ModeReset)
        DriveOutputs(UartPins());
}

std::uint8_t FtdiChip::ReadPins(Micros now)
{
    Advance(now);
    return Sample();
}

std::size_t FtdiChip::Accept(std::span<const std::uint8_t> bytes, Micros now)
{
    Advance(now);
    if (mode_ == ModeReset)
        return bytes.size(); // sent as characters; nothing here listens
    const std::size_t n = std::min(bytes.size(), TxCapacity - toPins_.size());
    for (std::size_t i = 0; i < n; ++i)
        toPins_.push_back({bytes[i], now * 1000});
    Advance(now);
    return n;
}

std::size_t FtdiChip::Take(std::span<std::uint8_t> into, Micros now)
{
    Advance(now);
    const bool wasFull = toHost_.size() >= RxCapacity;
    const std::size_t n = std::min(into.size(), toHost_.size());
    for (std::size_t i = 0; i < n; ++i) {
        into[i] = toHost_.front();
        toHost_.pop_front();
    }
    if (wasFull && n > 0)
        roomSinceNs_ = now * 1000;
    Advance(now);
    return n;
}

std::size_t FtdiChip::Queued(Micros now)
{
    Advance(now);
    return toHost_.size();
}

std::size_t FtdiChip::RoomToPins(Micros now)
{
    Advance(now);
    return mode_ == ModeReset ? TxCapacity : TxCapacity - toPins_.size();
}

std::uint8_t FtdiChip::ModemStatus(Micros now)
{
    Advance(now);
    const std::uint8_t pins = world_.Sense();
    std::uint8_t status = 0x01;
    if ((pins & PinCts) == 0)
        status |= 0x10;
    if ((pins & PinDsr) == 0)
        status |= 0x20;
    if ((pins & PinRi) == 0)
        status |= 0x40;
    if ((pins & PinDcd) == 0)
        status |= 0x80;
    return status;
}

Micros FtdiChip::InPacketAt(std::size_t packet, Micros lastPacket, Micros now)
{
    Advance(now);
    const Micros timer = lastPacket + Micros{latency_} * 1000;
    if (toHost_.size() >= packet)
        return now;
    // When the byte that fills it would be driven, if its bytes are here.
    const std::size_t missing = packet - toHost_.size();
    Micros full = Never;
    const std::int64_t next = NextByteNs();
    if (next != Never && toPins_.size() >= missing)
        full = (next + static_cast<std::int64_t>(missing - 1) * periodNs_ + 999) / 1000;
    return std::max(now, std::min(full, timer));
}

std::int64_t FtdiChip::NextByteNs() const
{
    if (mode_ != ModeSyncBitBang || toPins_.empty() || toHost_.size() >= RxCapacity)
        return Never;
    return std::max({lastByteNs_ + periodNs_, toPins_.front().ArrivedNs, roomSinceNs_});
}

Micros FtdiChip::NextByteAt() const
{
    const std::int64_t ns = NextByteNs();
    return ns == Never ? Never : (ns + 999) / 1000;
}

void FtdiChip::Advance(Micros now)
{
    const std::int64_t nowNs = now * 1000;
    for (;;) {
        const std::int64_t at = NextByteNs();
        if (at == Never || at > nowNs) {
            world_.At(nowNs); // what the caller does next happens now
            return;
        }
        world_.At(at);
        // Read first, then drive: the sample shows what the byte before left.
        toHost_.push_back(Sample());
        DriveOutputs(toPins_.front().Byte);
        toPins_.pop_front();
        lastByteNs_ = at;
        ++driven_;
    }
}

std::uint8_t FtdiChip::UartPins() const
{
    std::uint8_t pins = 0xFF; // TXD idles high
    if (rts_)
        pins &= static_cast<std::uint8_t>(~PinRts);
    if (dtr_)
        pins &= static_cast<std::uint8_t>(~PinDtr);
    return pins;
}

void FtdiChip::DriveOutputs(std::uint8_t pins)
{
    const std::uint8_t mask = mode_ == ModeReset ? UartOutputs : mask_;
    // Pins that are not outputs float high on the chip's pull-ups.
    const std::uint8_t levels = static_cast<std::uint8_t>((pins & mask) | ~mask);
    if (levels == outputs_)
        return;
    outputs_ = levels;
    world_.Drive(levels, mask);
}

std::uint8_t FtdiChip::Sample()
{
    const std::uint8_t mask = mode_ == ModeReset ? UartOutputs : mask_;
    return static_cast<std::uint8_t>((outputs_ & mask) | (world_.Sense() & ~mask));
}

} // namespace tervu::emu
