// SPDX-License-Identifier: GPL-3.0-or-later
// Stop requests: signals on POSIX; console events on Windows (built by the
// cross build and run under Wine).
#include "headless/StopRequest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#ifdef _WIN32
#  include "link/Tervuhard.h"
#  include "link/simulated/SimulatedBox.h"

#  include <windows.h>
#  undef CreateFile // the platform's own name, not the Win32 macro

#  include <cstdio>
#  include <future>
#else
#  include <cerrno>
#  include <csignal>
#  include <dlfcn.h>
#  include <memory>
#  include <poll.h>
#  include <sys/ioctl.h>
#  include <pthread.h>
#  include <unistd.h>
#endif

namespace tervu::headless {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool WaitFor(const std::function<bool()>& done, Clock::duration deadline = 30s)
{
    const auto end = Clock::now() + deadline;
    while (!done() && Clock::now() < end)
        std::this_thread::sleep_for(5ms);
    return done();
}

#ifndef _WIN32

TEST(StopRequestTest, SignalRequestsAStopAndEndsWaits)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const StopRequest stop;
        EXPECT_FALSE(stop.Requested());

        // A call that blocks (an output nobody reads) returns with EINTR
        // instead of going on waiting.
        int fds[2] = {-1, -1};
        ASSERT_EQ(::pipe(fds), 0);
        std::atomic<int> readError{-1};
        std::thread reader([&] {
            char c = 0;
            readError = ::read(fds[0], &c, 1) < 0 ? errno : 0;
        });
        // Sent until it lands inside the read, however late that starts.
        const bool interrupted = WaitFor([&] {
            ::pthread_kill(reader.native_handle(), signal);
            return readError != -1;
        });
        if (!interrupted)
            (void)!::write(fds[1], "x", 1);
        reader.join();
        ::close(fds[0]);
        ::close(fds[1]);
        EXPECT_EQ(readError, EINTR);

        EXPECT_TRUE(stop.Requested());
        EXPECT_TRUE(stop.Flag()->load()) << "the link's flag";
        pollfd wake{stop.WakeFd(), POLLIN, 0};
        EXPECT_EQ(::poll(&wake, 1, 0), 1);
        const auto until = Clock::now() + 30s;
        stop.SleepUntil(until);
        EXPECT_LT(Clock::now(), until);
    }
}

TEST(StopRequestTest, IgnoredSignalStaysIgnoredAndOldHandlersComeBack)
{
    // A background job ignores SIGINT; nohup ignores SIGHUP.
    for (const int ignored : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(ignored);
        const int other = SIGTERM;
        const auto oldIgnored = std::signal(ignored, SIG_IGN);
        const auto oldOther = std::signal(other, SIG_DFL);
        {
            const StopRequest stop;
            std::raise(ignored);
            EXPECT_FALSE(stop.Requested());
        }
        struct sigaction action {};
        sigaction(ignored, nullptr, &action);
        EXPECT_EQ(action.sa_handler, SIG_IGN);
        sigaction(other, nullptr, &action);
        EXPECT_EQ(action.sa_handler, SIG_DFL); // no stop came: put back
        std::signal(ignored, oldIgnored);
        std::signal(other, oldOther);
    }
}

// A handler on another thread that took the wake pipe's write end just
// before the request ended: its byte must not land in whatever file gets
// that descriptor's number next. The interposed write below holds the
// handler there long enough for the end to run past it.
std::atomic<bool> holdHandlerWrite{false};
std::atomic<bool> handlerInWrite{false};

} // namespace
} // namespace tervu::headless

extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    using WriteFunction = ssize_t (*)(int, const void*, size_t);
    static const auto real = reinterpret_cast<WriteFunction>(::dlsym(RTLD_NEXT, "write"));
    if (tervu::headless::holdHandlerWrite.exchange(false)) {
        tervu::headless::handlerInWrite = true;
        // A sleep in the test's stand-in for the system call, not in the product.
        ::usleep(300'000);
    }
    return real(fd, data, size);
}

namespace tervu::headless {
namespace {

TEST(StopRequestTest, AHandlerStillWritingDelaysTheEndOfTheRequest)
{
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // Only the thread below takes the signal.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old), 0);
    std::atomic<bool> done{false};
    std::thread handlerThread([&] {
        sigset_t unblock;
        sigemptyset(&unblock);
        sigaddset(&unblock, SIGTERM);
        ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
        while (!done)
            ::usleep(1000);
    });
    int reused[2] = {-1, -1};
    {
        auto stop = std::make_unique<StopRequest>();
        holdHandlerWrite = true;
        ::kill(::getpid(), SIGTERM);
        ASSERT_TRUE(WaitFor([] { return handlerInWrite.load(); }));
        stop.reset();
        // The numbers just given back, the write end's among them.
        ASSERT_EQ(::pipe(reused), 0);
    }
    done = true;
    handlerThread.join();
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    int queued = -1;
    ASSERT_EQ(::ioctl(reused[0], FIONREAD, &queued), 0);
    EXPECT_EQ(queued, 0) << "the handler wrote into a descriptor that was no longer the pipe's";
    ::close(reused[0]);
    ::close(reused[1]);
    std::signal(SIGTERM, SIG_DFL);
}

#else

// The simulated box, watched from another thread: whether the port is open
// and TXD in break.
class WatchedPort : public link::SimulatedBox {
public:
    std::atomic<bool> Open{false};
    std::atomic<bool> BreakOn{false};

    link::Handle CreateFile(const std::string& device) override
    {
        const link::Handle h = SimulatedBox::CreateFile(device);
        Open = h > 0;
        return h;
    }
    bool SetCommBreak(link::Handle h) override
    {
        BreakOn = SimulatedBox::SetCommBreak(h);
        return BreakOn;
    }
    bool CloseHandle(link::Handle h) override
    {
        BreakOn = false;
        Open = false;
        return SimulatedBox::CloseHandle(h);
    }
};

// Stands last in the routines for the rest of the process: a Ctrl+Break
// that comes late does not end the tests.
BOOL WINAPI SwallowEvent(DWORD)
{
    return TRUE;
}

// What the run waits on and what the link looks at between its requests: a
// stop, whichever way it came, is both.
bool Stopped(const StopRequest& stop)
{
    return stop.Requested() && stop.Flag()->load();
}

TEST(StopRequestTest, CtrlCAndCtrlBreakRequestAStop)
{
    SetConsoleCtrlHandler(SwallowEvent, TRUE);
    {
        // Delivered by the console where the system does so (Wine here
        // refuses to generate it); otherwise the routine is called as
        // Windows calls it.
        const StopRequest stop;
        const bool generated = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0) != 0;
        const bool delivered = generated && WaitFor([&] { return Stopped(stop); }, 5s);
        std::printf("Ctrl+Break %s\n", delivered ? "delivered by GenerateConsoleCtrlEvent"
                                                 : "not delivered here: the routine is called directly");
        if (!delivered)
            std::thread([] { EXPECT_TRUE(StopConsoleRoutine(CTRL_BREAK_EVENT)); }).join();
        EXPECT_TRUE(Stopped(stop));
    }
    const StopRequest stop;
    EXPECT_FALSE(stop.Requested() || stop.Flag()->load());
    int handled = 0;
    std::thread([&] { handled = StopConsoleRoutine(CTRL_C_EVENT); }).join();
    EXPECT_TRUE(handled); // the process goes on and ends itself
    EXPECT_TRUE(Stopped(stop));
}

TEST(StopRequestTest, ClosingTheConsoleWaitsUntilThePortIsClosed)
{
    for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
        SCOPED_TRACE(event);
        WatchedPort port;
        Tervuhard::InstallPlatform(&port);
        ASSERT_GT(Tervuhard::OpenPort("COM1:1200,N,8,1"), 0);
        ASSERT_TRUE(port.BreakOn);

        StopRequest stop;
        std::atomic<bool> returned{false};
        bool openAtReturn = true;
        bool breakAtReturn = true;
        // Windows calls the routine on a thread of its own and ends the
        // process when it returns.
        std::thread console([&] {
            StopConsoleRoutine(event);
            openAtReturn = port.Open;
            breakAtReturn = port.BreakOn;
            returned = true;
        });
        // The run sees the request, finishes its sample, closes the port.
        ASSERT_TRUE(WaitFor([&] { return Stopped(stop); }));
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(returned);
        Tervuhard::ClosePort();
        stop.Finished();
        console.join();
        EXPECT_FALSE(openAtReturn);
        EXPECT_FALSE(breakAtReturn);
        Tervuhard::InstallPlatform(nullptr);
    }
}

// Whether this process can have windows at all: Wine without a display
// cannot (scripts/wine-test runs these tests once more under Xvfb).
bool WindowsPossible()
{
    const HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                       nullptr);
    if (probe != nullptr)
        DestroyWindow(probe);
    return probe != nullptr;
}

TEST(StopRequestTest, TheEndOfTheSessionReachesAProcessWithWindowsAndWaitsForThePort)
{
    if (!WindowsPossible())
        GTEST_SKIP() << "no window can be made here (no display)";
    // Windows sends these to the top-level windows of a process that has
    // loaded the window libraries, and no console event at all.
    for (const LPARAM why : {LPARAM{ENDSESSION_LOGOFF}, LPARAM{0}, LPARAM{ENDSESSION_CLOSEAPP}}) {
        SCOPED_TRACE(why);
        WatchedPort port;
        Tervuhard::InstallPlatform(&port);
        ASSERT_GT(Tervuhard::OpenPort("COM1:1200,N,8,1"), 0);

        StopRequest stop;
        const auto window = static_cast<HWND>(StopSessionWindow());
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(GetParent(window), nullptr) << "top-level";
        EXPECT_FALSE(IsWindowVisible(window));
        // Asked first: the session may end, and nothing stops yet, for
        // another program may call it off.
        EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, why), TRUE);
        EXPECT_EQ(SendMessageW(window, WM_ENDSESSION, FALSE, why), 0);
        EXPECT_FALSE(stop.Requested() || stop.Flag()->load()) << "an end called off is no stop";

        std::atomic<bool> returned{false};
        bool openAtReturn = true;
        bool breakAtReturn = true;
        std::thread session([&] {
            SendMessageW(window, WM_ENDSESSION, TRUE, why);
            openAtReturn = port.Open;
            breakAtReturn = port.BreakOn;
            returned = true;
        });
        ASSERT_TRUE(WaitFor([&] { return Stopped(stop); }));
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(returned) << "answered before the port was closed";
        Tervuhard::ClosePort();
        stop.Finished();
        session.join();
        EXPECT_FALSE(openAtReturn);
        EXPECT_FALSE(breakAtReturn);
        Tervuhard::InstallPlatform(nullptr);
    }
    EXPECT_EQ(StopSessionWindow(), nullptr) << "gone with the request";
}

TEST(StopRequestTest, TheEndOfTheSessionIsAnsweredAfterTheBoundWhenTheRunNeverFinishes)
{
    if (!WindowsPossible())
        GTEST_SKIP() << "no window can be made here (no display)";
    const StopRequest stop(100ms);
    const auto window = static_cast<HWND>(StopSessionWindow());
    auto answered = std::async(std::launch::async, [window] { return SendMessageW(window, WM_ENDSESSION, TRUE, 0); });
    ASSERT_EQ(answered.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(answered.get(), 0);
    EXPECT_TRUE(Stopped(stop));
}

TEST(StopRequestTest, ClosingTheConsoleWaitsNoLongerThanItsBound)
{
    // A run that never finishes: Windows would end the process anyway.
    const StopRequest stop(100ms);
    auto routine = std::async(std::launch::async, [] { return StopConsoleRoutine(CTRL_CLOSE_EVENT); });
    ASSERT_EQ(routine.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(routine.get());
    EXPECT_TRUE(Stopped(stop));
}

#endif

} // namespace
} // namespace tervu::headless
