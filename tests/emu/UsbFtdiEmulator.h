// SPDX-License-Identifier: GPL-3.0-or-later
// An FT232R on an emulated USB bus: umockdev (run under umockdev-wrapper)
// provides its sysfs entries and device node, and this answers libusb's
// usbfs requests on that node, so unmodified libftdi and libusb open it,
// set synchronous bit-bang and exchange bytes with it, without root and
// without a kernel USB stack. Behind the chip's pins hangs the simulated
// box (BoxOnCable).
//
// What it answers: the usbfs capability, claim, release, driver and
// disconnect/connect requests; control transfers for the chip's reset,
// purge, modem control, baud rate, latency timer, bit mode and pin reads;
// bulk OUT to endpoint 0x02 into the chip; bulk IN from 0x81 as 64-byte
// packets, each headed by the two modem-status bytes. Every transfer takes
// at least TransferMicros (the knob TERVU_FTDI_EMU_TRANSFER_US in the
// tervu_ftdi_emu tool); an IN transfer gathers the chip's packets as the
// chip sends them, full ones while it has the samples, and completes when
// its buffer is full or the latency timer sends a short (or empty) packet.
//
// Detaching the serial driver takes its tty out of sysfs, as the kernel
// does, and binding it again brings it back.
//
// Unplugging completes the transfers in flight with an error, fails every
// further request with ENODEV and takes the device out of sysfs; plugging
// in again adds it at the next address, as a hub would.
#pragma once

#include "link/simulated/SimulatedBox.h"
#include "tests/emu/BoxOnCable.h"
#include "tests/emu/FtdiChip.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace tervu::emu {

struct EmulatorOptions {
    // An unusual bus number, so that nothing could ever mistake it for a
    // real device.
    int Bus = 77;
    int Address = 2;
    // The serial device the kernel would have made for it; no node is made
    // for it, only its sysfs entries.
    std::string TtyName = "ttyEMU0";
    std::uint16_t VendorId = 0x0403;
    std::uint16_t ProductId = 0x6001;
    std::uint16_t BcdDevice = 0x0600; // FT232R
    Micros TransferMicros = 0;
    // Bytes per baud in bit-bang mode (FtdiChip::SetClockRatio).
    int ClockRatio = FtdiChip::DefaultRatio;
    // A chip that stays a UART whatever bit mode is asked: it answers with
    // the status bytes alone.
    bool IgnoresBitMode = false;
    // Pulls the chip out (once) when it has driven this many bytes.
    std::optional<std::uint64_t> UnplugAfterBytes;
    // ...and puts it back in this long after that.
    std::optional<Micros> ReplugAfterMicros;
};

struct EmulatorCounts {
    std::uint64_t Transfers = 0;   // control and bulk transfers completed
    std::uint64_t BulkOut = 0;     // bytes to the chip
    std::uint64_t BulkIn = 0;      // samples to the host
    int Opens = 0;                 // device node opened
    bool DriverBound = true;       // the serial driver holds the interface
};

class UsbFtdiEmulator {
public:
    // Makes the umockdev testbed; fails (throws std::runtime_error) outside
    // umockdev-wrapper, so that no real device can ever be reached.
    UsbFtdiEmulator(link::SimulatedBox& box, EmulatorOptions options = {});
    ~UsbFtdiEmulator();

    UsbFtdiEmulator(const UsbFtdiEmulator&) = delete;
    UsbFtdiEmulator& operator=(const UsbFtdiEmulator&) = delete;

    // Whether the umockdev preload is in LD_PRELOAD (then the testbed can
    // take over /sys and the chip's node).
    static bool PreloadListed();

    // "/dev/ttyEMU0": the device to map a port to.
    std::string TtyDevice() const;
    int Address() const;
    EmulatorCounts Counts() const;
    // The box's log of edges (SimulatedBox::RecordEdges), taken under the
    // emulator's lock: the chip drives the box from umockdev's thread.
    std::vector<link::SimulatedBox::Edge> BoxEdges() const;
    // What broke the box's timing (SimulatedBox::Breaches), likewise.
    std::vector<std::string> BoxBreaches() const;
    bool Plugged() const;
    // Whether the serial driver's tty is in sysfs: not while the driver is
    // detached from the chip.
    bool TtyPresent() const;
    // The chip is as its serial driver had it: out of bit-bang mode, the
    // driver bound, its tty there (or the chip is unplugged).
    bool GivenBack() const;
    void Unplug();
    void Plug();
    // Runs a pending replug whose time has come (the tool calls it).
    void Tick();

    class Device;

private:
    friend class Device;
    void DeviceLost(Device& device); // from the handler thread
    void TtyGone();                  // likewise
    void TtyBack();
    void AddDevice();

    link::SimulatedBox& box_;
    EmulatorOptions options_;
    BoxOnCable cable_;
    UMockdevTestbed* testbed_ = nullptr;
    std::shared_ptr<Device> device_;
    std::vector<std::shared_ptr<Device>> retired_; // unplugged, their files may still be open
    std::string sysPath_;                // the USB device; empty while unplugged
    std::string ttyRecord_;              // the port's and the tty's sysfs entries
    bool ttyPresent_ = false;
    std::vector<std::string> sysPaths_; // it and everything under it
    int address_ = 0;
    std::optional<Micros> replugAt_;
    EmulatorCounts past_; // of the devices unplugged before
};

// Microseconds on the steady clock.
Micros SteadyMicros();

} // namespace tervu::emu
