// SPDX-License-Identifier: GPL-3.0-or-later
// Port names "COM1" to "COM9" and the devices they stand for.
#pragma once

#include <map>
#include <string>

namespace tervu::link {

class PortMap {
public:
    // The platform's defaults: COMn itself on Windows, /dev/ttyS(n-1)
    // elsewhere (macOS has no such devices: map the adapter's /dev/cu.* file).
    PortMap();
    // name is a COM name in any case ("com1" is "COM1").
    void Map(const std::string& name, const std::string& device);
    // The device for a port name; the name itself if it is not mapped.
    std::string DeviceFor(const std::string& name) const;

private:
    std::map<std::string, std::string> devices_;
};

} // namespace tervu::link
