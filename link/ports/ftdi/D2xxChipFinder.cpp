// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/ftdi/D2xxChipFinder.h"

#include "link/TextCase.h"
#include "link/ports/Win32Platform.h"
#include "link/ports/ftdi/ByteClock.h"
#include "link/ports/ftdi/D2xxDevice.h"
#include "link/ports/ftdi/D2xxLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tervu::link::ftdi {

namespace {

using namespace d2xx;

std::optional<ChipFamily> FamilyOf(DWORD type)
{
    switch (type) {
    case FT_DEVICE_AM: return ChipFamily::Am;
    case FT_DEVICE_BM: return ChipFamily::Bm;
    case FT_DEVICE_2232C: return ChipFamily::C2232;
    case FT_DEVICE_232R: return ChipFamily::R;
    case FT_DEVICE_2232H: return ChipFamily::H2232;
    case FT_DEVICE_4232H: return ChipFamily::H4232;
    case FT_DEVICE_232H: return ChipFamily::H232;
    case FT_DEVICE_X_SERIES: return ChipFamily::X;
    default: return std::nullopt;
    }
}

struct ListedDevice {
    DWORD Index = 0;
    DWORD Flags = 0;
    DWORD Type = FT_DEVICE_UNKNOWN;
    std::string Description;
};

std::vector<ListedDevice> DeviceList(const D2xxFunctions& fn)
{
    std::vector<ListedDevice> list;
    DWORD n = 0;
    if (fn.CreateDeviceInfoList(&n) != FT_OK)
        return list;
    for (DWORD i = 0; i < n; ++i) {
        ListedDevice d;
        d.Index = i;
        DWORD id = 0;
        DWORD location = 0;
        char serial[SerialNumberSize + 1] = {};
        char description[DescriptionSize + 1] = {};
        FT_HANDLE handle = nullptr;
        if (fn.GetDeviceInfoDetail(i, &d.Flags, &d.Type, &id, &location, serial, description, &handle) != FT_OK)
            continue;
        description[DescriptionSize] = '\0';
        d.Description = description;
        list.push_back(std::move(d));
    }
    return list;
}

enum class ComPortState { Free, Held, Other };

// Whether another program has the COM port open: Windows gives a COM port
// to one handle at a time. Asked only once the port's chip was not found
// among the free ones; opening a free port raises DTR and RTS, which the
// box, without break, ignores.
ComPortState ComPort(long number)
{
    const std::wstring path = L"\\\\.\\COM" + std::to_wstring(number);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return ComPortState::Free;
    }
    const DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? ComPortState::Held
                                                                            : ComPortState::Other;
}

// The bit-bang step at a divisor under the chip's fastest rule, as the
// rate D2XX takes: FT_SetBaudRate computes the divisor itself (FT_SetDivisor
// is kept only for old programs, the guide says), and a rate of 3 MHz over
// the divisor gives it back exactly where the divisor is whole or in
// eighths the driver can say.
ULONG RateFor(const BaudDivisor& divisor)
{
    return static_cast<ULONG>(std::llround(static_cast<double>(ReferenceHz) * 8.0 / static_cast<double>(divisor.Eighths)));
}

} // namespace

long ComPortNumber(const std::string& device)
{
    std::string name = Upper(device);
    if (name.starts_with("\\\\.\\"))
        name.erase(0, 4);
    if (!name.starts_with("COM") || name.size() == 3 || name.size() > 6)
        return 0;
    long n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

std::string D2xxChipFinder::Describe(const std::string& portName, const std::string& chipName) const
{
    const std::string device = table_.DeviceFor(portName);
    const PortAdapter adapter = Win32PortAdapter(table_, portName);
    if (!adapter.Known)
        return {};
    return (device == Upper(portName) ? Upper(portName) : Upper(portName) + ": " + device) + ", "
        + (chipName.empty() ? AdapterLabel(adapter) : chipName);
}

std::optional<TakenChip> D2xxChipFinder::Take(const std::string& portName, std::uint8_t outputMask,
                                              std::uint8_t pins, std::int64_t stepNs, std::string& why)
{
    const std::string device = table_.DeviceFor(portName);
    const std::string port = Upper(portName);
    const std::string plain = "--adapter " + port + "=ftdi";
    const long number = ComPortNumber(device);
    if (number == 0) {
        why = device + ": not a COM port; the ftdi-sync kind needs the FTDI USB adapter's COM port";
        return std::nullopt;
    }
    const std::string name = "COM" + std::to_string(number);
    std::string loadWhy;
    std::shared_ptr<const D2xxLibrary> library = D2xxLibrary::Load(plain, loadWhy);
    if (!library) {
        why = name + ": " + loadWhy;
        return std::nullopt;
    }
    const D2xxFunctions& fn = library->Fn();
    // The chip is found by asking each free device for its COM port
    // (FT_GetComPortNumber), not through the registry key FTDI's bus driver
    // writes (Enum\FTDIBUS\...\Device Parameters\PortName): the key names
    // the device by an instance id whose form the Programmer's Guide does
    // not give, and stays behind for adapters that are unplugged, while
    // the driver's own answer is about the device in hand. A device that
    // is open elsewhere cannot be asked and is not the one: its COM port
    // is held, which is told apart below.
    FT_HANDLE handle = nullptr;
    const ListedDevice* found = nullptr;
    const std::vector<ListedDevice> list = DeviceList(fn);
    for (const ListedDevice& d : list) {
        if ((d.Flags & FT_FLAGS_OPENED) != 0)
            continue;
        FT_HANDLE h = nullptr;
        if (fn.Open(static_cast<int>(d.Index), &h) != FT_OK)
            continue;
        LONG com = -1;
        if (fn.GetComPortNumber(h, &com) == FT_OK && com == number) {
            handle = h;
            found = &d;
            break;
        }
        fn.Close(h);
    }
    if (handle == nullptr) {
        // A port that opens is free, so its adapter is not FTDI's; one that
        // does not open for another reason counts as busy while the
        // driver lists an adapter as open elsewhere.
        const ComPortState state = ComPort(number);
        const bool openElsewhere = std::any_of(list.begin(), list.end(), [](const ListedDevice& d) {
            return (d.Flags & FT_FLAGS_OPENED) != 0;
        });
        if (state == ComPortState::Held || (state == ComPortState::Other && openElsewhere))
            why = name + ": in use by another program; close it there first";
        else
            why = name + ": no FTDI adapter behind this port (FTDI's D2XX driver lists none with it); choose the "
                         "adapter's own kind instead of ftdi-sync";
        return std::nullopt;
    }
    const auto refuse = [&](std::string text) {
        fn.Close(handle);
        why = name + ": " + std::move(text);
        return std::nullopt;
    };
    const std::optional<ChipFamily> family = FamilyOf(found->Type);
    if (family) {
        if (const std::string_view part = FtxPartWithoutDtr(*family, found->Description); !part.empty())
            return refuse("the " + std::string(part)
                          + " has no DTR pin for bit-bang mode (only TXD, RXD, RTS and CTS); use the plain ftdi "
                            "kind: "
                          + plain);
    }
    // The AM chips have no bit-bang mode, the BM chips only the asynchronous one.
    const int channel = 1; // D2XX lists each channel of a dual or quad chip as a device of its own
    const std::optional<BaudDivisor> divisor =
        family ? DivisorForStep(*family, stepNs, channel) : std::optional<BaudDivisor>();
    if (!divisor)
        return refuse("this FTDI chip has no synchronous bit-bang mode; choose the plain ftdi kind: " + plain);
    const ChipClock& clock = ClockOf(*family);
    // As on Linux: the UART is first left at the very levels of the first
    // pin byte (TXD idle, DTR and RTS off), so that whatever the pins show
    // in the moment the mode changes, no line moves until the break.
    FT_STATUS status = FT_OK;
    for (const auto& step : {+[](const D2xxFunctions& f, FT_HANDLE h) { return f.ClrDtr(h); },
                             +[](const D2xxFunctions& f, FT_HANDLE h) { return f.ClrRts(h); },
                             +[](const D2xxFunctions& f, FT_HANDLE h) { return f.SetBreakOff(h); },
                             +[](const D2xxFunctions& f, FT_HANDLE h) {
                                 return f.SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
                             },
                             // The last, partly filled packet of an exchange waits for it.
                             +[](const D2xxFunctions& f, FT_HANDLE h) { return f.SetLatencyTimer(h, 1); },
                             +[](const D2xxFunctions& f, FT_HANDLE h) {
                                 return f.SetTimeouts(h, D2xxReadTimeoutMs, D2xxWriteTimeoutMs);
                             }}) {
        if (status == FT_OK)
            status = step(fn, handle);
    }
    if (status == FT_OK)
        status = fn.SetBitMode(handle, outputMask, FT_BITMODE_SYNC_BITBANG);
    if (status == FT_OK)
        status = fn.SetBaudRate(handle, RateFor(*divisor));
    if (status == FT_OK)
        status = fn.Purge(handle, FT_PURGE_RX | FT_PURGE_TX);
    if (status != FT_OK) {
        fn.SetBitMode(handle, 0, FT_BITMODE_RESET);
        return refuse("the chip refused synchronous bit-bang mode (" + D2xxStatusName(status)
                      + "); choose the plain ftdi kind: " + plain);
    }
    TakenChip taken;
    taken.Name = name;
    taken.Device = std::make_unique<D2xxDevice>(library, handle, std::string(clock.Name),
                                                std::llround(StepNs(divisor->Eighths, clock.FastestRatio)));
    // The first byte sets the pins; a sample must come back for it.
    std::uint8_t sample = 0;
    const ExchangeResult first = taken.Device->Play(std::span(&pins, 1), std::span(&sample, 1));
    if (!first.Ok) {
        why = name + ": the chip does not answer in synchronous bit-bang mode (" + first.Why
            + "); choose the plain ftdi kind: " + plain;
        return std::nullopt;
    }
    return taken;
}

} // namespace tervu::link::ftdi
