// SPDX-License-Identifier: GPL-3.0-or-later
// The converter box on an FTDI cable: the chip's pins through the cable's
// RS-232 transceiver, which inverts every line (a pin at 0 is a line on,
// TXD at 0 is break). The box is the project's simulated one, driven
// through the same line calls as on a serial port, so it judges the edges
// exactly as it does there, and it is given the chip's time, so that it
// judges the timing of the lines as well.
#pragma once

#include "link/simulated/SimulatedBox.h"
#include "tests/emu/FtdiChip.h"

namespace tervu::emu {

class BoxOnCable : public PinWorld {
public:
    explicit BoxOnCable(link::SimulatedBox& box);
    ~BoxOnCable() override;

    BoxOnCable(const BoxOnCable&) = delete;
    BoxOnCable& operator=(const BoxOnCable&) = delete;

    void At(std::int64_t ns) override { nowNs_ = ns; }
    void Drive(std::uint8_t pins, std::uint8_t mask) override;
    std::uint8_t Sense() override;

    // The chip is gone: nothing drives the cable, the box loses its supply.
    void Undriven();

    link::SimulatedBox& Box() { return box_; }

private:
    void Reopen();

    link::SimulatedBox& box_;
    link::Handle handle_ = 0;
    bool break_ = false;
    bool rts_ = false;
    bool dtr_ = false;
    std::int64_t nowNs_ = 0;
};

} // namespace tervu::emu
