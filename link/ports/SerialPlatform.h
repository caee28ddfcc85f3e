// The real serial port on POSIX systems: QSerialPort opens, locks and configures it; the line
// calls act on its native handle with one system call each. Ports are opened
// write-only and no signal of QSerialPort is connected: nothing is ever
// received, and no notifier may run on a port whose adapter was pulled.
#pragma once

#include "link/Platform.h"
#include "link/PortMap.h"
#include "link/ports/AdapterKind.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

class QSerialPort;

namespace tervu::link {

class SerialPlatform : public Platform {
public:
    // What is behind each port is looked up in the sysfs tree under sysRoot
    // when it opens, unless adapters names it by hand.
    explicit SerialPlatform(PortMap ports = PortMap(), AdapterChoices adapters = AdapterChoices(),
                            std::filesystem::path sysRoot = "/sys");
    ~SerialPlatform() override;

    SerialPlatform(const SerialPlatform&) = delete;
    SerialPlatform& operator=(const SerialPlatform&) = delete;

    // Why the last open failed, the last settings were refused or the last
    // line request failed, naming the device; empty after a successful open.
    const std::string& LastError() const { return lastError_; }
    const PortMap& Ports() const { return ports_; }

    // What is behind a port now and what the link does on it. Reads sysfs
    // and this object's settings only, never a port: safe beside a thread
    // that uses the ports.
    PortAdapter Adapter(const std::string& portName) const;
    // "COM2: /dev/ttyUSB0, CH340, status read after 3 ms"; empty when
    // nothing is known of the device.
    std::string Describe(const std::string& portName) const;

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
    struct PortEntry {
        std::unique_ptr<QSerialPort> Port;
        std::string Device;
        std::uint32_t Flags = 1; // flag word of the last applied settings
        // Before each status read: the adapter's driver answers from a
        // cache that must first take the box's answer.
        std::chrono::milliseconds Settle{0};
    };

    PortEntry* Find(Handle h);
    bool ApplyLineControl(PortEntry& entry, std::uint32_t flags);
    // Keeps the reason of a failed line request; returns answered.
    bool LineAnswered(Handle h, bool answered);
    std::string DescribeOpenFailure(const std::string& device, const QSerialPort& port) const;

    PortMap ports_;
    AdapterChoices adapters_;
    std::filesystem::path sysRoot_;
    std::map<Handle, PortEntry> open_;
    Handle nextHandle_ = 1;
    std::string lastError_;
};

} // namespace tervu::link
