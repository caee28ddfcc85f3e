// SPDX-License-Identifier: GPL-3.0-or-later
// The real serial port on Windows: each request of the link is the one Win32
// call of its name, made on the port's own handle. No Qt in here, so the link
// builds for Windows on its own.
#pragma once

#include "link/CachedStatus.h"
#include "link/ports/AdapterKind.h"
#include "link/ports/PortTable.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tervu::link {

namespace win32 {

// A system message as the program shows it, in UTF-8 whatever the system's
// code pages: without its line end and full stop, the code after it ("Das
// Gerät ist nicht bereit, system error 21"); the code alone when there is no
// text.
std::string MessageText(std::wstring_view text, unsigned long code);
// The system's own wording of an error code, in the user's language.
std::string SystemMessage(unsigned long code);

// The line settings of "COM2:1200,N,8,1" without the port's name: the
// system parser takes the prefix only for a port that exists by that name,
// and COM2 may stand for COM5.
std::string WithoutPortName(const std::string& settings);

} // namespace win32

// What is behind a port now and what the link does on it, from the table,
// the registry and SetupAPI; never opens a port.
PortAdapter Win32PortAdapter(const PortTable& table, const std::string& portName);

class Win32Platform : public TablePlatform {
public:
    // What is behind each port is looked up in what the system records for
    // it when it opens, unless the table names it by hand. The system timer
    // runs at 1 ms while this object lives, so that the waits of the link,
    // the settle times and the recorder's sleeps end on time.
    explicit Win32Platform(PortTable& table);
    // Ports still open are closed, their break ended first.
    ~Win32Platform() override;

    Win32Platform(const Win32Platform&) = delete;
    Win32Platform& operator=(const Win32Platform&) = delete;

    // LastError carries the system's own message.

    // What is behind a port now and what the link does on it, from the
    // registry and SetupAPI; never opens a port.
    PortAdapter Adapter(const std::string& portName) const;
    // "COM2: COM12, FTDI, status read after 20 ms"; empty when nothing is
    // known of the port.
    std::string Describe(const std::string& portName) const override;

    // device is a port name ("COM5", "COM12"); it opens as \\.\COMn, which
    // also reaches ports beyond COM9. A device already given as \\.\... is
    // opened as it is.
    Handle CreateFile(const std::string& device) override;
    void ClearCommError(Handle h) override;
    bool GetCommState(Handle h, Dcb& dcb) override;
    bool BuildCommDcb(const std::string& settings, Dcb& dcb) override;
    bool SetCommState(Handle h, const Dcb& dcb) override;
    bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) override;
    bool SetCommBreak(Handle h) override;
    bool EscapeCommFunction(Handle h, EscapeFunction f) override;
    bool GetCommModemStatus(Handle h, std::uint32_t& status) override;
    bool CloseHandle(Handle h) override;
    // The system's own clocks: the multimedia timer and the performance
    // counter.
    std::uint32_t TimeGetTime() override;
    std::int64_t QueryPerformanceFrequency() override;
    std::int64_t QueryPerformanceCounter() override;
    CachedStatus* Cached(Handle h) override;

private:
    struct Native;
    class PortCache;
    struct PortEntry {
        std::string Device;
        // Where the driver's status may be older than the lines: the link
        // waits and confirms through it.
        std::unique_ptr<PortCache> Cache;
    };

    // The device of an open handle of ours, or nullptr.
    const std::string* Find(Handle h) const;
    // Keeps the reason of a failed call on an open port; returns false.
    bool Failed(const std::string& device, const char* what);

    bool fineTimer_ = false;
    std::map<Handle, PortEntry> open_;
    // The native record last read or built: it carries what ours lacks.
    std::unique_ptr<Native> native_;
};

} // namespace tervu::link
