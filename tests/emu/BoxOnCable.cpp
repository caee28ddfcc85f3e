// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/emu/BoxOnCable.h"

namespace tervu::emu {

namespace {

using link::EscapeFunction;

} // namespace

BoxOnCable::BoxOnCable(link::SimulatedBox& box) : box_(box)
{
    box_.SetLineClock([this] { return nowNs_; });
    Reopen();
}

BoxOnCable::~BoxOnCable()
{
    box_.SetLineClock({});
    if (handle_ > 0)
        box_.CloseHandle(handle_);
}

// The box's own port model raises DTR and RTS on open; the cable starts
// with every line off.
void BoxOnCable::Reopen()
{
    if (handle_ > 0)
        box_.CloseHandle(handle_);
    handle_ = box_.CreateFile("COM1");
    box_.EscapeCommFunction(handle_, EscapeFunction::ClrDtr);
    box_.EscapeCommFunction(handle_, EscapeFunction::ClrRts);
    break_ = false;
    rts_ = false;
    dtr_ = false;
}

void BoxOnCable::Drive(std::uint8_t pins, std::uint8_t)
{
    const bool breakOn = (pins & PinTxd) == 0;
    const bool rts = (pins & PinRts) == 0;
    const bool dtr = (pins & PinDtr) == 0;
    if (!breakOn && break_)
        Reopen(); // out of break the box has no supply
    // Lines that change in one byte reach the box in this order: supply,
    // data, clock. The converter's steps never change two at once.
    if (breakOn && !break_) {
        box_.SetCommBreak(handle_);
        break_ = true;
    }
    if (rts != rts_)
        box_.EscapeCommFunction(handle_, rts ? EscapeFunction::SetRts : EscapeFunction::ClrRts);
    if (dtr != dtr_)
        box_.EscapeCommFunction(handle_, dtr ? EscapeFunction::SetDtr : EscapeFunction::ClrDtr);
    rts_ = rts;
    dtr_ = dtr;
}

std::uint8_t BoxOnCable::Sense()
{
    std::uint32_t status = 0;
    box_.GetCommModemStatus(handle_, status);
    // Unconnected inputs read off, which the transceiver makes a 1.
    std::uint8_t pins = 0xFF;
    if ((status & link::MsCtsOn) != 0)
        pins &= static_cast<std::uint8_t>(~PinCts);
    return pins;
}

void BoxOnCable::Undriven()
{
    Reopen();
}

} // namespace tervu::emu
