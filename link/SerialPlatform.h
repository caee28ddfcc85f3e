// The real serial port: QSerialPort opens, locks and configures it; the line
// calls act on its native handle with one system call each.
#pragma once

#include "link/Platform.h"

#include <map>
#include <memory>
#include <string>

class QSerialPort;

namespace tervu::link {

// Port names "COM1" to "COM9" and the devices they stand for.
class PortMap {
public:
    // The platform's defaults (on Linux /dev/ttyS0 to /dev/ttyS8).
    PortMap();
    void Map(const std::string& name, const std::string& device);
    // The device for a port name; the name itself if it is not a COM name.
    std::string DeviceFor(const std::string& name) const;

private:
    std::map<std::string, std::string> devices_;
};

class SerialPlatform : public Platform {
public:
    explicit SerialPlatform(PortMap ports = PortMap());
    ~SerialPlatform() override;

    SerialPlatform(const SerialPlatform&) = delete;
    SerialPlatform& operator=(const SerialPlatform&) = delete;

    // Why the last open failed, naming the device; empty after a success.
    const std::string& LastError() const { return lastError_; }
    const PortMap& Ports() const { return ports_; }

    Handle CreateFile(const std::string& device) override;
    void ClearCommError(Handle h) override;
    bool GetCommState(Handle h, Dcb& dcb) override;
    bool BuildCommDcb(const std::string& settings, Dcb& dcb) override;
    bool SetCommState(Handle h, const Dcb& dcb) override;
    bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) override;
    bool SetCommBreak(Handle h) override;
    bool EscapeCommFunction(Handle h, EscapeFunction f) override;
    std::uint32_t GetCommModemStatus(Handle h) override;
    bool CloseHandle(Handle h) override;
    std::uint32_t TimeGetTime() override;
    std::int64_t QueryPerformanceFrequency() override;
    std::int64_t QueryPerformanceCounter() override;

private:
    PortMap ports_;
    std::unique_ptr<QSerialPort> port_;
    Handle handle_ = 0;
    Handle nextHandle_ = 1;
    std::string lastError_;
};

} // namespace tervu::link
