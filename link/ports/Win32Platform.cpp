#include "link/ports/Win32Platform.h"

#include "link/ports/Win32Dcb.h"

#include <mmsystem.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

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

namespace {

HANDLE PortOf(Handle h)
{
    // Kernel handles carry 32 significant bits and are sign-extended.
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(h));
}

DCB EmptyRecord()
{
    DCB record{};
    record.DCBlength = sizeof(DCB);
    return record;
}

// The system's own wording of an error code.
std::string SystemMessage(DWORD code)
{
    char text[256] = {};
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                          code, 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'
                                || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (message.empty())
        return "system error " + std::to_string(code);
    return message + ", system error " + std::to_string(code);
}

std::string DescribeOpenFailure(const std::string& device, DWORD code)
{
    std::string reason;
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        reason = "no such device";
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        // Windows answers "access denied" both for a port in use and for one
        // we may not open.
        reason = "busy (in use by another program) or access not permitted";
        break;
    default:
        reason = "cannot be opened";
        break;
    }
    return device + ": " + reason + " (" + SystemMessage(code) + ")";
}

} // namespace

struct Win32Platform::Native {
    DCB Record = EmptyRecord();
};

Win32Platform::Win32Platform(PortMap ports)
    : ports_(std::move(ports))
    , native_(std::make_unique<Native>())
{
}

Win32Platform::~Win32Platform()
{
    while (!open_.empty())
        CloseHandle(open_.begin()->first);
}

const std::string* Win32Platform::Find(Handle h) const
{
    const auto it = open_.find(h);
    return it != open_.end() ? &it->second : nullptr;
}

Handle Win32Platform::CreateFile(const std::string& device)
{
    const std::string name = ports_.DeviceFor(device);
    const std::string path = name.starts_with("\\\\") ? name : "\\\\.\\" + name;
    const HANDLE port = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                      nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        lastError_ = DescribeOpenFailure(name, ::GetLastError());
        return -1;
    }
    const auto value = reinterpret_cast<std::intptr_t>(port);
    if (value <= 0 || value > std::numeric_limits<Handle>::max()) {
        ::CloseHandle(port);
        lastError_ = name + ": cannot be opened (handle out of range)";
        return -1;
    }
    const auto h = static_cast<Handle>(value);
    open_[h] = name;
    native_->Record = EmptyRecord();
    lastError_.clear();
    return h;
}

void Win32Platform::ClearCommError(Handle h)
{
    if (Find(h) == nullptr)
        return;
    DWORD errors = 0;
    ::ClearCommError(PortOf(h), &errors, nullptr);
}

bool Win32Platform::GetCommState(Handle h, Dcb& dcb)
{
    if (Find(h) == nullptr)
        return false;
    DCB record = EmptyRecord();
    if (::GetCommState(PortOf(h), &record) == 0)
        return false;
    native_->Record = record;
    dcb = win32::FromNative(record);
    return true;
}

bool Win32Platform::BuildCommDcb(const std::string& settings, Dcb& dcb)
{
    DCB record = native_->Record;
    win32::ToNative(dcb, record);
    if (::BuildCommDCBA(settings.c_str(), &record) == 0)
        return false;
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
    if (::SetCommState(PortOf(h), &record) == 0) {
        lastError_ = *device + ": line settings not accepted (" + SystemMessage(::GetLastError()) + ")";
        return false;
    }
    return true;
}

bool Win32Platform::SetCommTimeouts(Handle h, const CommTimeouts& timeouts)
{
    if (Find(h) == nullptr)
        return false;
    COMMTIMEOUTS native{timeouts.ReadIntervalTimeout, timeouts.ReadTotalTimeoutMultiplier,
                        timeouts.ReadTotalTimeoutConstant, timeouts.WriteTotalTimeoutMultiplier,
                        timeouts.WriteTotalTimeoutConstant};
    return ::SetCommTimeouts(PortOf(h), &native) != 0;
}

bool Win32Platform::SetCommBreak(Handle h)
{
    return Find(h) != nullptr && ::SetCommBreak(PortOf(h)) != 0;
}

bool Win32Platform::EscapeCommFunction(Handle h, EscapeFunction f)
{
    if (Find(h) == nullptr)
        return false;
    DWORD function = 0;
    switch (f) {
    case EscapeFunction::SetRts: function = SETRTS; break;
    case EscapeFunction::ClrRts: function = CLRRTS; break;
    case EscapeFunction::SetDtr: function = SETDTR; break;
    case EscapeFunction::ClrDtr: function = CLRDTR; break;
    }
    return ::EscapeCommFunction(PortOf(h), function) != 0;
}

bool Win32Platform::GetCommModemStatus(Handle h, std::uint32_t& status)
{
    status = 0;
    if (Find(h) == nullptr)
        return false;
    DWORD word = 0;
    if (::GetCommModemStatus(PortOf(h), &word) == 0)
        return false;
    status = static_cast<std::uint32_t>(word);
    return true;
}

bool Win32Platform::CloseHandle(Handle h)
{
    if (open_.erase(h) == 0)
        return false;
    // Not every driver ends the break when the port closes; the box must
    // lose its supply with the port.
    ::ClearCommBreak(PortOf(h));
    return ::CloseHandle(PortOf(h)) != 0;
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
