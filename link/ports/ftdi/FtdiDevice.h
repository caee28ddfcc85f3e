// SPDX-License-Identifier: GPL-3.0-or-later
// An FTDI chip opened in synchronous bit-bang mode: bytes out, one sample
// back per byte. The real one goes through libftdi (LibFtdiDevice); tests
// put an emulated chip behind it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tervu::link::ftdi {

// Where the chip is on the USB, as sysfs names it.
struct UsbLocation {
    int Bus = 0;
    int Address = 0;
    int Interface = 0; // the tty's interface: channel A is 0

    friend bool operator==(const UsbLocation&, const UsbLocation&) = default;
};

struct ExchangeResult {
    bool Ok = false;
    std::string Why; // when not Ok
};

class FtdiDevice {
public:
    virtual ~FtdiDevice() = default;

    // Writes out and reads one sample per byte into returned (same size),
    // keeping transfers overlapped where the device can, so that the chip's
    // byte clock and not the USB round trips sets the pace. By default in
    // chunks of one write and one read (Exchange).
    virtual ExchangeResult Play(std::span<const std::uint8_t> out, std::span<std::uint8_t> returned);
    // Now, in nanoseconds on a steady scale: the clock the open measures
    // the chip's step with.
    virtual std::int64_t NowNs();
    // The chip's name as messages give it ("FT232R").
    virtual std::string ChipName() const { return "FTDI chip"; }
    // The step the byte clock was set for under the chip's fastest rule.
    virtual std::int64_t NominalStepNs() const { return 0; }

    // Queues all of bytes for output; false if the transfer failed.
    virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
    // Takes up to into.size() samples that have arrived, waiting at most
    // about a transfer's time; the count (0 if none came yet), or -1 if the
    // transfer failed.
    virtual int Read(std::span<std::uint8_t> into) = 0;
    // Why the last transfer failed.
    virtual std::string LastError() const = 0;
};

class FtdiOpener {
public:
    virtual ~FtdiOpener() = default;

    // Opens the chip, puts it into synchronous bit-bang mode with the given
    // outputs, its pins at pins, its byte clock set so that under the
    // fastest rule known for the chip a byte takes stepNs at the least
    // (ByteClock). On failure nullptr and why: one line that says what is
    // wrong and what to do.
    virtual std::unique_ptr<FtdiDevice> Open(const UsbLocation& where, std::uint8_t outputMask, std::uint8_t pins,
                                             std::int64_t stepNs, std::string& why) = 0;
};

} // namespace tervu::link::ftdi
