// SPDX-License-Identifier: GPL-3.0-or-later
// Sends each port to the transport its adapter choice names: a port chosen
// as "ftdi-sync" to the FTDI chip in synchronous bit-bang mode, the others
// to the serial port. The choice is read from the shared table at each
// open, so a port chosen anew in the window's menu takes its transport at
// its next open. The only place that knows there are two.
#pragma once

#include "link/BatchPort.h"
#include "link/PortControl.h"
#include "link/ports/PortTable.h"

#include <map>
#include <memory>
#include <string>

namespace tervu::link {

class PortRouter : public PortPlatform, public BatchPort {
public:
    // ftdiSync may be null: every port is the serial transport's then.
    PortRouter(PortTable& table, std::unique_ptr<PortPlatform> serial, std::unique_ptr<PortPlatform> ftdiSync);
    ~PortRouter() override;

    PortRouter(const PortRouter&) = delete;
    PortRouter& operator=(const PortRouter&) = delete;

    // The transport the port's choice names now. Any thread.
    PortPlatform& TransportFor(const std::string& portName) const;

    // Asked of the transport the port's choice names now.
    std::string WhyNot(const std::string& portName) const override;
    std::string DeviceFor(const std::string& portName) const override;
    std::string Describe(const std::string& portName) const override;
    // Into the table both transports read.
    void Map(const std::string& portName, const std::string& device) override;
    void ChooseAdapter(const std::string& portName, const std::string& choice) override;

    Handle CreateFile(const std::string& device) override;
    void ClearCommError(Handle h) override;
    bool GetCommState(Handle h, Dcb& dcb) override;
    // By the port name the settings begin with ("COM2:...").
    bool BuildCommDcb(const std::string& settings, Dcb& dcb) override;
    bool SetCommState(Handle h, const Dcb& dcb) override;
    bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) override;
    bool SetCommBreak(Handle h) override;
    bool EscapeCommFunction(Handle h, EscapeFunction f) override;
    bool GetCommModemStatus(Handle h, std::uint32_t& status) override;
    bool CloseHandle(Handle h) override;
    // The serial transport's.
    std::uint32_t TimeGetTime() override;
    std::int64_t QueryPerformanceFrequency() override;
    std::int64_t QueryPerformanceCounter() override;

    // Where the port opened last plays batches.
    BatchPort* Batch() override;
    CachedStatus* Cached(Handle h) override;
    bool PlaySteps(Handle h, std::span<const Step> steps, std::span<bool> samples) override;

private:
    // A handle of ours: the transport's own handle, and whose it is.
    struct Route {
        PortPlatform* To = nullptr;
        Handle Inner = 0;
    };
    const Route* Find(Handle h) const;

    PortTable& table_;
    std::unique_ptr<PortPlatform> serial_;
    std::unique_ptr<PortPlatform> ftdiSync_;
    std::map<Handle, Route> open_;
    Handle nextHandle_ = 1;
    Handle latest_ = 0; // the handle opened last, while it is open
};

} // namespace tervu::link
