// SPDX-License-Identifier: GPL-3.0-or-later
// The emulated chip behind the port's device interface directly, without
// USB, libusb or libftdi: for the port's own tests and for benchmarks that
// need the chip's buffers and byte clock but not the USB stack. Each write
// and each read takes at least a transfer's time, as libftdi's calls do; a
// read waits for a full IN packet or the chip's latency timer. Play keeps
// an OUT and an IN transfer in flight, as the real device's asynchronous
// transfers do: one 64-byte packet each way per USB packet slot (16 to a
// transfer's time, about what a full-speed frame carries). Time runs on a
// clock of the caller's choosing, real or virtual.
#pragma once

#include "link/ports/ftdi/ByteClock.h"
#include "link/ports/ftdi/FtdiDevice.h"
#include "tests/emu/FtdiChip.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tervu::emu {

class EmuClock {
public:
    virtual ~EmuClock() = default;
    virtual Micros Now() = 0;
    virtual void SleepUntil(Micros t) = 0;
};

// The steady clock; sleeping sleeps.
class RealClock : public EmuClock {
public:
    Micros Now() override;
    void SleepUntil(Micros t) override;
};

// Time that passes only when someone waits: tests run at full speed and
// the same every time.
class VirtualClock : public EmuClock {
public:
    Micros Now() override { return now_; }
    void SleepUntil(Micros t) override
    {
        if (t > now_)
            now_ = t;
    }

private:
    Micros now_ = 0;
};

struct ChipDeviceOptions {
    Micros TransferMicros = 1000;
    // How long a write waits for room before it fails, as libusb's timeout.
    Micros WriteTimeoutMicros = 5000000;
    // Every transfer fails once this many have been made, as when the
    // adapter is pulled out (Play counts a transfer per packet).
    std::optional<std::uint64_t> FailAfterTransfers;
    // ...or once the chip has driven this many bytes.
    std::optional<std::uint64_t> FailAfterBytes;
    // Play overlaps its transfers; without, it goes in chunks of one write
    // and one read.
    bool Overlapped = true;
};

// Which chip the opener finds: its family decides the divisor.
inline constexpr link::ftdi::ChipFamily EmulatedFamily = link::ftdi::ChipFamily::R;

class ChipDevice : public link::ftdi::FtdiDevice {
public:
    ChipDevice(FtdiChip& chip, EmuClock& clock, ChipDeviceOptions options = {}, std::int64_t nominalStepNs = 0);
    // Back to the UART, as the real device's close does.
    ~ChipDevice() override;

    bool Write(std::span<const std::uint8_t> bytes) override;
    int Read(std::span<std::uint8_t> into) override;
    std::string LastError() const override { return error_; }
    link::ftdi::ExchangeResult Play(std::span<const std::uint8_t> out, std::span<std::uint8_t> returned) override;
    std::int64_t NowNs() override { return clock_.Now() * 1000; }
    std::string ChipName() const override { return "FT232R"; }
    std::int64_t NominalStepNs() const override { return nominalStepNs_; }

    std::uint64_t Transfers() const { return transfers_; }

private:
    bool Transfer();

    FtdiChip& chip_;
    EmuClock& clock_;
    ChipDeviceOptions options_;
    std::int64_t nominalStepNs_;
    Micros lastPacket_ = 0; // when the chip last sent an IN packet
    std::uint64_t transfers_ = 0;
    std::string error_;
};

// Opens the one chip the way LibFtdiOpener opens a real one.
class ChipOpener : public link::ftdi::FtdiOpener {
public:
    ChipOpener(FtdiChip& chip, EmuClock& clock, ChipDeviceOptions options = {});

    std::unique_ptr<link::ftdi::FtdiDevice> Open(const link::ftdi::UsbLocation& where, std::uint8_t outputMask,
                                                 std::uint8_t pins, std::int64_t stepNs, std::string& why) override;

    // What the last open asked for.
    link::ftdi::UsbLocation OpenedAt() const { return where_; }
    // Opens fail with this reason while it is set.
    std::string Refuse;
    // The latency timer the open sets, as LibFtdiOpener does (1 ms).
    std::uint8_t LatencyMs = 1;
    ChipDeviceOptions Options;

private:
    FtdiChip& chip_;
    EmuClock& clock_;
    link::ftdi::UsbLocation where_;
};

} // namespace tervu::emu
