// SPDX-License-Identifier: GPL-3.0-or-later
// The chip behind a COM port on Windows, through FTDI's D2XX driver: the
// device whose COM port is the one chosen, refused as busy while another
// program has that COM port, opened in synchronous bit-bang mode, and back
// in UART mode and closed when it goes.
#pragma once

#include "link/ports/PortTable.h"
#include "link/ports/ftdi/ChipFinder.h"

namespace tervu::link::ftdi {

class D2xxChipFinder : public ChipFinder {
public:
    explicit D2xxChipFinder(PortTable& table) : table_(table) {}

    std::string Describe(const std::string& portName, const std::string& chipName) const override;
    std::optional<TakenChip> Take(const std::string& portName, std::uint8_t outputMask, std::uint8_t pins,
                                  std::int64_t stepNs, std::string& why) override;

private:
    PortTable& table_;
};

// The COM port number of a device name ("COM5", "\\.\COM12", any case), or
// 0 when it names none.
long ComPortNumber(const std::string& device);

} // namespace tervu::link::ftdi
