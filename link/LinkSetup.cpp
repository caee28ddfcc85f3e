// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/LinkSetup.h"

namespace tervu::link {

std::string OpenFailureMessage(const LinkSetup& setup, const std::string& portName)
{
    if (setup.Control == nullptr)
        return portName + ": cannot be opened";
    return setup.Control->WhyNot(portName);
}

std::string DeviceName(const LinkSetup& setup, const std::string& portName)
{
    if (setup.Control == nullptr)
        return portName;
    return setup.Control->DeviceFor(portName);
}

std::string AdapterNote(const LinkSetup& setup, const std::string& portName)
{
    if (setup.Control == nullptr)
        return {};
    return setup.Control->Describe(portName);
}

} // namespace tervu::link
