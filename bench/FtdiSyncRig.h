// SPDX-License-Identifier: GPL-3.0-or-later
// The ftdi-sync port on the emulated chip in this process, for the
// benchmarks: the FT232R model (its buffers, its byte clock at 16 x the baud
// rate, its latency timer) behind the port's device interface, every USB
// transfer taking a real millisecond as on an adapter, the simulated box on
// the chip's pins judging their time, and a sysfs tree that puts the chip
// behind COM2. libusb and umockdev are left out: their own cost on this
// machine is not what a real adapter costs.
#pragma once

#include "link/Tervuhard.h"
#include "link/ports/ftdi/FtdiSyncPlatform.h"
#include "tests/emu/BoxOnCable.h"
#include "tests/emu/ChipDevice.h"
#include "tests/support/FakeSysfs.h"

#include <memory>
#include <set>
#include <string>

namespace tervu::bench {

inline constexpr emu::Micros UsbTransferMicros = 1000;

class FtdiSyncRig {
public:
    explicit FtdiSyncRig(link::SignalSet signalSet = link::DefaultSignals())
        : box_(signalSet), cable_(box_), chip_(cable_)
    {
        sys_.AddUsbSerialTty("ttyUSB0", sys_.AddUsbDevice("1-1", 0x0403, 0x6001, "FT232R USB UART", 4), "ftdi_sio",
                             "ftdi_sio");
        ports_.Map("COM2", (sys_.Root() / "dev" / "ttyUSB0").string());
        platform_ = std::make_unique<link::ftdi::FtdiSyncPlatform>(
            ports_, std::make_unique<emu::ChipOpener>(chip_, clock_, emu::ChipDeviceOptions{UsbTransferMicros, 5000000, {}}),
            sys_.Root());
    }

    link::Platform& Platform() { return *platform_; }
    link::ftdi::FtdiSyncPlatform& Ftdi() { return *platform_; }
    link::SimulatedBox& Box() { return box_; }
    emu::FtdiChip& Chip() { return chip_; }

private:
    FakeSysfs sys_;
    link::SimulatedBox box_;
    emu::BoxOnCable cable_;
    emu::FtdiChip chip_;
    emu::RealClock clock_;
    link::PortTable ports_;
    std::unique_ptr<link::ftdi::FtdiSyncPlatform> platform_;
};

} // namespace tervu::bench
