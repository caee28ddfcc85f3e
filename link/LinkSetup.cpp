#include "link/LinkSetup.h"

namespace tervu::link {

std::string OpenFailureMessage(const LinkSetup& setup, const std::string& portName)
{
    if (setup.Platform == nullptr || setup.Why == nullptr)
        return portName + ": cannot be opened";
    return setup.Why(*setup.Platform, portName);
}

std::string DeviceName(const LinkSetup& setup, const std::string& portName)
{
    if (setup.Platform == nullptr || setup.Device == nullptr)
        return portName;
    return setup.Device(*setup.Platform, portName);
}

std::string AdapterNote(const LinkSetup& setup, const std::string& portName)
{
    if (setup.Platform == nullptr || setup.Adapter == nullptr)
        return {};
    return setup.Adapter(*setup.Platform, portName);
}

} // namespace tervu::link
