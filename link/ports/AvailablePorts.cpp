// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's ports from the system. On Linux not through Qt: its
// enumeration opens every 8250 port to ask whether a UART is there, which
// raises DTR on whatever hangs on it; sysfs tells the same without an open.
// On Windows from the registry and SetupAPI, read here rather than through
// Qt Serial Port so that a port is listed with the kind its open detects
// (the driver service), and no second Qt module has to be built.
#include "link/ports/PortList.h"

#include "link/TextCase.h"

#if defined(_WIN32)
#  include <windows.h>
#  include <setupapi.h>
#elif !defined(__linux__)
#  include <QSerialPortInfo>
#endif

namespace tervu::link {

#ifdef _WIN32
namespace {

std::string Utf8(const wchar_t* text, std::size_t length)
{
    if (length == 0)
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::string Utf8(const wchar_t* text)
{
    return Utf8(text, std::wcslen(text));
}

// The string values of a key of HKEY_LOCAL_MACHINE, by name.
std::vector<RegistryValue> StringValues(const wchar_t* path)
{
    std::vector<RegistryValue> values;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return values;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        wchar_t data[512];
        DWORD nameLength = 256;
        DWORD dataBytes = sizeof(data) - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result =
            ::RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataBytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[dataBytes / sizeof(wchar_t)] = L'\0';
        values.push_back({Utf8(name, nameLength), Utf8(data)});
    }
    ::RegCloseKey(key);
    return values;
}

std::string Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property)
{
    wchar_t text[512] = {};
    // A multi-string property (the hardware IDs) gives its first string.
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, reinterpret_cast<BYTE*>(text),
                                             sizeof(text) - 2 * sizeof(wchar_t), nullptr))
        return {};
    return Utf8(text);
}

// The devices of the Ports class (GUID_DEVCLASS_PORTS, devguid.h) that are
// present; only their records are read.
std::vector<WindowsPortDevice> PortDevices()
{
    static const GUID portsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    std::vector<WindowsPortDevice> devices;
    const HDEVINFO set = ::SetupDiGetClassDevsW(&portsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return devices;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        WindowsPortDevice d;
        const HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key != INVALID_HANDLE_VALUE) {
            wchar_t name[64] = {};
            DWORD bytes = sizeof(name) - sizeof(wchar_t);
            DWORD type = 0;
            if (::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &bytes) ==
                    ERROR_SUCCESS &&
                type == REG_SZ)
                d.PortName = Utf8(name);
            ::RegCloseKey(key);
        }
        d.Service = Property(set, device, SPDRP_SERVICE);
        d.FriendlyName = Property(set, device, SPDRP_FRIENDLYNAME);
        d.Manufacturer = Property(set, device, SPDRP_MFG);
        d.HardwareId = Property(set, device, SPDRP_HARDWAREID);
        wchar_t instance[512] = {};
        if (::SetupDiGetDeviceInstanceIdW(set, &device, instance, 511, nullptr))
            d.InstanceId = Utf8(instance);
        devices.push_back(std::move(d));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return devices;
}

} // namespace
#endif

std::vector<RegistryValue> ReadSerialComm()
{
#ifdef _WIN32
    return StringValues(L"HARDWARE\\DEVICEMAP\\SERIALCOMM");
#else
    return {};
#endif
}

WinePorts ReadWinePorts()
{
    WinePorts wine;
#ifdef _WIN32
    // Wine answers for Windows here; its ntdll says so by a function of its own.
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    wine.UnderWine = ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    if (!wine.UnderWine)
        return wine;
    // Only ports named here have a known Unix device; a dosdevices link alone
    // is read by no Windows call without opening the port.
    for (const RegistryValue& value : StringValues(L"Software\\Wine\\Ports"))
        wine.Devices[Upper(value.Name)] = value.Data;
#endif
    return wine;
}

std::vector<PortInfo> AvailablePorts()
{
#if defined(__linux__)
    return ReadLinuxPorts(SysfsRoot());
#elif defined(_WIN32)
    return WindowsPorts(ReadSerialComm(), PortDevices(), ReadWinePorts());
#else
    std::vector<PortInfo> ports;
    for (const QSerialPortInfo& qt : QSerialPortInfo::availablePorts()) {
        PortInfo p;
        p.Device = qt.systemLocation().toStdString();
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
