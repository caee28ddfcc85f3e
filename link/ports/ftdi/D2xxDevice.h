// SPDX-License-Identifier: GPL-3.0-or-later
// The chip through FTDI's D2XX driver on Windows: opened by its place in
// the driver's device list, in synchronous bit-bang mode while open, back
// in UART mode and closed when it goes, so that its COM port works again.
#pragma once

#include "link/ports/ftdi/D2xxLibrary.h"
#include "link/ports/ftdi/FtdiDevice.h"

#include <memory>
#include <string>

namespace tervu::link::ftdi {

// How long a read waits for the samples still missing before the chip
// counts as no longer answering (a pulled cable): as libftdi's exchange on
// Linux, many latency periods and far longer than a tick.
inline constexpr ULONG D2xxReadTimeoutMs = 500;
// How long a write may wait for the chip to take its bytes.
inline constexpr ULONG D2xxWriteTimeoutMs = 1000;
// Writes stay this far ahead of the reads: the driver keeps reading the
// chip while a write is out, and holds the samples until they are asked
// for; two chunks stay well inside its receive buffer (4 KiB by default).
inline constexpr std::size_t D2xxChunkBytes = 1024;

class D2xxDevice : public FtdiDevice {
public:
    // handle is open; the device closes it.
    D2xxDevice(std::shared_ptr<const D2xxLibrary> library, d2xx::FT_HANDLE handle, std::string chipName,
               std::int64_t nominalStepNs);
    // Back to UART mode, then closed, whatever state the chip was left in.
    ~D2xxDevice() override;

    D2xxDevice(const D2xxDevice&) = delete;
    D2xxDevice& operator=(const D2xxDevice&) = delete;

    ExchangeResult Play(std::span<const std::uint8_t> out, std::span<std::uint8_t> returned) override;
    std::string ChipName() const override { return chipName_; }
    std::int64_t NominalStepNs() const override { return nominalStepNs_; }
    bool Write(std::span<const std::uint8_t> bytes) override;
    int Read(std::span<std::uint8_t> into) override;
    std::string LastError() const override { return error_; }

private:
    // Reads exactly into.size() samples, or fails; before of total came
    // already.
    bool ReadAll(std::span<std::uint8_t> into, std::size_t before, std::size_t total);

    std::shared_ptr<const D2xxLibrary> library_;
    d2xx::FT_HANDLE handle_;
    std::string chipName_;
    std::int64_t nominalStepNs_;
    std::string error_;
};

} // namespace tervu::link::ftdi
