// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/ftdi/D2xxDevice.h"

#include <algorithm>

namespace tervu::link::ftdi {

D2xxDevice::D2xxDevice(std::shared_ptr<const D2xxLibrary> library, d2xx::FT_HANDLE handle, std::string chipName,
                       std::int64_t nominalStepNs)
    : library_(std::move(library)), handle_(handle), chipName_(std::move(chipName)), nominalStepNs_(nominalStepNs)
{
}

D2xxDevice::~D2xxDevice()
{
    // Left in bit-bang mode the chip's COM port would not work until the
    // adapter is plugged in again; mode 0 gives the pins back to the UART
    // (D2XX Programmer's Guide, FT_SetBitMode; AN_232R-01).
    library_->Fn().SetBitMode(handle_, 0, d2xx::FT_BITMODE_RESET);
    library_->Fn().Close(handle_);
}

bool D2xxDevice::Write(std::span<const std::uint8_t> bytes)
{
    DWORD written = 0;
    const d2xx::FT_STATUS status = library_->Fn().Write(handle_, const_cast<std::uint8_t*>(bytes.data()),
                                                        static_cast<DWORD>(bytes.size()), &written);
    if (status != d2xx::FT_OK) {
        error_ = "USB write failed (" + D2xxStatusName(status) + ")";
        return false;
    }
    if (written != bytes.size()) {
        error_ = "USB write timed out: " + std::to_string(written) + " of " + std::to_string(bytes.size())
            + " bytes written";
        return false;
    }
    return true;
}

int D2xxDevice::Read(std::span<std::uint8_t> into)
{
    DWORD queued = 0;
    d2xx::FT_STATUS status = library_->Fn().GetQueueStatus(handle_, &queued);
    if (status != d2xx::FT_OK) {
        error_ = "USB read failed (" + D2xxStatusName(status) + ")";
        return -1;
    }
    // Nothing there yet: wait for one sample, up to the read timeout.
    const DWORD n = queued == 0 ? 1 : static_cast<DWORD>(std::min<std::size_t>(queued, into.size()));
    DWORD got = 0;
    status = library_->Fn().Read(handle_, into.data(), n, &got);
    if (status != d2xx::FT_OK) {
        error_ = "USB read failed (" + D2xxStatusName(status) + ")";
        return -1;
    }
    return static_cast<int>(got);
}

bool D2xxDevice::ReadAll(std::span<std::uint8_t> into, std::size_t before, std::size_t total)
{
    DWORD got = 0;
    const d2xx::FT_STATUS status =
        library_->Fn().Read(handle_, into.data(), static_cast<DWORD>(into.size()), &got);
    if (status != d2xx::FT_OK) {
        error_ = "USB read failed (" + D2xxStatusName(status) + ")";
        return false;
    }
    // FT_Read returns what it has when the read timeout of FT_SetTimeouts
    // runs out (D2XX Programmer's Guide, FT_Read).
    if (got != into.size()) {
        error_ = "the chip stopped answering (" + std::to_string(total - before - got) + " of "
            + std::to_string(total) + " samples missing)";
        return false;
    }
    return true;
}

// The next chunk is written before the last one's samples are read, so the
// chip always has bytes to drive while the host waits: its pace, not the
// round trips, sets the time. The driver reads from the chip all along, so
// its 256-byte buffer towards the host never stops it.
ExchangeResult D2xxDevice::Play(std::span<const std::uint8_t> out, std::span<std::uint8_t> returned)
{
    if (returned.size() < out.size())
        return {false, "no room for the samples"};
    std::size_t written = 0;
    std::size_t read = 0;
    while (read < out.size()) {
        if (written < out.size()) {
            const std::size_t n = std::min(D2xxChunkBytes, out.size() - written);
            if (!Write(out.subspan(written, n)))
                return {false, error_};
            written += n;
        }
        // Keep one chunk written ahead while there is more to write.
        const std::size_t upTo = written < out.size() ? written - std::min(written - read, D2xxChunkBytes) : written;
        if (upTo > read) {
            if (!ReadAll(returned.subspan(read, upTo - read), read, out.size()))
                return {false, error_};
            read = upTo;
        }
    }
    return {true, {}};
}

} // namespace tervu::link::ftdi
