// SPDX-License-Identifier: GPL-3.0-or-later
// A request to end a run that ends itself cleanly once it sees one: SIGINT,
// SIGTERM and SIGHUP on POSIX; Ctrl+C, Ctrl+Break, closing the console window,
// logoff and shutdown on Windows (the last two through a hidden window as well
// as the console routine: Windows gives them to a process with windows only
// as messages). Needs no Qt, so that the Windows cross
// build can test it.
#pragma once

#include <atomic>
#include <chrono>

namespace tervu::headless {

// How long a console that is being closed (or a logoff, a shutdown) waits
// for the run to finish: Windows ends the process 5 s after such an event
// whatever its handler does.
inline constexpr std::chrono::milliseconds StopCloseWait{4000};

// Installs the handlers for its lifetime; one at a time. A signal the parent
// told us to ignore (a background job) stays ignored. On POSIX the handlers
// do not restart calls: an open or a write that waits returns EINTR.
class StopRequest {
public:
    explicit StopRequest(std::chrono::milliseconds closeWait = StopCloseWait);
    // Finished(), then the handlers as they were before, unless a stop
    // came: then they stay, so that a second one cannot end the process.
    ~StopRequest();
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    bool Requested() const;
    // Sleeps until t or until a stop is requested, whichever comes first.
    void SleepUntil(std::chrono::steady_clock::time_point t) const;
    // POSIX: a descriptor that turns readable with the first request and
    // stays so, to wait for it with poll() beside other descriptors.
    // -1 on Windows.
    int WakeFd() const;
    // Raised with the first request and staying so: what the link looks at
    // between its line requests (Tervuhard::ReadChannels).
    const std::atomic<bool>* Flag() const;
    // The run has closed its port and written its output: a console that
    // is being closed may end the process now.
    void Finished();
};

#ifdef _WIN32
// The console control routine the constructor installs, as Windows calls
// it (on a thread of its own); tests call it the same way.
int __stdcall StopConsoleRoutine(unsigned long event);
// The hidden top-level window (an HWND) that hears WM_QUERYENDSESSION and
// WM_ENDSESSION while a request is installed; null otherwise. An end of the
// session is a stop request, and WM_ENDSESSION is answered once the run has
// finished or after the close wait.
void* StopSessionWindow();
#endif

} // namespace tervu::headless
