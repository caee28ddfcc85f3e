// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into tervu12 so that the real serial platform can be driven on a
// pseudo-terminal. A pty has no modem lines, so the modem-line requests on a
// pty slave are answered by the simulated converter box; every other request,
// and every request on any other descriptor, goes to the real ioctl.
//
// Environment:
//   TERVU_SHIM_SIGNALS     signal list as for --simulate (default: the demo)
//   TERVU_SHIM_FAIL_AFTER  N: once N requests have been answered, every
//                          further one fails with EIO, as on an adapter that
//                          was pulled out
//   TERVU_SHIM_FAIL_FOR    N: only N requests fail after that point; then the
//                          adapter is back, its box unpowered until break
//                          goes on again (as after a fresh open)
//   TERVU_SHIM_DELAY_US    N: every answered request takes N microseconds,
//                          as on a USB adapter
//   TERVU_SHIM_STATUS_LAG_US
//                          N: a status read (TIOCMGET) answers CTS from a
//                          cache that takes each change N microseconds after
//                          it happened, as a driver does that answers from a
//                          cache the chip refreshes on its own (CH340,
//                          PL2303); line changes act at once
//   TERVU_SHIM_LATE_EVERY  N: every Nth CTS change reaches that cache
//   TERVU_SHIM_LATE_US     M microseconds after it happened instead; the
//                          changes behind it wait for it, as packets arrive
//                          in order
//   TERVU_SHIM_ICOUNT      "off": TIOCGICOUNT fails with ENOTTY, as on the
//                          kernel's ch341 and pl2303, which keep their count
//                          to themselves; else it answers the CTS changes
//                          the cache has taken, as ch341_update_status
//                          counts them
//   TERVU_SHIM_BREAK_ENDS_US
//                          N: a break ends by itself N microseconds after it
//                          began, as the break a CH34x without one is given
//                          by its driver (a NUL at 46 baud, about 0.2 s); the
//                          box loses its supply then
//   TERVU_SHIM_COUNT_FILE  at exit, the answered requests by name, one
//                          "NAME count" line each, failed ones included
//   TERVU_SHIM_LOG_FILE    every request in order, one line each as it is
//                          answered: "NAME BITS dtr=D rts=R" (BITS the lines
//                          named in the request's word, "-" for none or a
//                          request without one; D and R the levels after it;
//                          "failed" in their place for a failed request)
//   TERVU_SHIM_TTY_COUNT_FILE
//                          at exit, how often a pty slave was opened and
//                          asked for exclusive use or to end it: lines
//                          "OPEN n", "TIOCEXCL n", "TIOCNXCL n" (these
//                          requests go on to the real ioctl)
//
// One box per process, whichever pty slave the requests arrive on. The lines
// start raised, as the driver leaves them when a program opens the port.

#include "link/simulated/SimulatedBox.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <linux/serial.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

namespace {

using tervu::link::EscapeFunction;
using tervu::link::Handle;
using tervu::link::SignalSet;
using tervu::link::SimulatedBox;

struct ModemRequest {
    unsigned long Code;
    const char* Name;
};

// The order of the lines in the count file.
constexpr std::array<ModemRequest, 6> ModemRequests{{
    {TIOCMBIS, "TIOCMBIS"},
    {TIOCMBIC, "TIOCMBIC"},
    {TIOCMSET, "TIOCMSET"},
    {TIOCMGET, "TIOCMGET"},
    {TIOCSBRK, "TIOCSBRK"},
    {TIOCCBRK, "TIOCCBRK"},
}};

// Index into ModemRequests, or nullopt for a request that is not ours.
std::optional<std::size_t> ModemRequestIndex(unsigned long request)
{
    for (std::size_t i = 0; i < ModemRequests.size(); ++i) {
        if (ModemRequests[i].Code == request)
            return i;
    }
    return std::nullopt;
}

// Unix98 pty slaves (/dev/pts/N) have majors 136 to 143.
bool IsPtySlave(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned int major = ::major(st.st_rdev);
    return major >= 136 && major <= 143;
}

using IoctlFunction = int (*)(int, unsigned long, ...);

// What is counted of a pty slave's opens and exclusive use, in the order of
// the tty count file.
enum TtyEvent : std::size_t { TtyOpen, TtyExclusive, TtyNotExclusive, TtyEventCount };
constexpr std::array<const char*, TtyEventCount> TtyEventNames{"OPEN", "TIOCEXCL", "TIOCNXCL"};
std::array<std::atomic<std::uint64_t>, TtyEventCount> TtyCounts{};

// A descriptor the real open returned, counted when it is a pty slave.
int CountedOpen(int fd)
{
    if (fd >= 0) {
        const int error = errno;
        if (IsPtySlave(fd))
            ++TtyCounts[TtyOpen];
        errno = error;
    }
    return fd;
}

void WriteTtyCounts()
{
    const char* path = std::getenv("TERVU_SHIM_TTY_COUNT_FILE");
    if (path == nullptr || *path == '\0')
        return;
    std::FILE* file = std::fopen(path, "w");
    if (file == nullptr) {
        std::fprintf(stderr, "tervu_ptyshim: cannot write %s: %s\n", path, std::strerror(errno));
        return;
    }
    for (std::size_t i = 0; i < TtyEventCount; ++i)
        std::fprintf(file, "%s %llu\n", TtyEventNames[i], static_cast<unsigned long long>(TtyCounts[i].load()));
    std::fclose(file);
}

IoctlFunction RealIoctl()
{
    static const auto real = reinterpret_cast<IoctlFunction>(::dlsym(RTLD_NEXT, "ioctl"));
    return real;
}

// A configuration mistake must not pass for a test result.
[[noreturn]] void ConfigError(const std::string& message)
{
    std::fprintf(stderr, "tervu_ptyshim: %s\n", message.c_str());
    std::fflush(stderr);
    ::_exit(2);
}

struct ShimConfig {
    SignalSet Signals;
    std::optional<std::uint64_t> FailAfter;
    std::optional<std::uint64_t> FailFor; // none: for good
    std::uint64_t DelayUs = 0;
    std::uint64_t StatusLagUs = 0;
    std::uint64_t LateEvery = 0;
    std::uint64_t LateUs = 0;
    bool ICount = true;
    std::uint64_t BreakEndsUs = 0;
    std::string CountFile;
    std::string LogFile;
};

using ShimClock = std::chrono::steady_clock;

// A driver's cache of CTS: each change reaches it a lag after it happened,
// every lateEvery-th one a longer lag after, and none before the one ahead
// of it. Counts the changes it has taken, as ch341_update_status does.
class StatusCache {
public:
    StatusCache(std::chrono::microseconds lag, std::uint64_t lateEvery, std::chrono::microseconds late)
        : lag_(lag), lateEvery_(lateEvery), late_(late)
    {
    }

    void Note(ShimClock::time_point when, bool cts)
    {
        // The driver reads the status once when the port opens.
        if (!known_) {
            known_ = true;
            noted_ = cts;
            cached_ = cts;
            return;
        }
        if (cts == noted_)
            return;
        noted_ = cts;
        ++changes_;
        const bool late = lateEvery_ > 0 && changes_ % lateEvery_ == 0;
        ShimClock::time_point due = when + (late ? late_ : lag_);
        if (due < lastDue_)
            due = lastDue_;
        lastDue_ = due;
        if (count_ == Pending.size())
            Take(); // more in flight than a driver would ever hold: the oldest is in
        Pending[(first_ + count_) % Pending.size()] = {due, cts};
        ++count_;
    }

    bool Cts(ShimClock::time_point now)
    {
        Deliver(now);
        return cached_;
    }

    std::uint32_t Taken(ShimClock::time_point now)
    {
        Deliver(now);
        return taken_;
    }

private:
    struct Change {
        ShimClock::time_point Due;
        bool Cts = false;
    };

    void Deliver(ShimClock::time_point now)
    {
        while (count_ > 0 && Pending[first_].Due <= now)
            Take();
    }

    void Take()
    {
        cached_ = Pending[first_].Cts;
        ++taken_;
        first_ = (first_ + 1) % Pending.size();
        --count_;
    }

    std::array<Change, 4096> Pending{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    std::chrono::microseconds lag_;
    std::uint64_t lateEvery_;
    std::chrono::microseconds late_;
    bool known_ = false;
    bool noted_ = false;
    bool cached_ = false;
    std::uint64_t changes_ = 0;
    std::uint32_t taken_ = 0;
    ShimClock::time_point lastDue_{};
};

// Sleeps the whole time, signals or not.
void SleepMicroseconds(std::uint64_t us)
{
    timespec left{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

class Shim {
public:
    explicit Shim(ShimConfig config)
        : box_(config.Signals)
        , config_(std::move(config))
        , cache_(std::chrono::microseconds(config_.StatusLagUs), config_.LateEvery,
                 std::chrono::microseconds(config_.LateUs))
    {
        if (!config_.LogFile.empty()) {
            log_ = std::fopen(config_.LogFile.c_str(), "w");
            if (log_ == nullptr)
                ConfigError("TERVU_SHIM_LOG_FILE: cannot write " + config_.LogFile + ": " + std::strerror(errno));
            // A line at a time: a program that is killed (a session ended
            // under Wine) leaves every request it made.
            else
                std::setvbuf(log_, nullptr, _IOLBF, 0);
        }
    }

    int Answer(std::size_t index, void* arg)
    {
        const std::lock_guard lock(mutex_);
        ++counts_[index];
        if (Failing()) {
            Log(index, arg, false);
            ++failed_;
            if (box_.Plugged()) {
                box_.SetPlugged(false);
                handle_ = 0;
            }
            errno = EIO;
            return -1;
        }
        // Back after the failures: a new adapter, reached with a fresh handle.
        if (!box_.Plugged())
            box_.SetPlugged(true);
        ++answered_;
        const int result = Serve(ModemRequests[index].Code, static_cast<int*>(arg));
        const int error = errno;
        Log(index, arg, result == 0);
        if (config_.DelayUs > 0)
            SleepMicroseconds(config_.DelayUs);
        errno = error;
        return result;
    }

    // TIOCGICOUNT: the CTS changes the cache has taken.
    int Counters(void* arg)
    {
        const std::lock_guard lock(mutex_);
        if (!config_.ICount || arg == nullptr) {
            errno = config_.ICount ? EFAULT : ENOTTY;
            return -1;
        }
        if (!box_.Plugged() || Failing()) {
            errno = EIO;
            return -1;
        }
        EndBreakWhenDue();
        NoteCts();
        serial_icounter_struct counts{};
        counts.cts = static_cast<int>(cache_.Taken(ShimClock::now()));
        std::memcpy(arg, &counts, sizeof counts);
        return 0;
    }

    void WriteCounts()
    {
        const std::lock_guard lock(mutex_);
        if (log_ != nullptr)
            std::fflush(log_);
        if (config_.CountFile.empty())
            return;
        std::FILE* file = std::fopen(config_.CountFile.c_str(), "w");
        if (file == nullptr) {
            std::fprintf(stderr, "tervu_ptyshim: cannot write %s: %s\n", config_.CountFile.c_str(),
                         std::strerror(errno));
            return;
        }
        for (std::size_t i = 0; i < ModemRequests.size(); ++i)
            std::fprintf(file, "%s %llu\n", ModemRequests[i].Name,
                         static_cast<unsigned long long>(counts_[i]));
        std::fclose(file);
    }

private:
    // One line of the request log; a line's word is read before a status
    // read fills it.
    void Log(std::size_t index, void* arg, bool answered)
    {
        if (log_ == nullptr)
            return;
        const unsigned long code = ModemRequests[index].Code;
        std::string bits = "-";
        if ((code == TIOCMBIS || code == TIOCMBIC || code == TIOCMSET) && arg != nullptr) {
            const int word = *static_cast<const int*>(arg);
            if ((word & (TIOCM_DTR | TIOCM_RTS)) != 0)
                bits = std::string((word & TIOCM_DTR) != 0 ? "DTR" : "")
                    + ((word & TIOCM_DTR) != 0 && (word & TIOCM_RTS) != 0 ? "," : "")
                    + ((word & TIOCM_RTS) != 0 ? "RTS" : "");
        }
        if (answered)
            std::fprintf(log_, "%s %s dtr=%d rts=%d\n", ModemRequests[index].Name, bits.c_str(), dtr_ ? 1 : 0,
                         rts_ ? 1 : 0);
        else
            std::fprintf(log_, "%s %s failed\n", ModemRequests[index].Name, bits.c_str());
    }

    // What the box's CTS is now, into the cache the status reads look at.
    void NoteCts()
    {
        if (handle_ <= 0)
            return;
        std::uint32_t status = 0;
        box_.GetCommModemStatus(handle_, status);
        cache_.Note(ShimClock::now(), (status & tervu::link::MsCtsOn) != 0);
    }

    // The simulated break: TXD back at mark once the NUL has gone out.
    void EndBreakWhenDue()
    {
        if (!breakSince_ || ShimClock::now() - *breakSince_ < std::chrono::microseconds(config_.BreakEndsUs))
            return;
        breakSince_.reset();
        box_.CloseHandle(handle_);
        Reconnect();
        NoteCts();
    }

    bool Failing() const
    {
        return config_.FailAfter && answered_ >= *config_.FailAfter
            && (!config_.FailFor || failed_ < *config_.FailFor);
    }

    int Serve(unsigned long request, int* bits)
    {
        if (handle_ <= 0)
            Reconnect();
        EndBreakWhenDue();
        switch (request) {
        case TIOCMBIS:
        case TIOCMBIC:
        case TIOCMSET: {
            if (bits == nullptr)
                return Fail(EFAULT);
            const bool rtsBit = (*bits & TIOCM_RTS) != 0;
            const bool dtrBit = (*bits & TIOCM_DTR) != 0;
            bool rts = rtsBit;
            bool dtr = dtrBit;
            if (request == TIOCMBIS) {
                rts = rts_ || rtsBit;
                dtr = dtr_ || dtrBit;
            } else if (request == TIOCMBIC) {
                rts = rts_ && !rtsBit;
                dtr = dtr_ && !dtrBit;
            }
            // RTS before DTR: the data is set up before the clock moves.
            const bool rtsOk = SetRts(rts);
            const bool dtrOk = SetDtr(dtr);
            NoteCts();
            return rtsOk && dtrOk ? 0 : Fail(EIO);
        }
        case TIOCMGET: {
            if (bits == nullptr)
                return Fail(EFAULT);
            std::uint32_t status = 0;
            if (!box_.GetCommModemStatus(handle_, status))
                return Fail(EIO);
            const auto now = ShimClock::now();
            cache_.Note(now, (status & tervu::link::MsCtsOn) != 0);
            const bool cts = cache_.Cts(now);
            *bits = (rts_ ? TIOCM_RTS : 0) | (dtr_ ? TIOCM_DTR : 0) | (cts ? TIOCM_CTS : 0);
            return 0;
        }
        case TIOCSBRK: {
            const bool ok = box_.SetCommBreak(handle_);
            if (ok && config_.BreakEndsUs > 0)
                breakSince_ = ShimClock::now();
            NoteCts();
            return ok ? 0 : Fail(EIO);
        }
        case TIOCCBRK:
            breakSince_.reset();
            // The box has no way to end the break short of closing: it loses
            // its supply either way.
            box_.CloseHandle(handle_);
            Reconnect();
            NoteCts();
            return 0;
        default:
            return Fail(EINVAL);
        }
    }

    // A fresh handle on the box, with the lines as the host last set them.
    void Reconnect()
    {
        handle_ = box_.CreateFile("COM1");
        SetRts(rts_);
        SetDtr(dtr_);
    }

    bool SetRts(bool on)
    {
        rts_ = on;
        return box_.EscapeCommFunction(handle_, on ? EscapeFunction::SetRts : EscapeFunction::ClrRts);
    }

    bool SetDtr(bool on)
    {
        dtr_ = on;
        return box_.EscapeCommFunction(handle_, on ? EscapeFunction::SetDtr : EscapeFunction::ClrDtr);
    }

    static int Fail(int error)
    {
        errno = error;
        return -1;
    }

    std::mutex mutex_;
    SimulatedBox box_;
    ShimConfig config_;
    StatusCache cache_;
    std::optional<ShimClock::time_point> breakSince_;
    std::FILE* log_ = nullptr;
    Handle handle_ = 0;
    bool rts_ = true;
    bool dtr_ = true;
    std::array<std::uint64_t, ModemRequests.size()> counts_{};
    std::uint64_t answered_ = 0;
    std::uint64_t failed_ = 0;
};

// Made at load time and never destroyed: requests may still come from other
// libraries' clean-up after ours has run.
Shim* TheShim = nullptr;

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A whole number from the environment; nullopt when the variable is unset or empty.
std::optional<std::uint64_t> Count(const char* name)
{
    const std::string text = Env(name);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10)
            ConfigError(std::string(name) + ": \"" + text + "\" is not a whole number");
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

__attribute__((constructor)) void LoadShim()
{
    ShimConfig config;
    config.Signals = tervu::link::DefaultSignals();
    std::string error;
    if (!tervu::link::ParseSignalList(Env("TERVU_SHIM_SIGNALS"), config.Signals, error))
        ConfigError("TERVU_SHIM_SIGNALS: " + error);
    config.FailAfter = Count("TERVU_SHIM_FAIL_AFTER");
    config.FailFor = Count("TERVU_SHIM_FAIL_FOR");
    if (config.FailFor && !config.FailAfter)
        ConfigError("TERVU_SHIM_FAIL_FOR needs TERVU_SHIM_FAIL_AFTER");
    config.DelayUs = Count("TERVU_SHIM_DELAY_US").value_or(0);
    config.StatusLagUs = Count("TERVU_SHIM_STATUS_LAG_US").value_or(0);
    if (config.StatusLagUs > 60000000)
        ConfigError("TERVU_SHIM_STATUS_LAG_US: more than a minute");
    config.LateEvery = Count("TERVU_SHIM_LATE_EVERY").value_or(0);
    config.LateUs = Count("TERVU_SHIM_LATE_US").value_or(config.StatusLagUs);
    if (config.LateUs > 60000000)
        ConfigError("TERVU_SHIM_LATE_US: more than a minute");
    if (config.LateEvery > 0 && Env("TERVU_SHIM_LATE_US").empty())
        ConfigError("TERVU_SHIM_LATE_EVERY needs TERVU_SHIM_LATE_US");
    const std::string icount = Env("TERVU_SHIM_ICOUNT");
    if (!icount.empty() && icount != "on" && icount != "off")
        ConfigError("TERVU_SHIM_ICOUNT: \"" + icount + "\" is neither on nor off");
    config.ICount = icount != "off";
    config.BreakEndsUs = Count("TERVU_SHIM_BREAK_ENDS_US").value_or(0);
    config.CountFile = Env("TERVU_SHIM_COUNT_FILE");
    config.LogFile = Env("TERVU_SHIM_LOG_FILE");
    TheShim = new Shim(std::move(config));
}

__attribute__((destructor)) void UnloadShim()
{
    if (TheShim != nullptr)
        TheShim->WriteCounts();
    WriteTtyCounts();
}

// The mode argument is there only when the flags create a file.
mode_t ModeArgument(int flags, va_list args)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

template <typename Function>
Function Real(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);

    if (TheShim != nullptr) {
        if (const auto index = ModemRequestIndex(request); index && IsPtySlave(fd))
            return TheShim->Answer(*index, arg);
        if (request == TIOCGICOUNT && IsPtySlave(fd))
            return TheShim->Counters(arg);
    }
    if ((request == TIOCEXCL || request == TIOCNXCL) && IsPtySlave(fd))
        ++TtyCounts[request == TIOCEXCL ? TtyExclusive : TtyNotExclusive];
    const IoctlFunction real = RealIoctl();
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, request, arg);
}

// Every way a program may open a path, counted when it opens a pty slave.
using OpenFunction = int (*)(const char*, int, ...);
using OpenAtFunction = int (*)(int, const char*, int, ...);

#define TERVU_SHIM_OPEN(name)                                                                        \
    extern "C" __attribute__((visibility("default"))) int name(const char* path, int flags, ...)     \
    {                                                                                                \
        va_list args;                                                                                \
        va_start(args, flags);                                                                       \
        const mode_t mode = ModeArgument(flags, args);                                               \
        va_end(args);                                                                                \
        static const auto real = Real<OpenFunction>(#name);                                          \
        return CountedOpen(real(path, flags, mode));                                                 \
    }
#define TERVU_SHIM_OPENAT(name)                                                                      \
    extern "C" __attribute__((visibility("default"))) int name(int dir, const char* path, int flags, ...) \
    {                                                                                                \
        va_list args;                                                                                \
        va_start(args, flags);                                                                       \
        const mode_t mode = ModeArgument(flags, args);                                               \
        va_end(args);                                                                                \
        static const auto real = Real<OpenAtFunction>(#name);                                        \
        return CountedOpen(real(dir, path, flags, mode));                                            \
    }

TERVU_SHIM_OPEN(open)
TERVU_SHIM_OPEN(open64)
TERVU_SHIM_OPENAT(openat)
TERVU_SHIM_OPENAT(openat64)

// Fortified builds call these for an open without a mode.
extern "C" __attribute__((visibility("default"))) int __open_2(const char* path, int flags)
{
    static const auto real = Real<int (*)(const char*, int)>("__open_2");
    return CountedOpen(real(path, flags));
}
extern "C" __attribute__((visibility("default"))) int __open64_2(const char* path, int flags)
{
    static const auto real = Real<int (*)(const char*, int)>("__open64_2");
    return CountedOpen(real(path, flags));
}
