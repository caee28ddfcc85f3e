// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/ftdi/FtdiSyncPlatform.h"

#include "link/CommSettings.h"
#include "link/SteadyClocks.h"
#include "link/TextCase.h"
#include "link/ports/ftdi/ByteClock.h"
#include "link/ports/ftdi/StepMeasure.h"
#ifdef __linux__
#  include "link/ports/ftdi/SysfsChipFinder.h"
#endif

#include <algorithm>
#include <utility>
#include <vector>

namespace tervu::link::ftdi {

FtdiSyncPlatform::FtdiSyncPlatform(PortTable& table, std::unique_ptr<ChipFinder> finder)
    : TablePlatform(table), finder_(std::move(finder))
{
}

#ifdef __linux__
FtdiSyncPlatform::FtdiSyncPlatform(PortTable& table, std::unique_ptr<FtdiOpener> opener,
                                   std::filesystem::path sysRoot, std::filesystem::path lockDirectory,
                                   std::filesystem::path procRoot)
    : FtdiSyncPlatform(table, std::make_unique<SysfsChipFinder>(table, std::move(opener), std::move(sysRoot),
                                                                std::move(lockDirectory), std::move(procRoot)))
{
}
#endif

FtdiSyncPlatform::~FtdiSyncPlatform() = default;

std::string FtdiSyncPlatform::MeasuredStep(const std::string& portName) const
{
    const std::lock_guard lock(measuredMutex_);
    const auto it = measured_.find(Upper(portName));
    return it == measured_.end() ? std::string() : it->second.Text;
}

std::string FtdiSyncPlatform::Describe(const std::string& portName) const
{
    Measured measured;
    {
        const std::lock_guard lock(measuredMutex_);
        if (const auto it = measured_.find(Upper(portName)); it != measured_.end())
            measured = it->second;
    }
    const std::string described = finder_->Describe(portName, measured.Chip);
    if (described.empty())
        return described;
    return described + ", synchronous bit-bang" + (measured.Text.empty() ? "" : ", " + measured.Text);
}

Handle FtdiSyncPlatform::Allocate(std::unique_ptr<Chip> chip)
{
    while (nextHandle_ <= 0 || open_.contains(nextHandle_))
        nextHandle_ = nextHandle_ < 0x7FFFFFFF ? nextHandle_ + 1 : 1;
    const Handle h = nextHandle_++;
    open_.emplace(h, std::move(chip));
    latest_ = h;
    return h;
}

FtdiSyncPlatform::Chip* FtdiSyncPlatform::Find(Handle h)
{
    const auto it = open_.find(h);
    return it == open_.end() ? nullptr : it->second.get();
}

Handle FtdiSyncPlatform::CreateFile(const std::string& device)
{
    lastError_.clear();
    std::string why;
    std::optional<TakenChip> taken = finder_->Take(device, OutputMask, PinsFor(LineLevels{}), StepNanoseconds, why);
    if (!taken) {
        lastError_ = why;
        return -1;
    }
    auto chip = std::make_unique<Chip>();
    chip->Name = taken->Name;
    chip->Port = Upper(device);
    chip->Taken = std::move(*taken);
    chip->Device = chip->Taken.Device.get();
    const std::string& path = chip->Name;
    // The rule the chip's clock follows is only documented: time it.
    const StepMeasurement measured = MeasureStep(*chip->Device, PinsFor(chip->Lines));
    if (!measured.Ok) {
        lastError_ = path + ": the chip does not answer in synchronous bit-bang mode (" + measured.Why
            + "); choose the plain ftdi kind: --adapter " + chip->Port + "=ftdi";
        return -1;
    }
    if (measured.StepNs < ShortestStepNanoseconds) {
        lastError_ = path + ": the " + chip->Device->ChipName() + " steps every " + StepText(measured.StepNs)
            + " (measured), faster than the box can follow (" + StepText(ShortestStepNanoseconds)
            + " at the least); use the plain ftdi kind: --adapter " + chip->Port + "=ftdi";
        return -1;
    }
    // A chip slower than asked is kept; the waits are sized for the faster
    // of what was set and what was measured.
    chip->MeasuredNs = measured.StepNs;
    chip->StepNs = std::min(measured.StepNs, std::max<std::int64_t>(chip->Device->NominalStepNs(), 1));
    {
        const std::lock_guard lock(measuredMutex_);
        measured_[chip->Port] = {chip->Device->ChipName(), StepText(chip->MeasuredNs) + " a step (measured)"};
    }
    return Allocate(std::move(chip));
}

// Nothing is received: there are no errors to clear.
void FtdiSyncPlatform::ClearCommError(Handle)
{
}

bool FtdiSyncPlatform::GetCommState(Handle h, Dcb& dcb)
{
    Chip* chip = Find(h);
    if (chip == nullptr)
        return false;
    dcb = chip->State;
    return !chip->Lost;
}

bool FtdiSyncPlatform::BuildCommDcb(const std::string& settings, Dcb& dcb)
{
    return ParseCommSettings(settings, dcb);
}

bool FtdiSyncPlatform::SetCommState(Handle h, const Dcb& dcb)
{
    Chip* found = Find(h);
    if (found == nullptr)
        return false;
    Chip& chip = *found;
    if (chip.Lost)
        return false;
    // The baud rate and framing play no part in bit-bang mode; the DTR and
    // RTS control fields do, as on a serial port.
    LineLevels lines = chip.Lines;
    for (const auto& [control, line] : {std::pair{DtrControl(dcb.Flags), &lines.Dtr},
                                        std::pair{RtsControl(dcb.Flags), &lines.Rts}}) {
        if (control == LineControl::Disable || control == LineControl::Enable)
            *line = control == LineControl::Enable;
    }
    std::uint8_t sample = 0;
    if (lines != chip.Lines && !Drive(chip, lines, sample))
        return false;
    chip.State = dcb;
    return true;
}

bool FtdiSyncPlatform::SetCommTimeouts(Handle h, const CommTimeouts&)
{
    Chip* chip = Find(h);
    return chip != nullptr && !chip->Lost; // nothing is read or written as characters
}

bool FtdiSyncPlatform::SetCommBreak(Handle h)
{
    Chip* chip = Find(h);
    if (chip == nullptr)
        return false;
    LineLevels lines = chip->Lines;
    lines.Break = true;
    std::uint8_t sample = 0;
    return Drive(*chip, lines, sample);
}

bool FtdiSyncPlatform::EscapeCommFunction(Handle h, EscapeFunction f)
{
    Chip* chip = Find(h);
    if (chip == nullptr)
        return false;
    LineLevels lines = chip->Lines;
    switch (f) {
    case EscapeFunction::SetRts: lines.Rts = true; break;
    case EscapeFunction::ClrRts: lines.Rts = false; break;
    case EscapeFunction::SetDtr: lines.Dtr = true; break;
    case EscapeFunction::ClrDtr: lines.Dtr = false; break;
    }
    std::uint8_t sample = 0;
    return Drive(*chip, lines, sample);
}

bool FtdiSyncPlatform::GetCommModemStatus(Handle h, std::uint32_t& status)
{
    status = 0;
    Chip* chip = Find(h);
    if (chip == nullptr)
        return false;
    // A byte that changes nothing; its sample is CTS as the lines left it.
    std::uint8_t sample = 0;
    if (!Drive(*chip, chip->Lines, sample))
        return false;
    status = CtsOn(sample) ? MsCtsOn : 0u;
    return true;
}

bool FtdiSyncPlatform::CloseHandle(Handle h)
{
    const auto it = open_.find(h);
    if (it == open_.end())
        return false;
    {
        // Leaving bit-bang: break off first, with DTR and RTS off, in a
        // byte of our own; the UART the chip goes back to keeps TXD idle and
        // the lines off (as the open left its modem control), so the box
        // loses its supply with no line moving.
        Chip& chip = *it->second;
        std::uint8_t sample = 0;
        if (!chip.Lost)
            Drive(chip, LineLevels{}, sample);
        const std::lock_guard lock(measuredMutex_);
        measured_.erase(chip.Port);
    }
    // The chip's device gives it back to the serial driver as it goes.
    open_.erase(it);
    if (latest_ == h)
        latest_ = 0;
    return true;
}

BatchPort* FtdiSyncPlatform::Batch()
{
    return Find(latest_) != nullptr ? this : nullptr;
}

bool FtdiSyncPlatform::PlaySteps(Handle h, std::span<const Step> steps, std::span<bool> samples)
{
    Chip* chip = Find(h);
    if (chip == nullptr || chip->Lost)
        return false;
    const EncodedSteps encoded = EncodeSteps(steps, chip->Lines, chip->StepNs);
    std::vector<std::uint8_t> returned(encoded.Bytes.size());
    if (!Play(*chip, encoded.Bytes, returned))
        return false;
    chip->Lines = encoded.End;
    return DecodeSamples(encoded, returned, samples);
}

bool FtdiSyncPlatform::Drive(Chip& chip, LineLevels lines, std::uint8_t& sample)
{
    const std::uint8_t byte = PinsFor(lines);
    if (!Play(chip, std::span(&byte, 1), std::span(&sample, 1)))
        return false;
    chip.Lines = lines;
    return true;
}

bool FtdiSyncPlatform::Play(Chip& chip, std::span<const std::uint8_t> bytes, std::span<std::uint8_t> samples)
{
    if (chip.Lost)
        return false;
    const ExchangeResult result = chip.Device->Play(bytes, samples);
    if (!result.Ok) {
        // The order of bytes and samples is lost with it: nothing after this
        // could be trusted, so the chip stays lost until it is opened again.
        chip.Lost = true;
        lastError_ = chip.Name + ": line request failed (" + result.Why + ")";
    }
    return result.Ok;
}

} // namespace tervu::link::ftdi
