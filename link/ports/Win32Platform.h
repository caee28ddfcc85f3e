// The real serial port on Windows: each request of the link is the one Win32
// call of its name, made on the port's own handle. No Qt in here, so the link
// builds for Windows on its own.
#pragma once

#include "link/Platform.h"
#include "link/PortMap.h"
#include "link/ports/AdapterKind.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace tervu::link {

class Win32Platform : public Platform {
public:
    // What is behind each port is looked up in what the system records for
    // it when it opens, unless adapters names it by hand. The system timer
    // runs at 1 ms while this object lives, so that the waits of the link,
    // the settle times and the recorder's sleeps end on time.
    explicit Win32Platform(PortMap ports = PortMap(), AdapterChoices adapters = AdapterChoices());
    // Ports still open are closed, their break ended first.
    ~Win32Platform() override;

    Win32Platform(const Win32Platform&) = delete;
    Win32Platform& operator=(const Win32Platform&) = delete;

    // Why the last open failed, the last settings were refused or the last
    // request failed, naming the device, with the system's own message;
    // empty after a successful open.
    const std::string& LastError() const { return lastError_; }
    const PortMap& Ports() const { return ports_; }

    // What is behind a port now and what the link does on it, from the
    // registry and SetupAPI; never opens a port.
    PortAdapter Adapter(const std::string& portName) const;
    // "COM2: COM12, FTDI, status read after 20 ms"; empty when nothing is
    // known of the port.
    std::string Describe(const std::string& portName) const;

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
    std::uint32_t TimeGetTime() override;
    std::int64_t QueryPerformanceFrequency() override;
    std::int64_t QueryPerformanceCounter() override;

private:
    struct Native;
    struct PortEntry {
        std::string Device;
        // Before each status read: the driver's status may be older.
        std::chrono::milliseconds Settle{0};
    };

    // The device of an open handle of ours, or nullptr.
    const std::string* Find(Handle h) const;
    // Keeps the reason of a failed call on an open port; returns false.
    bool Failed(const std::string& device, const char* what);

    PortMap ports_;
    AdapterChoices adapters_;
    bool fineTimer_ = false;
    std::map<Handle, PortEntry> open_;
    // The native record last read or built: it carries what ours lacks.
    std::unique_ptr<Native> native_;
    std::string lastError_;
};

} // namespace tervu::link
