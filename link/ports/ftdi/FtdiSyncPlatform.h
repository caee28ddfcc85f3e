// SPDX-License-Identifier: GPL-3.0-or-later
// The "ftdi-sync" port kind: the FTDI chip behind a port's USB serial
// device, driven in synchronous bit-bang mode. A line call is one byte out
// and its sample back; a batch of line steps (a tick's conversions) is one
// exchange of a few hundred bytes instead of a USB round trip per line
// change. Only the ports chosen for it come here (link/ports/PortRouter.h).
#pragma once

#include "link/BatchPort.h"
#include "link/ports/PortTable.h"
#include "link/ports/ftdi/ChipFinder.h"
#include "link/ports/ftdi/FtdiDevice.h"
#include "link/ports/ftdi/SyncBitBang.h"
#ifdef __linux__
#  include "link/ports/DeviceLock.h"
#endif

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tervu::link::ftdi {

class FtdiSyncPlatform : public TablePlatform, public BatchPort {
public:
    // finder finds, claims, opens and gives back the chip of each port.
    FtdiSyncPlatform(PortTable& table, std::unique_ptr<ChipFinder> finder);
#ifdef __linux__
    // Through sysfs (SysfsChipFinder): the device of each port comes from
    // the table as it opens. sysRoot is where sysfs is ("/sys").
    // lockDirectory holds the port locks every run shares (the serial
    // path's); procRoot is where the other processes are ("/proc").
    FtdiSyncPlatform(PortTable& table, std::unique_ptr<FtdiOpener> opener, std::filesystem::path sysRoot = "/sys",
                     std::filesystem::path lockDirectory = DefaultLockDirectory(),
                     std::filesystem::path procRoot = "/proc");
#endif
    ~FtdiSyncPlatform() override;

    FtdiSyncPlatform(const FtdiSyncPlatform&) = delete;
    FtdiSyncPlatform& operator=(const FtdiSyncPlatform&) = delete;

    // For a port whose chip is open: "10.0 µs a step (measured)"; else
    // empty. Any thread.
    std::string MeasuredStep(const std::string& portName) const;
    // The serial port's line with the mode and the measured step: "COM2:
    // /dev/ttyUSB0, FT232, synchronous bit-bang, 10.0 µs a step (measured)".
    std::string Describe(const std::string& portName) const override;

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

    BatchPort* Batch() override;
    bool PlaySteps(Handle h, std::span<const Step> steps, std::span<bool> samples) override;

private:
    struct Chip {
        TakenChip Taken; // Taken.Device, the chip, given back as it goes
        FtdiDevice* Device = nullptr; // Taken.Device's
        std::string Name; // the port's device, as messages name it
        std::string Port; // "COM2"
        std::int64_t MeasuredNs = 0; // the step timed at open
        std::int64_t StepNs = 0;     // the step the waits are sized for
        LineLevels Lines;
        Dcb State;
        bool Lost = false; // a transfer failed: every further request fails
    };
    Chip* Find(Handle h);
    // Drives the lines to lines with one byte; its sample in sample.
    bool Drive(Chip& chip, LineLevels lines, std::uint8_t& sample);
    // Plays bytes and takes their samples; marks the chip lost on failure.
    bool Play(Chip& chip, std::span<const std::uint8_t> bytes, std::span<std::uint8_t> samples);
    Handle Allocate(std::unique_ptr<Chip> chip);

    struct Measured {
        std::string Chip; // as the chip names itself
        std::string Text; // "10.0 µs a step (measured)"
    };
    mutable std::mutex measuredMutex_; // guards measured_
    std::map<std::string, Measured> measured_; // by port, while its chip is open
    std::unique_ptr<ChipFinder> finder_;
    std::map<Handle, std::unique_ptr<Chip>> open_;
    Handle nextHandle_ = 1;
    Handle latest_ = 0; // the handle opened last, while it is open
};

} // namespace tervu::link::ftdi
