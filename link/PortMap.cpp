// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/PortMap.h"

#include "link/TextCase.h"

namespace tervu::link {

namespace {

std::string DefaultDevice(int number)
{
#ifdef _WIN32
    return "COM" + std::to_string(number);
#else
    return "/dev/ttyS" + std::to_string(number - 1);
#endif
}

} // namespace

PortMap::PortMap()
{
    for (int n = 1; n <= 9; ++n)
        devices_["COM" + std::to_string(n)] = DefaultDevice(n);
}

void PortMap::Map(const std::string& name, const std::string& device)
{
    devices_[Upper(name)] = device;
}

std::string PortMap::DeviceFor(const std::string& name) const
{
    const auto it = devices_.find(Upper(name));
    return it != devices_.end() ? it->second : name;
}

} // namespace tervu::link
