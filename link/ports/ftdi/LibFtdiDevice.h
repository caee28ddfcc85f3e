// SPDX-License-Identifier: GPL-3.0-or-later
// The chip through libftdi (and so libusb): opened by its place on the USB,
// taken from the serial driver for as long as it is open and given back to
// it on close.
#pragma once

#include "link/ports/ftdi/FtdiDevice.h"

namespace tervu::link::ftdi {

class LibFtdiOpener : public FtdiOpener {
public:
    std::unique_ptr<FtdiDevice> Open(const UsbLocation& where, std::uint8_t outputMask, std::uint8_t pins,
                                     std::int64_t stepNs, std::string& why) override;
};

} // namespace tervu::link::ftdi
