// The emulated chip behind the port's device interface directly, without
// USB, libusb or libftdi: for the port's own tests and for benchmarks that
// need the chip's buffers and byte clock but not the USB stack. Each write
// and each read takes at least a transfer's time, as libftdi's calls do;
// time runs on a clock of the caller's choosing, real or virtual.
#pragma once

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
    // adapter is pulled out.
    std::optional<std::uint64_t> FailAfterTransfers;
};

class ChipDevice : public link::ftdi::FtdiDevice {
public:
    ChipDevice(FtdiChip& chip, EmuClock& clock, ChipDeviceOptions options = {});
    // Back to the UART, as the real device's close does.
    ~ChipDevice() override;

    bool Write(std::span<const std::uint8_t> bytes) override;
    int Read(std::span<std::uint8_t> into) override;
    std::string LastError() const override { return error_; }

    std::uint64_t Transfers() const { return transfers_; }

private:
    bool Transfer();

    FtdiChip& chip_;
    EmuClock& clock_;
    ChipDeviceOptions options_;
    std::uint64_t transfers_ = 0;
    std::string error_;
};

// Opens the one chip the way LibFtdiOpener opens a real one.
class ChipOpener : public link::ftdi::FtdiOpener {
public:
    ChipOpener(FtdiChip& chip, EmuClock& clock, ChipDeviceOptions options = {});

    std::unique_ptr<link::ftdi::FtdiDevice> Open(const link::ftdi::UsbLocation& where, std::uint8_t outputMask,
                                                 std::uint8_t pins, int bytesPerSecond, std::string& why) override;

    // What the last open asked for.
    link::ftdi::UsbLocation OpenedAt() const { return where_; }
    // Opens fail with this reason while it is set.
    std::string Refuse;
    ChipDeviceOptions Options;

private:
    FtdiChip& chip_;
    EmuClock& clock_;
    link::ftdi::UsbLocation where_;
};

} // namespace tervu::emu
