#include "tests/emu/ChipDevice.h"

#include "link/ports/ftdi/Exchange.h"

#include <algorithm>
#include <chrono>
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

ChipDevice::ChipDevice(FtdiChip& chip, EmuClock& clock, ChipDeviceOptions options)
    : chip_(chip), clock_(clock), options_(options)
{
}

ChipDevice::~ChipDevice()
{
    chip_.SetBitMode(0, FtdiChip::ModeReset, clock_.Now());
}

bool ChipDevice::Transfer()
{
    ++transfers_;
    if (options_.FailAfterTransfers && transfers_ > *options_.FailAfterTransfers) {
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
    // when it completes.
    if (!Transfer())
        return -1;
    clock_.SleepUntil(clock_.Now() + options_.TransferMicros);
    return static_cast<int>(chip_.Take(into, clock_.Now()));
}

ChipOpener::ChipOpener(FtdiChip& chip, EmuClock& clock, ChipDeviceOptions options)
    : Options(options), chip_(chip), clock_(clock)
{
}

std::unique_ptr<link::ftdi::FtdiDevice> ChipOpener::Open(const link::ftdi::UsbLocation& where, std::uint8_t outputMask,
                                                         std::uint8_t pins, int bytesPerSecond, std::string& why)
{
    where_ = where;
    if (!Refuse.empty()) {
        why = Refuse;
        return nullptr;
    }
    const Micros now = clock_.Now();
    chip_.Reset(now);
    chip_.SetBitMode(outputMask, FtdiChip::ModeSyncBitBang, now);
    chip_.SetBytePeriod(1000000 / bytesPerSecond);
    auto device = std::make_unique<ChipDevice>(chip_, clock_, Options);
    std::uint8_t sample = 0;
    const link::ftdi::ExchangeResult first = link::ftdi::Exchange(*device, std::span(&pins, 1), std::span(&sample, 1));
    if (!first.Ok) {
        why = first.Why;
        return nullptr;
    }
    return device;
}

} // namespace tervu::emu
