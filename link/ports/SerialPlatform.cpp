#include "link/ports/SerialPlatform.h"

#include "link/CommSettings.h"
#include "link/SteadyClocks.h"

#include <QSerialPort>
#include <QString>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>
#include <utility>

#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tervu::link {

namespace {

constexpr const char* BusyReason = "busy (in use or locked by another program)";

std::optional<QSerialPort::Parity> ToQt(ParityKind parity)
{
    switch (parity) {
    case ParityKind::None: return QSerialPort::NoParity;
    case ParityKind::Even: return QSerialPort::EvenParity;
    case ParityKind::Odd: return QSerialPort::OddParity;
    case ParityKind::Mark: return QSerialPort::MarkParity;
    case ParityKind::Space: return QSerialPort::SpaceParity;
    }
    return std::nullopt;
}

std::optional<QSerialPort::StopBits> ToQt(StopBitsKind stopBits)
{
    switch (stopBits) {
    case StopBitsKind::One: return QSerialPort::OneStop;
    case StopBitsKind::OneAndHalf: return QSerialPort::OneAndHalfStop;
    case StopBitsKind::Two: return QSerialPort::TwoStop;
    }
    return std::nullopt;
}

std::optional<QSerialPort::DataBits> DataBitsToQt(std::uint8_t byteSize)
{
    switch (byteSize) {
    case 5: return QSerialPort::Data5;
    case 6: return QSerialPort::Data6;
    case 7: return QSerialPort::Data7;
    case 8: return QSerialPort::Data8;
    default: return std::nullopt;
    }
}

ParityKind FromQt(QSerialPort::Parity parity)
{
    switch (parity) {
    case QSerialPort::EvenParity: return ParityKind::Even;
    case QSerialPort::OddParity: return ParityKind::Odd;
    case QSerialPort::MarkParity: return ParityKind::Mark;
    case QSerialPort::SpaceParity: return ParityKind::Space;
    default: return ParityKind::None;
    }
}

StopBitsKind FromQt(QSerialPort::StopBits stopBits)
{
    switch (stopBits) {
    case QSerialPort::OneAndHalfStop: return StopBitsKind::OneAndHalf;
    case QSerialPort::TwoStop: return StopBitsKind::Two;
    default: return StopBitsKind::One;
    }
}

int Native(QSerialPort& port)
{
    return port.handle();
}

} // namespace

SerialPlatform::SerialPlatform(PortMap ports, AdapterChoices adapters, std::filesystem::path sysRoot)
    : ports_(std::move(ports))
    , adapters_(std::move(adapters))
    , sysRoot_(std::move(sysRoot))
{
}

PortAdapter SerialPlatform::Adapter(const std::string& portName) const
{
    const AdapterChoice choice = adapters_.For(portName);
    // Named by hand, the tree is not even read.
    const AdapterInfo detected
        = choice.Auto ? DetectLinuxAdapter(sysRoot_, ports_.DeviceFor(portName)) : AdapterInfo();
    return ResolveAdapter(choice, detected, PortSystem::Linux);
}

std::string SerialPlatform::Describe(const std::string& portName) const
{
    return DescribePort(portName, ports_.DeviceFor(portName), Adapter(portName));
}

SerialPlatform::~SerialPlatform() = default;

SerialPlatform::PortEntry* SerialPlatform::Find(Handle h)
{
    const auto it = open_.find(h);
    return it != open_.end() && it->second.Port->isOpen() ? &it->second : nullptr;
}

std::string SerialPlatform::DescribeOpenFailure(const std::string& device,
                                                const QSerialPort& port) const
{
    std::string reason;
    switch (port.error()) {
    case QSerialPort::DeviceNotFoundError:
        reason = "no such device";
        break;
    case QSerialPort::PermissionError:
        // Busy ports (lock file, exclusive mode) and missing rights both land
        // here; the file's access rights tell them apart.
        reason = ::access(device.c_str(), R_OK | W_OK) == 0 ? BusyReason : "access not permitted";
        break;
    default:
        reason = "cannot be opened";
        break;
    }
    return device + ": " + reason + " (" + port.errorString().toStdString() + ")";
}

Handle SerialPlatform::CreateFile(const std::string& device)
{
    const std::string path = ports_.DeviceFor(device);
    // A refused adapter is not opened at all: its lines are of no use.
    const PortAdapter adapter = Adapter(device);
    if (!adapter.Opens) {
        lastError_ = path + ": " + RefusalReason(adapter);
        return -1;
    }
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(QString::fromStdString(path));
    // Write-only: no character is ever received, and a read notifier would
    // spin on an adapter that has been unplugged.
    if (!port->open(QIODevice::WriteOnly)) {
        lastError_ = DescribeOpenFailure(path, *port);
        return -1;
    }
    // TIOCEXCL does not bind root, and the lock file guards only this name
    // of the device: a lock on the device itself refuses a second open under
    // any name (a /dev/serial/by-id link), for everybody.
    if (::flock(Native(*port), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        port->close();
        lastError_ = path + ": " + BusyReason + " (another open of the device holds its lock)";
        return -1;
    }
    while (open_.contains(nextHandle_) || nextHandle_ <= 0)
        nextHandle_ = nextHandle_ < std::numeric_limits<Handle>::max() ? nextHandle_ + 1 : 1;
    const Handle h = nextHandle_++;
    open_[h] = PortEntry{std::move(port), path, 1, std::chrono::milliseconds(adapter.SettleMs)};
    lastError_.clear();
    return h;
}

void SerialPlatform::ClearCommError(Handle h)
{
    PortEntry* entry = Find(h);
    if (entry == nullptr)
        return;
    entry->Port->clearError();
}

bool SerialPlatform::GetCommState(Handle h, Dcb& dcb)
{
    PortEntry* entry = Find(h);
    if (entry == nullptr)
        return false;
    const QSerialPort& port = *entry->Port;
    dcb.BaudRate = static_cast<std::uint32_t>(port.baudRate());
    dcb.Parity = FromQt(port.parity());
    dcb.ByteSize = static_cast<std::uint8_t>(port.dataBits());
    dcb.StopBits = FromQt(port.stopBits());
    dcb.Flags = entry->Flags;
    return true;
}

bool SerialPlatform::BuildCommDcb(const std::string& settings, Dcb& dcb)
{
    return ParseCommSettings(settings, dcb);
}

bool SerialPlatform::SetCommState(Handle h, const Dcb& dcb)
{
    PortEntry* entry = Find(h);
    const auto parity = ToQt(dcb.Parity);
    const auto stopBits = ToQt(dcb.StopBits);
    const auto dataBits = DataBitsToQt(dcb.ByteSize);
    if (entry == nullptr)
        return false;
    if (!parity || !stopBits || !dataBits || dcb.BaudRate == 0
        || dcb.BaudRate > static_cast<std::uint32_t>(std::numeric_limits<qint32>::max())) {
        lastError_ = entry->Device + ": line settings not accepted (out of range)";
        return false;
    }
    QSerialPort& port = *entry->Port;
    // The modem lines belong to the converter: never any flow control.
    const bool applied = port.setBaudRate(static_cast<qint32>(dcb.BaudRate))
        && port.setParity(*parity) && port.setDataBits(*dataBits)
        && port.setStopBits(*stopBits) && port.setFlowControl(QSerialPort::NoFlowControl);
    if (!applied) {
        lastError_ = entry->Device + ": line settings not accepted (" + port.errorString().toStdString() + ")";
        return false;
    }
    if (!ApplyLineControl(*entry, dcb.Flags))
        return false;
    entry->Flags = dcb.Flags;
    return true;
}

// The driver raised DTR and RTS when the port opened; "disable" takes them
// down before the box gets its supply, in one request for both.
bool SerialPlatform::ApplyLineControl(PortEntry& entry, std::uint32_t flags)
{
    const auto bitsFor = [flags](LineControl control) {
        return (DtrControl(flags) == control ? TIOCM_DTR : 0) | (RtsControl(flags) == control ? TIOCM_RTS : 0);
    };
    for (const auto& [control, request] : {std::pair{LineControl::Disable, TIOCMBIC},
                                           std::pair{LineControl::Enable, TIOCMBIS}}) {
        int bits = bitsFor(control);
        if (bits != 0 && ::ioctl(Native(*entry.Port), request, &bits) != 0) {
            lastError_ = entry.Device + ": line settings not accepted (cannot switch DTR and RTS: "
                + std::strerror(errno) + ")";
            return false;
        }
    }
    return true;
}

bool SerialPlatform::LineAnswered(Handle h, bool answered)
{
    if (answered)
        return true;
    const int error = errno;
    const auto it = open_.find(h);
    if (it != open_.end()) {
        const bool open = it->second.Port->isOpen();
        lastError_ = it->second.Device + ": line request failed ("
            + (open ? std::string(std::strerror(error)) : std::string("port closed")) + ")";
    }
    return false;
}

// QSerialPort has no timeouts of its own, and since nothing is ever read or
// written through the port they would have no effect: accepted as they are.
bool SerialPlatform::SetCommTimeouts(Handle h, const CommTimeouts&)
{
    return Find(h) != nullptr;
}

// The line calls below go straight to the driver, one system call each:
// QSerialPort's own setters read the modem status first and emit signalSet.

bool SerialPlatform::SetCommBreak(Handle h)
{
    PortEntry* entry = Find(h);
    if (entry == nullptr)
        return LineAnswered(h, false);
    return LineAnswered(h, ::ioctl(Native(*entry->Port), TIOCSBRK) == 0);
}

bool SerialPlatform::EscapeCommFunction(Handle h, EscapeFunction f)
{
    PortEntry* entry = Find(h);
    if (entry == nullptr)
        return LineAnswered(h, false);
    int bits = 0;
    unsigned long request = 0;
    switch (f) {
    case EscapeFunction::SetRts: bits = TIOCM_RTS; request = TIOCMBIS; break;
    case EscapeFunction::ClrRts: bits = TIOCM_RTS; request = TIOCMBIC; break;
    case EscapeFunction::SetDtr: bits = TIOCM_DTR; request = TIOCMBIS; break;
    case EscapeFunction::ClrDtr: bits = TIOCM_DTR; request = TIOCMBIC; break;
    }
    return LineAnswered(h, ::ioctl(Native(*entry->Port), request, &bits) == 0);
}

bool SerialPlatform::GetCommModemStatus(Handle h, std::uint32_t& status)
{
    status = 0;
    PortEntry* entry = Find(h);
    if (entry == nullptr)
        return LineAnswered(h, false);
    // A sleep, not a busy wait: milliseconds on the link's own thread.
    if (entry->Settle.count() > 0)
        std::this_thread::sleep_for(entry->Settle);
    int bits = 0;
    if (::ioctl(Native(*entry->Port), TIOCMGET, &bits) != 0)
        return LineAnswered(h, false);
    if ((bits & TIOCM_CTS) != 0)
        status |= MsCtsOn;
    if ((bits & TIOCM_DSR) != 0)
        status |= 0x0020; // MS_DSR_ON
    if ((bits & TIOCM_RNG) != 0)
        status |= 0x0040; // MS_RING_ON
    if ((bits & TIOCM_CAR) != 0)
        status |= 0x0080; // MS_RLSD_ON
    return true;
}

bool SerialPlatform::CloseHandle(Handle h)
{
    const auto it = open_.find(h);
    if (it == open_.end())
        return false;
    QSerialPort& port = *it->second.Port;
    if (port.isOpen()) {
        // Not every driver ends the break when the port closes; the box
        // must lose its supply with the port.
        ::ioctl(Native(port), TIOCCBRK);
        port.close();
    }
    open_.erase(it);
    return true;
}

std::uint32_t SerialPlatform::TimeGetTime()
{
    return SteadyMilliseconds();
}

std::int64_t SerialPlatform::QueryPerformanceFrequency()
{
    return SteadyCounterFrequency();
}

std::int64_t SerialPlatform::QueryPerformanceCounter()
{
    return SteadyCounter();
}

} // namespace tervu::link
