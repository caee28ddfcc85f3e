// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/Win32Platform.h"

#include "link/TextCase.h"
#include "link/ports/OpenFailure.h"
#include "link/ports/PortList.h"
#include "link/ports/Win32Dcb.h"

#include <mmsystem.h>
#include <setupapi.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tervu::link {

namespace win32 {

namespace {

BYTE ToNative(ParityKind parity)
{
    switch (parity) {
    case ParityKind::None: return NOPARITY;
    case ParityKind::Odd: return ODDPARITY;
    case ParityKind::Even: return EVENPARITY;
    case ParityKind::Mark: return MARKPARITY;
    case ParityKind::Space: return SPACEPARITY;
    }
    return NOPARITY;
}

ParityKind ParityFromNative(BYTE parity)
{
    switch (parity) {
    case ODDPARITY: return ParityKind::Odd;
    case EVENPARITY: return ParityKind::Even;
    case MARKPARITY: return ParityKind::Mark;
    case SPACEPARITY: return ParityKind::Space;
    default: return ParityKind::None;
    }
}

BYTE ToNative(StopBitsKind stopBits)
{
    switch (stopBits) {
    case StopBitsKind::One: return ONESTOPBIT;
    case StopBitsKind::OneAndHalf: return ONE5STOPBITS;
    case StopBitsKind::Two: return TWOSTOPBITS;
    }
    return ONESTOPBIT;
}

StopBitsKind StopBitsFromNative(BYTE stopBits)
{
    switch (stopBits) {
    case ONE5STOPBITS: return StopBitsKind::OneAndHalf;
    case TWOSTOPBITS: return StopBitsKind::Two;
    default: return StopBitsKind::One;
    }
}

// The flags word is the record's third 32-bit word: the bit fields from
// fBinary up, as the Windows ABI lays them out.
constexpr std::size_t FlagsOffset = offsetof(DCB, BaudRate) + sizeof(DWORD);
static_assert(sizeof(DCB) == 28 && offsetof(DCB, wReserved) == FlagsOffset + sizeof(DWORD));

} // namespace

std::string MessageText(std::wstring_view text, unsigned long code)
{
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.remove_suffix(1);
    std::string message;
    if (!text.empty()) {
        const int size = static_cast<int>(text.size());
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
        if (n > 0) {
            message.resize(static_cast<std::size_t>(n));
            ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, message.data(), n, nullptr, nullptr);
        }
    }
    const std::string number = "system error " + std::to_string(code);
    return message.empty() ? number : message + ", " + number;
}

std::string SystemMessage(unsigned long code)
{
    // Wide: the ANSI text of a German system (code page 1252) would show
    // as something else on its console (850) and in the window (UTF-8).
    wchar_t text[512] = {};
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                          static_cast<DWORD>(code), 0, text, static_cast<DWORD>(std::size(text)),
                                          nullptr);
    return MessageText(std::wstring_view(text, length), code);
}

std::string WithoutPortName(const std::string& settings)
{
    const std::size_t colon = settings.find(':');
    return colon == std::string::npos ? settings : settings.substr(colon + 1);
}

void ToNative(const Dcb& ours, DCB& native)
{
    native.DCBlength = sizeof(DCB);
    native.BaudRate = ours.BaudRate;
    native.Parity = ToNative(ours.Parity);
    native.ByteSize = ours.ByteSize;
    native.StopBits = ToNative(ours.StopBits);
    std::memcpy(reinterpret_cast<unsigned char*>(&native) + FlagsOffset, &ours.Flags, sizeof ours.Flags);
}

Dcb FromNative(const DCB& native)
{
    Dcb ours;
    ours.BaudRate = native.BaudRate;
    ours.Parity = ParityFromNative(native.Parity);
    ours.ByteSize = native.ByteSize;
    ours.StopBits = StopBitsFromNative(native.StopBits);
    std::memcpy(&ours.Flags, reinterpret_cast<const unsigned char*>(&native) + FlagsOffset, sizeof ours.Flags);
    return ours;
}

} // namespace win32

using win32::SystemMessage;

namespace {

HANDLE PortOf(Handle h)
{
    // Kernel handles carry 32 significant bits and are sign-extended.
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(h));
}

// What a record holds before GetCommState fills it, or when it cannot:
// SetCommState refuses equal XON and XOFF characters, so they get their
// usual values.
DCB EmptyRecord()
{
    DCB record{};
    record.DCBlength = sizeof(DCB);
    record.XonChar = 0x11;
    record.XoffChar = 0x13;
    record.XonLim = 2048;
    record.XoffLim = 512;
    return record;
}

// The DTR and RTS control fields of the flags word.
constexpr std::uint32_t LineControlBits = (3u << 4) | (3u << 12);

// port: the name the device stands for ("COM2").
std::string DescribeOpenFailure(const std::string& port, const std::string& device, DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        // USB adapters come as COM5 and up: the port to open them by is
        // mapped by hand.
        return device + ": no such device (" + SystemMessage(code) + "; to use another device: " + RemapAdvice(port)
            + ")";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        // Windows answers "access denied" both for a port in use and for one
        // we may not open.
        return device + ": busy (in use by another program) or access not permitted (" + SystemMessage(code)
            + "; close it there or choose another port)";
    default:
        return device + ": cannot be opened (" + SystemMessage(code) + ")";
    }
}

// The driver service of the present port device whose PortName is
// portName, through SetupAPI (empty when there is none), and the FTDI
// driver's LatencyTimer from the same Device Parameters key.
struct PortDevice {
    std::string Service;
    std::optional<int> LatencyMs;
};

PortDevice PortService(const std::string& portName)
{
    // GUID_DEVCLASS_PORTS, the class of COM and LPT ports.
    static const GUID portsClass{0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    const HDEVINFO set = ::SetupDiGetClassDevsA(&portsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return {};
    std::string service;
    std::optional<int> latency;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; service.empty() && ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        const HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        char name[64] = {};
        DWORD length = sizeof name - 1;
        DWORD type = 0;
        const bool named = ::RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &length)
                == ERROR_SUCCESS
            && type == REG_SZ;
        DWORD timer = 0;
        DWORD timerLength = sizeof timer;
        DWORD timerType = 0;
        const bool timed = ::RegQueryValueExA(key, "LatencyTimer", nullptr, &timerType, reinterpret_cast<BYTE*>(&timer),
                                              &timerLength)
                == ERROR_SUCCESS
            && timerType == REG_DWORD;
        ::RegCloseKey(key);
        if (!named || _stricmp(name, portName.c_str()) != 0)
            continue;
        if (timed)
            latency = static_cast<int>(timer);
        char text[256] = {};
        if (::SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_SERVICE, nullptr, reinterpret_cast<BYTE*>(text),
                                                sizeof text - 1, nullptr))
            service = text;
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return {service, latency};
}

} // namespace

struct Win32Platform::Native {
    DCB Record = EmptyRecord();
};

// The link's view of a port whose driver's status may be older than the
// lines. No Windows driver here says how many changes it took: the settle
// and its confirmation are all there is.
class Win32Platform::PortCache final : public CachedStatus {
public:
    PortCache(Win32Platform& owner, std::string portName, std::string device, Handle h, StatusTiming timing)
        : owner_(owner), portName_(std::move(portName)), device_(std::move(device)), h_(h), timing_(timing)
    {
    }

    StatusTiming Timing() const override { return timing_; }
    void SetTiming(const StatusTiming& timing) override
    {
        timing_ = timing;
        owner_.table_.LearnTiming(portName_, timing);
    }
    std::optional<std::uint32_t> CtsChanges() override { return std::nullopt; }
    std::optional<bool> Cts() override
    {
        DWORD word = 0;
        if (::GetCommModemStatus(PortOf(h_), &word) == 0)
            return std::nullopt;
        return (word & MS_CTS_ON) != 0;
    }
    void Refuse(const std::string& why) override { owner_.lastError_ = device_ + ": " + why; }
    void Suspect(const std::string& quirk) override { owner_.table_.LearnQuirk(portName_, quirk); }

private:
    Win32Platform& owner_;
    std::string portName_;
    std::string device_;
    Handle h_;
    StatusTiming timing_;
};

namespace {

// Windows 11 lets the timer resolution of a process whose windows are all
// hidden or minimised fall back to 15.6 ms unless it asks otherwise; the
// recorder has no window at all. Refused before Windows 11 (nothing to do).
void KeepTimerResolution()
{
    PROCESS_POWER_THROTTLING_STATE state{};
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    state.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
    state.StateMask = 0; // honoured, not ignored
    ::SetProcessInformation(::GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
}

} // namespace

Win32Platform::Win32Platform(PortTable& table)
    : TablePlatform(table)
    , fineTimer_(::timeBeginPeriod(1) == TIMERR_NOERROR)
    , native_(std::make_unique<Native>())
{
    KeepTimerResolution();
}

Win32Platform::~Win32Platform()
{
    while (!open_.empty())
        CloseHandle(open_.begin()->first);
    if (fineTimer_)
        ::timeEndPeriod(1);
}

const std::string* Win32Platform::Find(Handle h) const
{
    const auto it = open_.find(h);
    return it != open_.end() ? &it->second.Device : nullptr;
}

bool Win32Platform::Failed(const std::string& device, const char* what)
{
    lastError_ = device + ": " + what + " (" + SystemMessage(::GetLastError()) + ")";
    return false;
}

PortAdapter Win32PortAdapter(const PortTable& table, const std::string& portName)
{
    const PortTable::Row row = table.For(portName);
    const AdapterChoice& choice = row.Adapter;
    std::string name = row.Device;
    AdapterInfo detected;
    if (choice.Auto) {
        if (name.starts_with("\\\\.\\"))
            name.erase(0, 4);
        const PortDevice device = PortService(name);
        // As the list of ports classifies it, under Wine too.
        detected = DetectWindowsPort(ReadSerialComm(), device.Service, name, ReadWinePorts().DeviceOf(name));
        detected.LatencyMs = device.LatencyMs;
    }
    PortAdapter adapter = ResolveAdapter(choice, detected, PortSystem::Windows);
    ApplyLearned(adapter, row.Learned);
    return adapter;
}

PortAdapter Win32Platform::Adapter(const std::string& portName) const
{
    return Win32PortAdapter(table_, portName);
}

std::string Win32Platform::Describe(const std::string& portName) const
{
    return DescribePort(portName, table_.DeviceFor(portName), Adapter(portName));
}

Handle Win32Platform::CreateFile(const std::string& device)
{
    const std::string name = table_.DeviceFor(device);
    // A refused adapter is not opened at all: its lines are of no use.
    const PortAdapter adapter = Adapter(device);
    if (!adapter.Opens) {
        lastError_ = name + ": " + RefusalReason(adapter);
        return -1;
    }
    const std::string path = name.starts_with("\\\\") ? name : "\\\\.\\" + name;
    const HANDLE port = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                      nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        lastError_ = DescribeOpenFailure(Upper(device), name, ::GetLastError());
        return -1;
    }
    const auto value = reinterpret_cast<std::intptr_t>(port);
    if (value <= 0 || value > std::numeric_limits<Handle>::max()) {
        ::CloseHandle(port);
        lastError_ = name + ": cannot be opened (handle out of range)";
        return -1;
    }
    const auto h = static_cast<Handle>(value);
    PortEntry entry{name, nullptr};
    if (adapter.SettleMs > 0)
        entry.Cache = std::make_unique<PortCache>(
            *this, Upper(device), name, h, StatusTiming{std::chrono::milliseconds(adapter.SettleMs), adapter.Raised});
    open_[h] = std::move(entry);
    native_->Record = EmptyRecord();
    lastError_.clear();
    return h;
}

void Win32Platform::ClearCommError(Handle h)
{
    const std::string* device = Find(h);
    if (device == nullptr)
        return;
    DWORD errors = 0;
    if (::ClearCommError(PortOf(h), &errors, nullptr) == 0)
        Failed(*device, "port errors not cleared");
}

bool Win32Platform::GetCommState(Handle h, Dcb& dcb)
{
    const std::string* device = Find(h);
    if (device == nullptr)
        return false;
    DCB record = EmptyRecord();
    if (::GetCommState(PortOf(h), &record) == 0)
        return Failed(*device, "line settings not readable");
    native_->Record = record;
    dcb = win32::FromNative(record);
    return true;
}

bool Win32Platform::BuildCommDcb(const std::string& settings, Dcb& dcb)
{
    DCB record = native_->Record;
    win32::ToNative(dcb, record);
    if (::BuildCommDCBA(win32::WithoutPortName(settings).c_str(), &record) == 0) {
        lastError_ = settings + ": not a settings string (" + SystemMessage(::GetLastError()) + ")";
        return false;
    }
    // BuildCommDCBA sets DTR and RTS control to "enable", which would raise
    // both lines before the break and feed the unpowered box through its
    // inputs: the record keeps what the caller's said.
    std::uint32_t flags = win32::FromNative(record).Flags;
    flags = (flags & ~LineControlBits) | (dcb.Flags & LineControlBits);
    Dcb built = win32::FromNative(record);
    built.Flags = flags;
    win32::ToNative(built, record);
    native_->Record = record;
    dcb = win32::FromNative(record);
    return true;
}

bool Win32Platform::SetCommState(Handle h, const Dcb& dcb)
{
    const std::string* device = Find(h);
    if (device == nullptr)
        return false;
    DCB record = native_->Record;
    win32::ToNative(dcb, record);
    if (::SetCommState(PortOf(h), &record) == 0)
        return Failed(*device, "line settings not accepted");
    return true;
}

bool Win32Platform::SetCommTimeouts(Handle h, const CommTimeouts& timeouts)
{
    const std::string* device = Find(h);
    if (device == nullptr)
        return false;
    COMMTIMEOUTS native{timeouts.ReadIntervalTimeout, timeouts.ReadTotalTimeoutMultiplier,
                        timeouts.ReadTotalTimeoutConstant, timeouts.WriteTotalTimeoutMultiplier,
                        timeouts.WriteTotalTimeoutConstant};
    if (::SetCommTimeouts(PortOf(h), &native) == 0)
        return Failed(*device, "timeouts not accepted");
    return true;
}

bool Win32Platform::SetCommBreak(Handle h)
{
    const std::string* device = Find(h);
    if (device == nullptr)
        return false;
    if (::SetCommBreak(PortOf(h)) == 0)
        return Failed(*device, "line request failed");
    return true;
}

bool Win32Platform::EscapeCommFunction(Handle h, EscapeFunction f)
{
    const std::string* device = Find(h);
    if (device == nullptr)
        return false;
    DWORD function = 0;
    switch (f) {
    case EscapeFunction::SetRts: function = SETRTS; break;
    case EscapeFunction::ClrRts: function = CLRRTS; break;
    case EscapeFunction::SetDtr: function = SETDTR; break;
    case EscapeFunction::ClrDtr: function = CLRDTR; break;
    }
    if (::EscapeCommFunction(PortOf(h), function) == 0)
        return Failed(*device, "line request failed");
    return true;
}

bool Win32Platform::GetCommModemStatus(Handle h, std::uint32_t& status)
{
    status = 0;
    const auto it = open_.find(h);
    if (it == open_.end())
        return false;
    // On a port whose status may be older, the link waits before the
    // samples it uses.
    DWORD word = 0;
    if (::GetCommModemStatus(PortOf(h), &word) == 0)
        return Failed(it->second.Device, "line request failed");
    status = static_cast<std::uint32_t>(word);
    return true;
}

bool Win32Platform::CloseHandle(Handle h)
{
    const auto it = open_.find(h);
    if (it == open_.end())
        return false;
    const std::string device = it->second.Device;
    open_.erase(it);
    // Not every driver ends the break when the port closes; the box must
    // lose its supply with the port.
    ::ClearCommBreak(PortOf(h));
    if (::CloseHandle(PortOf(h)) == 0)
        return Failed(device, "cannot be closed");
    return true;
}

CachedStatus* Win32Platform::Cached(Handle h)
{
    const auto it = open_.find(h);
    return it != open_.end() ? it->second.Cache.get() : nullptr;
}

std::uint32_t Win32Platform::TimeGetTime()
{
    return static_cast<std::uint32_t>(::timeGetTime());
}

std::int64_t Win32Platform::QueryPerformanceFrequency()
{
    LARGE_INTEGER frequency{};
    ::QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

std::int64_t Win32Platform::QueryPerformanceCounter()
{
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

} // namespace tervu::link
