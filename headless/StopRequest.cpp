// SPDX-License-Identifier: GPL-3.0-or-later
#include "headless/StopRequest.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

#ifdef _WIN32
#  include <thread>

#  include <windows.h>
#else
#  include <cerrno>
#  include <csignal>
#  include <fcntl.h>
#  include <poll.h>
#  include <pthread.h>
#  include <sched.h>
#  include <unistd.h>
#endif

namespace tervu::headless {

#ifdef _WIN32

namespace {

// Both manual-reset and never closed: a console routine may still be
// waiting on one while the run that made them ends.
HANDLE requestedEvent = nullptr;
HANDLE finishedEvent = nullptr;
// The event's state as a flag, for the link to look at between requests.
std::atomic<bool> requestedFlag{false};
std::atomic<DWORD> closeWaitMs{static_cast<DWORD>(StopCloseWait.count())};

// Every way a stop comes raises both: the event ends the waits, the flag
// the conversion in hand.
void Raise()
{
    requestedFlag = true;
    SetEvent(requestedEvent);
}

// The process ends as soon as the caller returns: the port must be closed
// and the output written first.
void RequestAndWait()
{
    Raise();
    WaitForSingleObject(finishedEvent, closeWaitMs.load());
}

// Windows tells a process that has loaded the window libraries (Qt does)
// of a logoff or shutdown only through its top-level windows, never through
// the console routine: a hidden one of ours, on a thread of its own, hears it.
constexpr wchar_t SessionWindowClass[] = L"Tervu12SessionEnd";
HWND sessionWindow = nullptr;
std::thread sessionThread;

LRESULT CALLBACK SessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE; // the session may end; the stop comes when it does
    case WM_ENDSESSION:
        // FALSE: the end was called off.
        if (wParam != FALSE)
            RequestAndWait();
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

void OpenSessionWindow()
{
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    sessionThread = std::thread([ready] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = SessionWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = SessionWindowClass;
        RegisterClassW(&windowClass); // fails harmlessly once it is there
        // Top-level (no parent, not a message-only window) and never shown.
        sessionWindow = CreateWindowExW(0, SessionWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                        windowClass.hInstance, nullptr);
        SetEvent(ready);
        if (sessionWindow == nullptr)
            return;
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0)
            DispatchMessageW(&message);
    });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
}

void CloseSessionWindow()
{
    if (sessionWindow != nullptr)
        PostMessageW(sessionWindow, WM_CLOSE, 0, 0);
    if (sessionThread.joinable())
        sessionThread.join();
    sessionWindow = nullptr;
}

} // namespace

int __stdcall StopConsoleRoutine(unsigned long event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        Raise();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        RequestAndWait();
        return TRUE;
    default:
        return FALSE;
    }
}

void* StopSessionWindow()
{
    return sessionWindow;
}

StopRequest::StopRequest(std::chrono::milliseconds closeWait)
{
    if (requestedEvent == nullptr) {
        requestedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        finishedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ResetEvent(requestedEvent);
    ResetEvent(finishedEvent);
    requestedFlag = false;
    closeWaitMs = static_cast<DWORD>(closeWait.count());
    SetConsoleCtrlHandler(StopConsoleRoutine, TRUE);
    OpenSessionWindow();
}

StopRequest::~StopRequest()
{
    Finished();
    // A session end being answered returns now, its wait over.
    CloseSessionWindow();
    // After a stop the routine stays: a second Ctrl+C while the process
    // ends must not cut its end short.
    if (!Requested())
        SetConsoleCtrlHandler(StopConsoleRoutine, FALSE);
}

bool StopRequest::Requested() const
{
    return WaitForSingleObject(requestedEvent, 0) == WAIT_OBJECT_0;
}

void StopRequest::SleepUntil(std::chrono::steady_clock::time_point t) const
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - std::chrono::steady_clock::now());
    if (left.count() > 0)
        WaitForSingleObject(requestedEvent, static_cast<DWORD>(std::min<long long>(left.count(), INFINITE - 1)));
}

int StopRequest::WakeFd() const
{
    return -1;
}

const std::atomic<bool>* StopRequest::Flag() const
{
    return &requestedFlag;
}

void StopRequest::Finished()
{
    SetEvent(finishedEvent);
}

#else

namespace {

// Lock-free, so that the handler may set it.
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// The self-pipe: the handler writes a byte that is never read, so the read
// end stays readable from the first request on.
int wakeRead = -1;
std::atomic<int> wakeWrite{-1};
// Handlers between taking the write end and writing to it: a handler on
// another thread may still be there while the request ends, and a closed
// descriptor's number can be another file's by the time it writes.
std::atomic<int> handlersWriting{0};

// A terminal or an ssh session that closes sends SIGHUP: the run ends as
// cleanly as when asked to.
constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction oldActions[std::size(StopSignals)] {};

void OnStopSignal(int)
{
    const int savedErrno = errno;
    requested = true;
    handlersWriting.fetch_add(1);
    if (const int fd = wakeWrite.load(); fd >= 0)
        [[maybe_unused]] const auto written = ::write(fd, "x", 1); // a full pipe is readable already
    handlersWriting.fetch_sub(1);
    errno = savedErrno;
}

void Install(int signal, const struct sigaction& action, struct sigaction& old)
{
    sigaction(signal, &action, &old);
    if (old.sa_handler == SIG_IGN)
        sigaction(signal, &old, nullptr);
}

} // namespace

StopRequest::StopRequest(std::chrono::milliseconds)
{
    requested = false;
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead = fds[0];
        wakeWrite = fds[1];
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a wait for the output must end with the request
    for (std::size_t i = 0; i < std::size(StopSignals); ++i)
        Install(StopSignals[i], action, oldActions[i]);
}

StopRequest::~StopRequest()
{
    Finished();
    // After a stop the handlers stay: a second request while the process
    // ends (Ctrl+C pressed twice) must not cut its end short.
    if (!Requested())
        for (std::size_t i = 0; i < std::size(StopSignals); ++i)
            sigaction(StopSignals[i], &oldActions[i], nullptr);
    // Not on this thread while it waits below; a handler that took the
    // write end before it was withdrawn finishes its write first.
    sigset_t stops, old;
    sigemptyset(&stops);
    for (const int signal : StopSignals)
        sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, &old);
    const int fd = wakeWrite.exchange(-1);
    while (handlersWriting.load() != 0)
        sched_yield();
    if (fd >= 0)
        ::close(fd);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (wakeRead >= 0)
        ::close(std::exchange(wakeRead, -1));
}

bool StopRequest::Requested() const
{
    return requested.load();
}

void StopRequest::SleepUntil(std::chrono::steady_clock::time_point t) const
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - std::chrono::steady_clock::now());
        if (left.count() <= 0 || Requested())
            return;
        pollfd wake{wakeRead, POLLIN, 0};
        const int timeout = static_cast<int>(std::min<long long>(left.count(), 60'000));
        if (::poll(&wake, wakeRead >= 0 ? 1 : 0, timeout) > 0)
            return;
    }
}

int StopRequest::WakeFd() const
{
    return wakeRead;
}

const std::atomic<bool>* StopRequest::Flag() const
{
    return &requested;
}

void StopRequest::Finished() {}

#endif

} // namespace tervu::headless
