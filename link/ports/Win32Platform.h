// The real serial port on Windows: each request of the link is the one Win32
// call of its name, made on the port's own handle. No Qt in here, so the link
// builds for Windows on its own.
#pragma once

#include "link/Platform.h"
#include "link/PortMap.h"

#include <map>
#include <memory>
#include <string>

namespace tervu::link {

class Win32Platform : public Platform {
public:
    explicit Win32Platform(PortMap ports = PortMap());
    // Ports still open are closed, their break ended first.
    ~Win32Platform() override;

    Win32Platform(const Win32Platform&) = delete;
    Win32Platform& operator=(const Win32Platform&) = delete;

    // Why the last open failed, or the last settings were refused, naming the
    // device; empty after a successful open.
    const std::string& LastError() const { return lastError_; }
    const PortMap& Ports() const { return ports_; }
    // From the next open of the name on.
    void MapPort(const std::string& name, const std::string& device) { ports_.Map(name, device); }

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

    // The device of an open handle of ours, or nullptr.
    const std::string* Find(Handle h) const;

    PortMap ports_;
    std::map<Handle, std::string> open_;
    // The native record last read or built: it carries what ours lacks.
    std::unique_ptr<Native> native_;
    std::string lastError_;
};

} // namespace tervu::link
