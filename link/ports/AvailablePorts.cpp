// The machine's ports from the system. On Linux not through Qt: its
// enumeration opens every 8250 port to ask whether a UART is there, which
// raises DTR on whatever hangs on it; sysfs tells the same without an open.
#include "link/ports/PortList.h"

#ifndef __linux__
#  include <QSerialPortInfo>
#endif

namespace tervu::link {

std::vector<PortInfo> AvailablePorts()
{
#ifdef __linux__
    return ReadLinuxPorts(SysfsRoot());
#else
    std::vector<PortInfo> ports;
    for (const QSerialPortInfo& qt : QSerialPortInfo::availablePorts()) {
        PortInfo p;
#  ifdef _WIN32
        p.Device = qt.portName().toStdString(); // "COM5", as the port map names it
#  else
        p.Device = qt.systemLocation().toStdString();
#  endif
        p.Description = qt.description().toStdString();
        p.Manufacturer = qt.manufacturer().toStdString();
        p.SerialNumber = qt.serialNumber().toStdString();
        if (qt.hasVendorIdentifier())
            p.VendorId = qt.vendorIdentifier();
        if (qt.hasProductIdentifier())
            p.ProductId = qt.productIdentifier();
        p.Kind = KindFromUsbIds(p.VendorId, p.Device);
        ports.push_back(std::move(p));
    }
    return ports;
#endif
}

} // namespace tervu::link
