#include "link/ports/ftdi/FtdiSyncPlatform.h"

#include "link/CommSettings.h"
#include "link/SteadyClocks.h"
#include "link/TextCase.h"
#include "link/ports/DeviceClass.h"
#include "link/ports/OpenFailure.h"
#include "link/ports/SerialPlatform.h"
#include "link/ports/ftdi/ByteClock.h"
#include "link/ports/ftdi/StepMeasure.h"
#include "link/ports/ftdi/TtyClaim.h"
#include "link/ports/ftdi/UsbSysfs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

namespace tervu::link::ftdi {

namespace {

std::string UsbId(std::uint16_t vendor, std::uint16_t product)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", vendor, product);
    return text;
}

// FT-X parts whose pins leave out DTR, the box's clock: the FT230X and
// FT234XD have only TXD, RXD, RTS and CTS besides their CBUS pins, the
// FT220X, FT221X and FT240X no UART pins at all (their data sheets). The
// FT231X has every modem line. The part is told by its product string, as
// FTDI ships it; one changed in the chip's EEPROM is not recognised.
constexpr std::string_view FtxPartsWithoutDtr[] = {"FT230X", "FT234X", "FT220X", "FT221X", "FT240X"};

std::string PartWithoutDtr(const UsbTty& tty)
{
    if (FamilyOfBcdDevice(tty.BcdDevice) != ChipFamily::X)
        return {};
    const std::string product = Upper(tty.Product);
    for (const std::string_view part : FtxPartsWithoutDtr) {
        if (product.find(part) != std::string::npos)
            return std::string(part);
    }
    return {};
}

} // namespace

FtdiSyncPlatform::FtdiSyncPlatform(PortTable& table, std::unique_ptr<FtdiOpener> opener,
                                   std::filesystem::path sysRoot, std::filesystem::path lockDirectory,
                                   std::filesystem::path procRoot)
    : TablePlatform(table)
    , opener_(std::move(opener))
    , sysRoot_(std::move(sysRoot))
    , lockDirectory_(std::move(lockDirectory))
    , procRoot_(std::move(procRoot))
{
}

FtdiSyncPlatform::~FtdiSyncPlatform() = default;

std::string FtdiSyncPlatform::MeasuredStep(const std::string& portName) const
{
    const std::lock_guard lock(measuredMutex_);
    const auto it = measuredText_.find(Upper(portName));
    return it == measuredText_.end() ? std::string() : it->second;
}

std::string FtdiSyncPlatform::Describe(const std::string& portName) const
{
    const std::string described =
        DescribePort(portName, table_.DeviceFor(portName), LinuxPortAdapter(table_, sysRoot_, portName));
    if (described.empty())
        return described;
    const std::string measured = MeasuredStep(portName);
    return described + ", synchronous bit-bang" + (measured.empty() ? "" : ", " + measured);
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
    const std::string path = table_.DeviceFor(device);
    lastError_.clear();
    std::string why;
    const std::optional<UsbTty> tty = FindUsbTty(sysRoot_, path, why);
    if (!tty) {
        lastError_ = why + "; the ftdi-sync kind needs the FTDI USB adapter behind the port";
        return -1;
    }
    // An FTDI chip is one the kernel's FTDI driver serves, under FTDI's
    // vendor id or a maker's own.
    if (tty->VendorId != FtdiVendorId && tty->Driver != "ftdi_sio") {
        lastError_ = path + ": not an FTDI chip (USB id " + UsbId(tty->VendorId, tty->ProductId)
            + "); choose the adapter's own kind instead of ftdi-sync";
        return -1;
    }
    if (const std::string part = PartWithoutDtr(*tty); !part.empty()) {
        lastError_ = path + ": the " + part + " has no DTR pin for bit-bang mode (only TXD, RXD, RTS and CTS); "
            + "use the plain ftdi kind: --adapter " + Upper(device) + "=ftdi";
        return -1;
    }
    auto chip = std::make_unique<Chip>();
    chip->Name = path;
    chip->Port = Upper(device);
    if (tty->Rdev && IsSystemConsole(*tty->Rdev, sysRoot_)) {
        lastError_ = DescribeOpenFailure({OpenProblem::Console, Upper(device), path, {}, {}, {}});
        return -1;
    }
    // Taken from its driver only when nobody else uses it.
    if (tty->Rdev && !ClaimTty(path, *tty->Rdev, chip->Lock, lockDirectory_, procRoot_, why)) {
        lastError_ = path + ": " + why;
        return -1;
    }
    chip->Device = opener_->Open(tty->Where, OutputMask, PinsFor(chip->Lines), StepNanoseconds, why);
    if (!chip->Device) {
        lastError_ = path + ": " + why;
        return -1;
    }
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
        measuredText_[chip->Port] = StepText(chip->MeasuredNs) + " a step (measured)";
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
        measuredText_.erase(chip.Port);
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
