// SPDX-License-Identifier: GPL-3.0-or-later
// One reading of all eight channels for a console program: the readings on
// one line, or why there are none. tervu12 --read and tervu12-read share it,
// so both word their results and choose their exit codes alike.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace tervu::link {

struct ReadPort {
    // The settings string the port opens with ("COM2:1200,N,8,1").
    std::string Settings;
    // The device the port stands for, as messages name it.
    std::string Device;
    // After a failed open: the device and the reason.
    std::function<std::string()> WhyNotOpened;
    // What is behind the port, said once it has opened ("COM2:
    // /dev/ttyUSB0, CH340, status read after 3 ms"); empty: nothing to say.
    std::string Adapter;
    // The same, asked again once the conversions are done: what they taught
    // the link of the port ("..., status read after 9 ms, raised after late
    // status"). Without it Adapter is said.
    std::function<std::string()> AdapterNow;
    // Raised by a stop request (Ctrl+C, SIGTERM): the conversion in hand
    // ends where it is and there are no readings. Null: nothing stops it.
    const std::atomic<bool>* Stop = nullptr;
};

struct ReadResult {
    int ExitCode = 0;
    // The eight readings, tab-separated, with a line end; empty on failure.
    std::string Line;
    // Why there are no readings, without program name or line end.
    std::string Message;
    // The port's adapter, once it opened: ReadPort::Adapter.
    std::string Note;
};

// Opens the port through the link and converts channels 1 to 8. A line
// request that fails anywhere from the open to the last conversion makes
// the whole reading worthless: no readings then, exit code 1. The port is
// left open, as the link leaves it.
ReadResult ReadOnce(const ReadPort& port);

// ReadOnce, printed: "program: note" on standard error when there is one,
// then the line on standard output, or "program: message" on standard
// error. Returns the exit code.
int ReadAndPrint(const std::string& program, const ReadPort& port);

} // namespace tervu::link
