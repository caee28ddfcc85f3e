// SPDX-License-Identifier: GPL-3.0-or-later
// An FT232R as far as synchronous bit-bang needs it, after FTDI's note on
// the bit-bang modes and the chip's data sheet: a 128-byte buffer from the
// host to the pins, a 256-byte buffer from the pins to the host, one byte
// driven per tick of the byte clock. In synchronous mode the chip reads the
// pins before it drives each byte and queues that sample for the host; it
// drives nothing while that queue is full, and nothing it has not been sent.
//
// Time is passed in (microseconds on any steady scale) and the chip catches
// up on each call, so the pins change as if it had run all along.
//
// The byte clock is 16 x the baud rate set, as FTDI's application note on
// the FT232R's bit-bang modes (AN_232R-01) gives it; the ratio can be set
// (4, the slower reading one throughput test found; 5, pyftdi's for the H
// chips; anything else a test needs). Time inside the chip is kept in
// nanoseconds, so that a clock far faster than asked shows as such.
//
// Assumptions of this model, not seen on a real chip: the outputs keep
// their UART levels (TXD idle, RTS# and DTR# as the modem control left
// them) until the first byte after bit-bang mode is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <span>

namespace tervu::emu {

using Micros = std::int64_t;
inline constexpr Micros Never = std::numeric_limits<Micros>::max();

// The chip's pins as bits of a pin byte, D0 to D7 (D1, RXD, is not used).
inline constexpr std::uint8_t PinTxd = 0x01;
inline constexpr std::uint8_t PinRts = 0x04;
inline constexpr std::uint8_t PinCts = 0x08;
inline constexpr std::uint8_t PinDtr = 0x10;
inline constexpr std::uint8_t PinDsr = 0x20;
inline constexpr std::uint8_t PinDcd = 0x40;
inline constexpr std::uint8_t PinRi = 0x80;

// What is wired to the chip's eight pins (D0 TXD ... D7 RI#).
class PinWorld {
public:
    virtual ~PinWorld() = default;
    // What follows happens at chip time ns (nanoseconds on the caller's
    // steady scale).
    virtual void At(std::int64_t) {}
    // The driven pins changed; only the bits of mask are outputs.
    virtual void Drive(std::uint8_t pins, std::uint8_t mask) = 0;
    // The levels the world puts on the pins.
    virtual std::uint8_t Sense() = 0;
};

class FtdiChip {
public:
    static constexpr std::size_t TxCapacity = 128;
    static constexpr std::size_t RxCapacity = 256;
    static constexpr std::uint8_t ModeReset = 0x00;
    static constexpr std::uint8_t ModeSyncBitBang = 0x04;

    explicit FtdiChip(PinWorld& world);

    // SIO reset: back to the UART, both buffers emptied, DTR and RTS off.
    void Reset(Micros now);
    // Empty the buffer towards the pins or the one towards the host.
    void PurgeToPins(Micros now);
    void PurgeToHost(Micros now);
    void SetBitMode(std::uint8_t mask, std::uint8_t mode, Micros now);
    // A chip that ignores bit mode requests stays a UART: bytes go out as
    // characters and nothing comes back but the status bytes.
    void IgnoreBitMode(bool ignore) { ignoreBitMode_ = ignore; }
    static constexpr int DefaultRatio = 16;

    // The divisor as the SIO set-baud request carries it (value, index):
    // bits 13..0 of value the integer part, value bits 15..14 and index
    // bit 0 the sub-integer code (AN232B-05).
    void SetBaudDivisor(std::uint16_t value, std::uint16_t index);
    // Bytes per baud in bit-bang mode; applies from the next divisor.
    void SetClockRatio(int ratio) { ratio_ = ratio > 0 ? ratio : DefaultRatio; }
    int ClockRatio() const { return ratio_; }
    // The byte clock directly, for use without the USB requests.
    void SetBytePeriod(Micros period) { periodNs_ = period > 0 ? period * 1000 : 1; }
    void SetBytePeriodNs(std::int64_t ns) { periodNs_ = ns > 0 ? ns : 1; }
    // UART mode's DTR# and RTS# (active low on the pins).
    void SetModemControl(bool dtr, bool rts, Micros now);
    std::uint8_t ReadPins(Micros now);
    std::uint8_t Latency() const { return latency_; }
    void SetLatency(std::uint8_t ms) { latency_ = ms; }

    // Bulk OUT: takes as much of bytes as there is room for; returns that.
    std::size_t Accept(std::span<const std::uint8_t> bytes, Micros now);
    // Bulk IN: moves up to into.size() queued samples (or, in UART mode,
    // received characters: none here) into into; returns how many.
    std::size_t Take(std::span<std::uint8_t> into, Micros now);
    std::size_t Queued(Micros now);
    std::size_t RoomToPins(Micros now);
    // The modem status byte at the head of each IN packet: CTS, DSR, RI and
    // DCD as the pins show them, low nibble 1.
    std::uint8_t ModemStatus(Micros now);

    // When an IN packet of up to `packet` samples would go to the host, the
    // last one having gone at lastPacket: as soon as it is full, or when
    // the latency timer runs out with it partly filled (or empty: the
    // status bytes alone), as the chip's data sheet describes the timer.
    Micros InPacketAt(std::size_t packet, Micros lastPacket, Micros now);

    // Runs the byte clock up to now.
    void Advance(Micros now);
    // When the next byte would be driven if nothing changes, or Never.
    Micros NextByteAt() const;

    std::uint8_t Mode() const { return mode_; }
    std::uint8_t Outputs() const { return outputs_; }
    std::int64_t BytePeriodNs() const { return periodNs_; }
    std::uint64_t BytesDriven() const { return driven_; }

private:
    struct Pending {
        std::uint8_t Byte;
        std::int64_t ArrivedNs;
    };
    std::int64_t NextByteNs() const;
    void DriveOutputs(std::uint8_t pins);
    std::uint8_t UartPins() const;
    std::uint8_t Sample();

    PinWorld& world_;
    std::uint8_t mode_ = ModeReset;
    std::uint8_t mask_ = 0;
    std::uint8_t outputs_ = 0xFF; // the levels driven on the pins
    bool dtr_ = false;
    bool rts_ = false;
    std::uint8_t latency_ = 16;
    int ratio_ = DefaultRatio;
    bool ignoreBitMode_ = false;
    std::int64_t periodNs_ = 10000; // nanoseconds per byte
    std::deque<Pending> toPins_;
    std::deque<std::uint8_t> toHost_;
    std::int64_t lastByteNs_ = -Never / 2; // when the last byte was driven
    std::int64_t roomSinceNs_ = 0;         // when the full queue to the host last got room
    std::uint64_t driven_ = 0;
};

} // namespace tervu::emu
