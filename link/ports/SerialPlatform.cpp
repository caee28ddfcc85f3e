// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/SerialPlatform.h"

#include "link/CommSettings.h"
#include "link/SteadyClocks.h"
#include "link/TextCase.h"
#include "link/ports/DeviceClass.h"
#include "link/ports/OpenFailure.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#ifdef __linux__
#  include <linux/serial.h>
#endif
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tervu::link {

namespace {

struct BaudRow {
    std::uint32_t Rate;
    speed_t Speed;
};

// The rates a termios speed can name; others are refused.
constexpr BaudRow BaudRates[] = {
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300}, {600, B600},
    {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

std::optional<speed_t> SpeedFor(std::uint32_t rate)
{
    for (const BaudRow& row : BaudRates)
        if (row.Rate == rate)
            return row.Speed;
    return std::nullopt;
}

// The line settings in a termios record, raw and without flow control: the
// modem lines belong to the converter. Nullopt for what termios cannot say.
std::optional<termios> WithSettings(termios tio, const Dcb& dcb)
{
    const std::optional<speed_t> speed = SpeedFor(dcb.BaudRate);
    if (!speed || dcb.ByteSize < 5 || dcb.ByteSize > 8)
        return std::nullopt;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL;
#ifdef CRTSCTS
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    static constexpr tcflag_t Sizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | Sizes[dcb.ByteSize - 5];
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
#ifdef CMSPAR
    tio.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    switch (dcb.Parity) {
    case ParityKind::None: break;
    case ParityKind::Even: tio.c_cflag |= PARENB; break;
    case ParityKind::Odd: tio.c_cflag |= PARENB | PARODD; break;
#ifdef CMSPAR
    case ParityKind::Mark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case ParityKind::Space: tio.c_cflag |= PARENB | CMSPAR; break;
#endif
    default: return std::nullopt;
    }
    switch (dcb.StopBits) {
    case StopBitsKind::One: tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB); break;
    case StopBitsKind::Two: tio.c_cflag |= CSTOPB; break;
    default: return std::nullopt; // one and a half: no termios flag for it
    }
    ::cfsetispeed(&tio, *speed);
    ::cfsetospeed(&tio, *speed);
    return tio;
}

// What an errno of stat() or open() on the device means to the user.
OpenProblem ProblemOf(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:  // a device node with no hardware behind it
    case ENODEV:
        return OpenProblem::Missing;
    case EACCES:
    case EPERM:
        return OpenProblem::NoRights;
    case EBUSY: // exclusive use (TIOCEXCL) by another program
        return OpenProblem::Busy;
    default:
        return OpenProblem::Other;
    }
}

// The group that may write to the device, unless that is root's own.
std::string WritingGroup(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IWGRP) == 0 || st.st_gid == 0)
        return {};
    std::vector<char> buffer(16384);
    group entry {};
    group* found = nullptr;
    if (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return {};
    return found->gr_name;
}

std::string UserName()
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return {};
    return found->pw_name;
}

} // namespace

// The link's view of a caching port. Counts come from TIOCGICOUNT where the
// driver answers it: WCH's own CH34x driver does (ch341_get_icount); the
// kernel's ch341 and pl2303 count CTS changes in ch341_update_status and
// pl2303_update_line_status, but only for TIOCMIWAIT: neither sets
// get_icount, so usb-serial's serial_get_icount answers ENOTTY. Whether a
// port answers is found out at its open.
class SerialPlatform::PortCache final : public CachedStatus {
public:
    PortCache(SerialPlatform& owner, std::string portName, std::string device, int fd, StatusTiming timing)
        : owner_(owner)
        , portName_(std::move(portName))
        , device_(std::move(device))
        , fd_(fd)
        , timing_(timing)
        , counted_(Count().has_value())
    {
    }

    StatusTiming Timing() const override { return timing_; }
    void SetTiming(const StatusTiming& timing) override
    {
        timing_ = timing;
        owner_.table_.LearnTiming(portName_, timing);
    }
    std::optional<std::uint32_t> CtsChanges() override { return counted_ ? Count() : std::nullopt; }
    std::optional<bool> Cts() override
    {
        int bits = 0;
        if (::ioctl(fd_, TIOCMGET, &bits) != 0)
            return std::nullopt;
        return (bits & TIOCM_CTS) != 0;
    }
    void Refuse(const std::string& why) override
    {
        owner_.lastError_ = device_ + ": " + why;
    }
    void Suspect(const std::string& quirk) override { owner_.table_.LearnQuirk(portName_, quirk); }

private:
    std::optional<std::uint32_t> Count() const
    {
#ifdef TIOCGICOUNT
        serial_icounter_struct counts{};
        if (::ioctl(fd_, TIOCGICOUNT, &counts) == 0)
            return static_cast<std::uint32_t>(counts.cts);
#endif
        return std::nullopt;
    }

    SerialPlatform& owner_;
    std::string portName_;
    std::string device_;
    int fd_;
    StatusTiming timing_;
    bool counted_;
};

PortAdapter LinuxPortAdapter(const PortTable& table, const std::filesystem::path& sysRoot, const std::string& portName)
{
    const PortTable::Row row = table.For(portName);
    // Read also for a kind named by hand: its line says where they differ.
    const AdapterInfo detected = DetectLinuxAdapter(sysRoot, row.Device);
    PortAdapter adapter = ResolveAdapter(row.Adapter, detected, PortSystem::Linux);
    ApplyLearned(adapter, row.Learned);
    return adapter;
}

SerialPlatform::SerialPlatform(PortTable& table, std::filesystem::path sysRoot, std::filesystem::path lockDirectory)
    : TablePlatform(table)
    , sysRoot_(std::move(sysRoot))
    , lockDirectory_(std::move(lockDirectory))
{
}

PortAdapter SerialPlatform::Adapter(const std::string& portName) const
{
    return LinuxPortAdapter(table_, sysRoot_, portName);
}

std::string SerialPlatform::Describe(const std::string& portName) const
{
    return DescribePort(portName, table_.DeviceFor(portName), Adapter(portName));
}

SerialPlatform::~SerialPlatform()
{
    for (auto& [h, entry] : open_)
        Close(entry);
}

SerialPlatform::PortEntry* SerialPlatform::Find(Handle h)
{
    const auto it = open_.find(h);
    return it != open_.end() && it->second.Fd >= 0 ? &it->second : nullptr;
}

bool SerialPlatform::Open(const std::string& portName, const std::string& path, PortEntry& entry)
{
    const auto fail = [&](OpenProblem problem, std::string detail = {}) {
        OpenFailure failure{problem, portName, path, {}, {}, std::move(detail)};
        if (problem == OpenProblem::NoRights) {
            failure.Group = WritingGroup(path);
            failure.User = UserName();
        }
        lastError_ = DescribeOpenFailure(failure);
        return false;
    };
    // Dropped before anything is set on it: nothing of ours to undo.
    const auto drop = [&](int fd) {
        ::close(fd);
        entry.Lock.Release();
    };
    // What the path is, before anything opens it.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail(ProblemOf(errno), std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return fail(OpenProblem::NotSerial, "a directory");
    if (S_ISREG(st.st_mode))
        return fail(OpenProblem::NotSerial, "a plain file");
    if (!S_ISCHR(st.st_mode))
        return fail(OpenProblem::NotSerial, "no device");
    if (!MayBeSerialDevice(st.st_rdev, sysRoot_))
        return fail(OpenProblem::NotSerial, "a device that is no terminal");
    if (IsSystemConsole(st.st_rdev, sysRoot_))
        return fail(OpenProblem::Console);
    // Without a lock directory the open goes on: the lock on the device's
    // own descriptor below still refuses a second run, if only after its open.
    if (entry.Lock.Take(lockDirectory_, st.st_rdev, path) == LockOutcome::Busy)
        return fail(OpenProblem::Busy, entry.Lock.Holder());

    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        entry.Lock.Release();
        const OpenProblem problem = ProblemOf(error);
        return fail(problem, problem == OpenProblem::Busy ? DeviceHolders(st.st_rdev) : std::strerror(error));
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_rdev != st.st_rdev) {
        drop(fd);
        return fail(OpenProblem::Other, "another device took its name while it was opened");
    }
    if (::isatty(fd) == 0) {
        drop(fd);
        return fail(OpenProblem::NotSerial, "a device that is no terminal");
    }
#ifdef TIOCGEXCL
    // Held for exclusive use by somebody whom root's open got past: theirs
    // to keep, so not ours to clear at the close. Unless a run of this
    // program that died left it, while another opener kept the tty.
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0 && !entry.Lock.LeftExclusive()) {
        drop(fd);
        return fail(OpenProblem::Busy, DeviceHolders(st.st_rdev));
    }
#endif
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        drop(fd);
        return fail(OpenProblem::Busy, DeviceHolders(st.st_rdev));
    }
    entry.Fd = fd;
    // TIOCEXCL does not bind root, which the lock above does. Noted first:
    // a note without the flag misleads nobody.
    entry.Lock.NoteExclusive();
    entry.Exclusive = ::ioctl(fd, TIOCEXCL) == 0;
    const std::optional<termios> raw = ::tcgetattr(fd, &entry.Saved) == 0
        ? WithSettings(entry.Saved, entry.Settings)
        : std::nullopt;
    if (!raw || ::tcsetattr(fd, TCSANOW, &*raw) != 0) {
        const int error = errno;
        Close(entry);
        return fail(OpenProblem::Other, std::strerror(error));
    }
    return true;
}

void SerialPlatform::Close(PortEntry& entry)
{
    if (entry.Fd < 0)
        return;
    ::tcsetattr(entry.Fd, TCSANOW, &entry.Saved);
    if (entry.Exclusive)
        ::ioctl(entry.Fd, TIOCNXCL);
    ::close(entry.Fd);
    entry.Fd = -1;
    entry.Lock.Release();
}

Handle SerialPlatform::CreateFile(const std::string& device)
{
    const std::string path = table_.DeviceFor(device);
    // A refused adapter is not opened at all: its lines are of no use.
    const PortAdapter adapter = Adapter(device);
    if (!adapter.Opens) {
        lastError_ = path + ": " + RefusalReason(adapter);
        return -1;
    }
    PortEntry entry;
    entry.Device = path;
    // What a freshly opened port is set to until the link says otherwise.
    entry.Settings = Dcb{9600, ParityKind::None, 8, StopBitsKind::One, 1};
    if (!Open(Upper(device), path, entry))
        return -1;
    while (open_.contains(nextHandle_) || nextHandle_ <= 0)
        nextHandle_ = nextHandle_ < std::numeric_limits<Handle>::max() ? nextHandle_ + 1 : 1;
    const Handle h = nextHandle_++;
    if (adapter.SettleMs > 0)
        entry.Cache = std::make_unique<PortCache>(
            *this, Upper(device), path, entry.Fd,
            StatusTiming{std::chrono::milliseconds(adapter.SettleMs), adapter.Raised});
    open_.emplace(h, std::move(entry));
    lastError_.clear();
    return h;
}

// Nothing is ever received, so there are no errors to clear.
void SerialPlatform::ClearCommError(Handle)
{
}

bool SerialPlatform::GetCommState(Handle h, Dcb& dcb)
{
    PortEntry* entry = Find(h);
    if (entry == nullptr)
        return false;
    dcb = entry->Settings;
    return true;
}

bool SerialPlatform::BuildCommDcb(const std::string& settings, Dcb& dcb)
{
    return ParseCommSettings(settings, dcb);
}

bool SerialPlatform::SetCommState(Handle h, const Dcb& dcb)
{
    PortEntry* entry = Find(h);
    if (entry == nullptr)
        return false;
    termios current {};
    if (::tcgetattr(entry->Fd, &current) != 0) {
        lastError_ = entry->Device + ": line settings not accepted (" + std::strerror(errno) + ")";
        return false;
    }
    const std::optional<termios> wanted = WithSettings(current, dcb);
    if (!wanted) {
        lastError_ = entry->Device + ": line settings not accepted (out of range)";
        return false;
    }
    if (::tcsetattr(entry->Fd, TCSANOW, &*wanted) != 0) {
        lastError_ = entry->Device + ": line settings not accepted (" + std::strerror(errno) + ")";
        return false;
    }
    const std::uint32_t flags = entry->Settings.Flags;
    entry->Settings = dcb;
    entry->Settings.Flags = flags;
    if (!ApplyLineControl(*entry, dcb.Flags))
        return false;
    entry->Settings.Flags = dcb.Flags;
    return true;
}

// The driver raised DTR and RTS when the port opened; "disable" takes them
// down before the box gets its supply, in one request for both.
bool SerialPlatform::ApplyLineControl(PortEntry& entry, std::uint32_t flags)
{
    const auto bitsFor = [flags](LineControl control) {
        return (DtrControl(flags) == control ? TIOCM_DTR : 0) | (RtsControl(flags) == control ? TIOCM_RTS : 0);
    };
    for (const auto& [control, request] : {std::pair{LineControl::Disable, TIOCMBIC},
                                           std::pair{LineControl::Enable, TIOCMBIS}}) {
        int bits = bitsFor(control);
        if (bits != 0 && ::ioctl(entry.Fd, request, &bits) != 0) {
            lastError_ = entry.Device + ": line settings not accepted (cannot switch DTR and RTS: "
                + std::strerror(errno) + ")";
            return false;
        }
    }
    return true;
}

bool SerialPlatform::LineAnswered(Handle h, bool answered)
{
    if (answered)
        return true;
    const int error = errno;
    const auto it = open_.find(h);
    if (it != open_.end()) {
        const bool open = it->second.Fd >= 0;
        lastError_ = it->second.Device + ": line request failed ("
            + (open ? std::string(std::strerror(error)) : std::string("port closed")) + ")";
    }
    return false;
}

// Nothing is ever read or written through the port, so timeouts would have
// no effect: accepted as they are.
bool SerialPlatform::SetCommTimeouts(Handle h, const CommTimeouts&)
{
    return Find(h) != nullptr;
}

// The line calls below go straight to the driver, one system call each.

bool SerialPlatform::SetCommBreak(Handle h)
{
    PortEntry* entry = Find(h);
    if (entry == nullptr)
        return LineAnswered(h, false);
    return LineAnswered(h, ::ioctl(entry->Fd, TIOCSBRK) == 0);
}

bool SerialPlatform::EscapeCommFunction(Handle h, EscapeFunction f)
{
    PortEntry* entry = Find(h);
    if (entry == nullptr)
        return LineAnswered(h, false);
    int bits = 0;
    unsigned long request = 0;
    switch (f) {
    case EscapeFunction::SetRts: bits = TIOCM_RTS; request = TIOCMBIS; break;
    case EscapeFunction::ClrRts: bits = TIOCM_RTS; request = TIOCMBIC; break;
    case EscapeFunction::SetDtr: bits = TIOCM_DTR; request = TIOCMBIS; break;
    case EscapeFunction::ClrDtr: bits = TIOCM_DTR; request = TIOCMBIC; break;
    }
    return LineAnswered(h, ::ioctl(entry->Fd, request, &bits) == 0);
}

bool SerialPlatform::GetCommModemStatus(Handle h, std::uint32_t& status)
{
    status = 0;
    PortEntry* entry = Find(h);
    if (entry == nullptr)
        return LineAnswered(h, false);
    // On a caching port the link waits before the samples it uses.
    int bits = 0;
    if (::ioctl(entry->Fd, TIOCMGET, &bits) != 0)
        return LineAnswered(h, false);
    if ((bits & TIOCM_CTS) != 0)
        status |= MsCtsOn;
    if ((bits & TIOCM_DSR) != 0)
        status |= 0x0020; // MS_DSR_ON
    if ((bits & TIOCM_RNG) != 0)
        status |= 0x0040; // MS_RING_ON
    if ((bits & TIOCM_CAR) != 0)
        status |= 0x0080; // MS_RLSD_ON
    return true;
}

bool SerialPlatform::CloseHandle(Handle h)
{
    const auto it = open_.find(h);
    if (it == open_.end())
        return false;
    PortEntry& entry = it->second;
    if (entry.Fd >= 0) {
        // Not every driver ends the break when the port closes; the box
        // must lose its supply with the port.
        ::ioctl(entry.Fd, TIOCCBRK);
        Close(entry);
    }
    open_.erase(it);
    return true;
}

CachedStatus* SerialPlatform::Cached(Handle h)
{
    PortEntry* entry = Find(h);
    return entry != nullptr ? entry->Cache.get() : nullptr;
}

} // namespace tervu::link
