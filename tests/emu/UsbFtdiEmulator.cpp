// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/emu/UsbFtdiEmulator.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tervu::emu {

namespace {

constexpr std::uint8_t EndpointOut = 0x02;
constexpr std::uint8_t EndpointIn = 0x81;
constexpr int PacketSize = 64;
constexpr int StatusBytes = 2;
// The line status byte of an idle chip: transmitter empty.
constexpr std::uint8_t LineStatusIdle = 0x60;
// A request for an URB that is not done yet waits at most this long for one
// before it answers "try again", so that libusb gets to its own timeouts.
constexpr Micros LongestHold = 10000;

constexpr std::uint32_t Capabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION
    | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// The SIO requests of the chip (vendor requests to the device).
enum SioRequest : std::uint8_t {
    SioReset = 0x00,
    SioModemControl = 0x01,
    SioFlowControl = 0x02,
    SioBaudRate = 0x03,
    SioData = 0x04,
    SioPollModemStatus = 0x05,
    SioEventChar = 0x06,
    SioErrorChar = 0x07,
    SioSetLatency = 0x09,
    SioGetLatency = 0x0A,
    SioBitMode = 0x0B,
    SioReadPins = 0x0C,
    SioReadEeprom = 0x90,
};

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    char digits[3];
    for (const std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

// Device and configuration descriptors of an FT232R: one interface, bulk
// endpoints 0x81 and 0x02 of 64 bytes.
std::vector<std::uint8_t> Descriptors(const EmulatorOptions& o)
{
    const auto lo = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
    const auto hi = [](int v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); };
    return {
        // device
        18, 1, 0x00, 0x02, 0, 0, 0, 8, lo(o.VendorId), hi(o.VendorId), lo(o.ProductId), hi(o.ProductId),
        lo(o.BcdDevice), hi(o.BcdDevice), 1, 2, 3, 1,
        // configuration, 32 bytes in all, bus powered, 90 mA
        9, 2, 32, 0, 1, 1, 0, 0xA0, 45,
        // interface 0: vendor specific, two endpoints
        9, 4, 0, 0, 2, 0xFF, 0xFF, 0xFF, 2,
        // endpoints
        7, 5, EndpointIn, 2, PacketSize, 0, 0,
        7, 5, EndpointOut, 2, PacketSize, 0, 0,
    };
}

struct Urb {
    UMockdevIoctlData* Data = nullptr;   // the urb struct, resolved (ours: one reference)
    UMockdevIoctlData* Buffer = nullptr; // its buffer, owned by Data
    std::uint8_t Type = 0;
    std::uint8_t Endpoint = 0;
    Micros Submitted = 0;
    std::size_t Accepted = 0; // OUT: bytes the chip has taken
    std::size_t Filled = 0;   // IN: bytes of packets gathered
    bool Done = false;        // finished early: control, discarded, unplugged
    int Status = 0;
    int Actual = 0;

    usbdevfs_urb& Struct() const { return *reinterpret_cast<usbdevfs_urb*>(Data->data); }
    std::span<std::uint8_t> Bytes() const
    {
        if (Buffer == nullptr)
            return {};
        return {Buffer->data, static_cast<std::size_t>(Buffer->data_len)};
    }
};

// One lock for every emulator and its handlers. The handlers run on
// umockdev's worker thread, which gets to them through GLib; taking this
// lock before touching anything makes the order of the two threads plain
// (also to the race detector, which cannot see into GLib).
std::recursive_mutex& EmulatorMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

} // namespace

Micros SteadyMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// One plugging-in of the chip: its own state, node and handler.
class UsbFtdiEmulator::Device {
public:
    Device(UsbFtdiEmulator& owner, const std::string& node)
        : owner_(owner), chip_(owner.cable_), node_(node)
    {
        chip_.SetClockRatio(owner.options_.ClockRatio);
        chip_.IgnoreBitMode(owner.options_.IgnoresBitMode);
        handler_ = umockdev_ioctl_base_new();
        g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&Device::OnIoctl), this);
        g_signal_connect(handler_, "client-connected", G_CALLBACK(&Device::OnConnected), this);
        g_signal_connect(handler_, "client-vanished", G_CALLBACK(&Device::OnVanished), this);
    }

    ~Device()
    {
        DropUrbs();
        g_signal_handlers_disconnect_by_data(handler_, this);
        g_object_unref(handler_);
    }

    UMockdevIoctlBase* Handler() const { return handler_; }
    std::uint8_t ChipMode() const { return chip_.Mode(); }
    const std::string& Node() const { return node_; }
    EmulatorCounts& Counts() { return counts_; }

    // The chip goes: transfers in flight end with an error and can still be
    // reaped, as the kernel does it; everything else fails.
    void Unplug()
    {
        plugged_ = false;
        for (Urb& urb : urbs_) {
            if (!urb.Done)
                Finish(urb, -ESHUTDOWN, 0);
        }
    }

private:
    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        static_cast<Device*>(self)->HandleIoctl(client);
        return TRUE;
    }
    static void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer self)
    {
        auto* device = static_cast<Device*>(self);
        const std::lock_guard lock(EmulatorMutex());
        ++device->counts_.Opens;
    }
    // The file was closed: what it had in flight and claimed goes with it.
    static void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer self)
    {
        auto* device = static_cast<Device*>(self);
        const std::lock_guard lock(EmulatorMutex());
        device->DropUrbs();
        device->claimed_ = false;
    }

    void DropUrbs()
    {
        for (Urb& urb : urbs_)
            g_object_unref(urb.Data);
        urbs_.clear();
    }

    static void Complete(UMockdevIoctlClient* client, long result, int error)
    {
        umockdev_ioctl_client_complete(client, result, error);
    }

    // The ioctl's argument as the struct it points to.
    static UMockdevIoctlData* Resolve(UMockdevIoctlClient* client, std::size_t size)
    {
        return umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, nullptr);
    }

    void HandleIoctl(UMockdevIoctlClient* client)
    {
        std::unique_lock lock(EmulatorMutex());
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
            Reap(client, lock);
            return;
        }
        if (!plugged_) {
            Complete(client, -1, ENODEV);
            return;
        }
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES:
            Answer(client, sizeof(std::uint32_t), [](std::uint8_t* data) {
                std::memcpy(data, &Capabilities, sizeof Capabilities);
                return 0;
            });
            return;
        case USBDEVFS_CLAIMINTERFACE:
            Answer(client, sizeof(unsigned int), [this](std::uint8_t*) { return Claim() ? 0 : -EBUSY; });
            return;
        case USBDEVFS_RELEASEINTERFACE:
            Answer(client, sizeof(unsigned int), [this](std::uint8_t*) {
                if (!claimed_)
                    return -EINVAL;
                claimed_ = false;
                return 0;
            });
            return;
        case USBDEVFS_DISCONNECT_CLAIM:
            Answer(client, sizeof(usbdevfs_disconnect_claim), [this](std::uint8_t*) {
                if (counts_.DriverBound)
                    owner_.TtyGone();
                counts_.DriverBound = false;
                return Claim() ? 0 : -EBUSY;
            });
            return;
        case USBDEVFS_GETDRIVER:
            Answer(client, sizeof(usbdevfs_getdriver), [this](std::uint8_t* data) {
                auto& get = *reinterpret_cast<usbdevfs_getdriver*>(data);
                if (get.interface != 0)
                    return -EINVAL;
                const char* driver = counts_.DriverBound ? "ftdi_sio" : claimed_ ? "usbfs" : nullptr;
                if (driver == nullptr)
                    return -ENODATA;
                std::snprintf(get.driver, sizeof get.driver, "%s", driver);
                return 0;
            });
            return;
        case USBDEVFS_IOCTL:
            Answer(client, sizeof(usbdevfs_ioctl), [this](std::uint8_t* data) {
                const auto& command = *reinterpret_cast<usbdevfs_ioctl*>(data);
                if (command.ifno != 0)
                    return -EINVAL;
                if (command.ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
                    if (!counts_.DriverBound)
                        return -ENODATA;
                    counts_.DriverBound = false;
                    owner_.TtyGone();
                    return 0;
                }
                if (command.ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
                    if (claimed_ || counts_.DriverBound)
                        return -EBUSY;
                    counts_.DriverBound = true;
                    owner_.TtyBack();
                    return 1; // a driver was bound
                }
                return -ENOTTY;
            });
            return;
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
        case USBDEVFS_RESET:
            Complete(client, 0, 0);
            return;
        case USBDEVFS_CONNECTINFO:
            Answer(client, sizeof(usbdevfs_connectinfo), [this](std::uint8_t* data) {
                auto& info = *reinterpret_cast<usbdevfs_connectinfo*>(data);
                info.devnum = static_cast<unsigned>(owner_.address_);
                info.slow = 0;
                return 0;
            });
            return;
        case USBDEVFS_GET_SPEED:
            Complete(client, 2, 0); // full speed
            return;
        case USBDEVFS_SUBMITURB:
            Submit(client);
            return;
        case USBDEVFS_DISCARDURB:
            Discard(client);
            return;
        default:
            Complete(client, -1, ENOTTY);
            return;
        }
    }

    // Resolves the argument, lets answer fill it in and completes with its
    // result (a negative errno for failures).
    template <typename F>
    void Answer(UMockdevIoctlClient* client, std::size_t size, F answer)
    {
        UMockdevIoctlData* data = Resolve(client, size);
        if (data == nullptr) {
            Complete(client, -1, EFAULT);
            return;
        }
        const int result = answer(data->data);
        if (result < 0)
            Complete(client, -1, -result);
        else
            Complete(client, result, 0);
        g_object_unref(data);
    }

    bool Claim()
    {
        if (counts_.DriverBound)
            return false;
        claimed_ = true;
        return true;
    }

    void Submit(UMockdevIoctlClient* client)
    {
        Urb urb;
        urb.Data = Resolve(client, sizeof(usbdevfs_urb));
        if (urb.Data == nullptr) {
            Complete(client, -1, EFAULT);
            return;
        }
        usbdevfs_urb& s = urb.Struct();
        urb.Type = s.type;
        urb.Endpoint = s.endpoint;
        if (s.buffer_length > 0) {
            urb.Buffer = umockdev_ioctl_data_resolve(urb.Data, offsetof(usbdevfs_urb, buffer),
                                                     static_cast<std::size_t>(s.buffer_length), nullptr);
            if (urb.Buffer == nullptr) {
                g_object_unref(urb.Data);
                Complete(client, -1, EFAULT);
                return;
            }
            g_object_unref(urb.Buffer); // the urb holds it
        }
        const bool known = (urb.Type == USBDEVFS_URB_TYPE_CONTROL)
            || (urb.Type == USBDEVFS_URB_TYPE_BULK && (urb.Endpoint == EndpointOut || urb.Endpoint == EndpointIn));
        if (!known || !claimed_) {
            g_object_unref(urb.Data);
            Complete(client, -1, known ? EINVAL : ENOENT);
            return;
        }
        urb.Submitted = SteadyMicros();
        if (urb.Type == USBDEVFS_URB_TYPE_CONTROL)
            Control(urb);
        urbs_.push_back(urb);
        Pump(urb.Submitted);
        Complete(client, 0, 0);
    }

    void Discard(UMockdevIoctlClient* client)
    {
        const auto address = *reinterpret_cast<const gulong*>(umockdev_ioctl_client_get_arg(client)->data);
        for (Urb& urb : urbs_) {
            if (urb.Data->client_addr == address && !urb.Done) {
                Finish(urb, -ENOENT, static_cast<int>(urb.Accepted));
                Complete(client, 0, 0);
                return;
            }
        }
        Complete(client, -1, EINVAL);
    }

    static void Finish(Urb& urb, int status, int actual)
    {
        urb.Done = true;
        urb.Status = status;
        urb.Actual = actual;
    }

    // A vendor request to the chip, answered at once; the transfer still
    // takes its time.
    void Control(Urb& urb)
    {
        const std::span<std::uint8_t> bytes = urb.Bytes();
        if (bytes.size() < 8) {
            Finish(urb, -EPIPE, 0);
            return;
        }
        const std::uint8_t type = bytes[0];
        const std::uint8_t request = bytes[1];
        const auto value = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
        const auto index = static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8));
        const std::span<std::uint8_t> data = bytes.subspan(8);
        const Micros now = SteadyMicros();
        const auto in = [&](std::initializer_list<std::uint8_t> answer) {
            const std::size_t n = std::min(answer.size(), data.size());
            std::copy_n(answer.begin(), n, data.begin());
            Finish(urb, 0, static_cast<int>(n));
        };
        if (type == 0x40) {
            switch (request) {
            case SioReset:
                if (value == 0)
                    chip_.Reset(now);
                else if (value == 1)
                    chip_.PurgeToPins(now);
                else if (value == 2)
                    chip_.PurgeToHost(now);
                break;
            case SioModemControl: {
                const bool dtr = (value & 0x0100) != 0 ? (value & 1) != 0 : dtrSet_;
                const bool rts = (value & 0x0200) != 0 ? (value & 2) != 0 : rtsSet_;
                dtrSet_ = dtr;
                rtsSet_ = rts;
                chip_.SetModemControl(dtr, rts, now);
                break;
            }
            case SioBaudRate:
                chip_.SetBaudDivisor(value, index);
                break;
            case SioSetLatency:
                chip_.SetLatency(static_cast<std::uint8_t>(value & 0xFF));
                break;
            case SioBitMode:
                chip_.SetBitMode(static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8), now);
                break;
            case SioFlowControl:
            case SioData:
            case SioEventChar:
            case SioErrorChar:
                break;
            default:
                Finish(urb, -EPIPE, 0);
                return;
            }
            Finish(urb, 0, 0);
            return;
        }
        if (type == 0xC0) {
            switch (request) {
            case SioPollModemStatus:
                in({chip_.ModemStatus(now), LineStatusIdle});
                return;
            case SioGetLatency:
                in({chip_.Latency()});
                return;
            case SioReadPins:
                in({chip_.ReadPins(now)});
                return;
            case SioReadEeprom:
                in({0, 0});
                return;
            default:
                break;
            }
        }
        Finish(urb, -EPIPE, 0); // a stall, as for any request the chip does not know
    }

    // Lets the chip take what OUT transfers still hold, in order.
    void Pump(Micros now)
    {
        for (Urb& urb : urbs_) {
            if (urb.Done || urb.Type != USBDEVFS_URB_TYPE_BULK || urb.Endpoint != EndpointOut)
                continue;
            const std::span<std::uint8_t> bytes = urb.Bytes();
            const std::size_t taken = chip_.Accept(bytes.subspan(urb.Accepted), now);
            urb.Accepted += taken;
            counts_.BulkOut += taken;
            if (urb.Accepted < bytes.size())
                break; // later ones wait behind it
        }
        CheckUnplug();
    }

    void CheckUnplug()
    {
        const auto& after = owner_.options_.UnplugAfterBytes;
        if (plugged_ && after && chip_.BytesDriven() >= *after)
            owner_.DeviceLost(*this);
    }

    // Samples the next IN packet can carry into urb.
    static std::size_t PacketRoom(const Urb& urb)
    {
        const std::size_t left = urb.Bytes().size() - urb.Filled;
        return left > StatusBytes ? std::min<std::size_t>(PacketSize - StatusBytes, left - StatusBytes) : 0;
    }

    // When the urb is done, or when it might be if nothing else happens.
    // An IN transfer waits for its next packet: full, or at the chip's
    // latency timer.
    Micros ReadyAt(const Urb& urb, Micros now)
    {
        const Micros done = urb.Submitted + owner_.options_.TransferMicros;
        if (urb.Done)
            return urb.Status == 0 ? done : urb.Submitted;
        if (urb.Endpoint == EndpointOut && urb.Accepted < urb.Bytes().size())
            return std::max(done, chip_.NextByteAt());
        if (urb.Endpoint == EndpointIn && plugged_)
            return std::max(done, chip_.InPacketAt(PacketRoom(urb), lastPacket_, now));
        return done;
    }

    // An IN transfer gathers the chip's 64-byte packets (two status bytes,
    // up to 62 samples) as the chip sends them: a full one whenever it has
    // the samples, a short or empty one when its latency timer runs out.
    // The short one ends the transfer, as does a full buffer.
    void Gather(Urb& urb, Micros now)
    {
        const std::span<std::uint8_t> buffer = urb.Bytes();
        for (;;) {
            const std::size_t room = PacketRoom(urb);
            if (room == 0) {
                Finish(urb, 0, static_cast<int>(urb.Filled));
                return;
            }
            if (chip_.InPacketAt(room, lastPacket_, now) > now)
                return;
            buffer[urb.Filled] = chip_.ModemStatus(now);
            buffer[urb.Filled + 1] = LineStatusIdle;
            const std::size_t n = chip_.Take(buffer.subspan(urb.Filled + StatusBytes, room), now);
            counts_.BulkIn += n;
            urb.Filled += StatusBytes + n;
            lastPacket_ = now;
            if (n < room) {
                Finish(urb, 0, static_cast<int>(urb.Filled));
                return;
            }
        }
    }

    void Reap(UMockdevIoctlClient* client, std::unique_lock<std::recursive_mutex>& lock)
    {
        UMockdevIoctlData* slot = Resolve(client, sizeof(void*));
        if (slot == nullptr) {
            Complete(client, -1, EFAULT);
            return;
        }
        const Micros deadline = SteadyMicros() + LongestHold;
        for (;;) {
            const Micros now = SteadyMicros();
            if (plugged_) {
                Pump(now);
                // The chip's packets go to the first IN transfer waiting.
                for (Urb& urb : urbs_) {
                    if (!urb.Done && urb.Type == USBDEVFS_URB_TYPE_BULK && urb.Endpoint == EndpointIn) {
                        Gather(urb, now);
                        break;
                    }
                }
            }
            Micros next = Never;
            for (auto it = urbs_.begin(); it != urbs_.end(); ++it) {
                const Micros ready = ReadyAt(*it, now);
                const bool gathering = !it->Done && it->Endpoint == EndpointIn;
                if (ready > now || gathering) {
                    next = std::min(next, std::max(ready, now + 1));
                    continue;
                }
                if (!it->Done)
                    Finish(*it, 0, static_cast<int>(it->Accepted));
                usbdevfs_urb& s = it->Struct();
                s.status = it->Status;
                s.actual_length = it->Actual;
                umockdev_ioctl_data_set_ptr(slot, 0, it->Data);
                g_object_unref(it->Data);
                urbs_.erase(it);
                ++counts_.Transfers;
                Complete(client, 0, 0);
                g_object_unref(slot);
                return;
            }
            if (urbs_.empty()) {
                Complete(client, -1, plugged_ ? EAGAIN : ENODEV);
                break;
            }
            // Not done yet: wait here a little rather than have libusb spin
            // on us, then "try again", so that libusb gets to its timeouts.
            if (now >= deadline) {
                Complete(client, -1, EAGAIN);
                break;
            }
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(std::min(next, deadline) - now));
            lock.lock();
        }
        g_object_unref(slot);
    }

    UsbFtdiEmulator& owner_;
    FtdiChip chip_;
    std::string node_;
    UMockdevIoctlBase* handler_ = nullptr;
    std::list<Urb> urbs_;
    bool plugged_ = true;
    bool claimed_ = false;
    bool dtrSet_ = false;
    bool rtsSet_ = false;
    Micros lastPacket_ = 0; // when the chip last sent an IN packet
    EmulatorCounts counts_;
};

UsbFtdiEmulator::UsbFtdiEmulator(link::SimulatedBox& box, EmulatorOptions options)
    : box_(box), options_(std::move(options)), cable_(box)
{
    if (!PreloadListed())
        throw std::runtime_error("the emulated FTDI chip needs the umockdev preload: run under umockdev-wrapper");
    const std::lock_guard lock(EmulatorMutex());
    testbed_ = umockdev_testbed_new();
    address_ = options_.Address;
    AddDevice();
    // Only a process whose /sys is the testbed can see the device: then no
    // request can reach a real one.
    const std::string busnum = sysPath_ + "/busnum";
    if (!umockdev_in_mock_environment() || ::access(busnum.c_str(), R_OK) != 0) {
        g_object_unref(testbed_);
        throw std::runtime_error("the umockdev preload is listed but does not redirect /sys; is umockdev installed?");
    }
}

bool UsbFtdiEmulator::PreloadListed()
{
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

UsbFtdiEmulator::~UsbFtdiEmulator()
{
    {
        const std::lock_guard lock(EmulatorMutex());
        device_.reset();
        retired_.clear();
    }
    // Outside the lock: this waits for the worker thread, which may want it.
    g_object_unref(testbed_);
}

std::string UsbFtdiEmulator::TtyDevice() const
{
    return "/dev/" + options_.TtyName;
}

int UsbFtdiEmulator::Address() const
{
    const std::lock_guard lock(EmulatorMutex());
    return address_;
}

EmulatorCounts UsbFtdiEmulator::Counts() const
{
    const std::lock_guard lock(EmulatorMutex());
    EmulatorCounts counts = device_ ? device_->Counts() : EmulatorCounts{};
    counts.Transfers += past_.Transfers;
    counts.BulkOut += past_.BulkOut;
    counts.BulkIn += past_.BulkIn;
    counts.Opens += past_.Opens;
    return counts;
}

std::vector<link::SimulatedBox::Edge> UsbFtdiEmulator::BoxEdges() const
{
    const std::lock_guard lock(EmulatorMutex());
    return box_.Edges();
}

std::vector<std::string> UsbFtdiEmulator::BoxBreaches() const
{
    const std::lock_guard lock(EmulatorMutex());
    return box_.Breaches();
}

bool UsbFtdiEmulator::Plugged() const
{
    const std::lock_guard lock(EmulatorMutex());
    return !sysPath_.empty();
}

void UsbFtdiEmulator::AddDevice()
{
    char node[32];
    std::snprintf(node, sizeof node, "bus/usb/%03d/%03d", options_.Bus, address_);
    const std::string usbName = std::to_string(options_.Bus) + "-1";
    const std::string usbPath = "/devices/usb" + std::to_string(options_.Bus) + "/" + usbName;
    const std::string interfacePath = usbPath + "/" + usbName + ":1.0";
    const std::string portPath = interfacePath + "/" + options_.TtyName;
    char ids[64];
    std::snprintf(ids, sizeof ids, "A: idVendor=%04x\nA: idProduct=%04x\nA: bcdDevice=%04x\n", options_.VendorId,
                  options_.ProductId, options_.BcdDevice);
    const int minor = (options_.Bus - 1) * 128 + (address_ - 1);
    // The tty has no device number ("dev"): the port lock the open takes on
    // it would be a file in the machine's lock directory, shared by every
    // run of the tests at once.
    ttyRecord_ =
        "P: " + portPath + "\n"
        "E: DRIVER=ftdi_sio\n"
        "E: SUBSYSTEM=usb-serial\n"
        "\n"
        "P: " + portPath + "/tty/" + options_.TtyName + "\n"
        "E: SUBSYSTEM=tty\n"
        "L: device=../../../" + options_.TtyName + "\n"
        "\n";
    const std::string record =
        "P: " + usbPath + "\n"
        "N: " + node + "\n"
        "E: DEVNAME=/dev/" + node + "\n"
        "E: DEVTYPE=usb_device\n"
        "E: DRIVER=usb\n"
        "E: SUBSYSTEM=usb\n"
        "E: BUSNUM=" + std::string(node + 8, 3) + "\n"
        "E: DEVNUM=" + std::string(node + 12, 3) + "\n"
        "A: busnum=" + std::to_string(options_.Bus) + "\n"
        "A: devnum=" + std::to_string(address_) + "\n"
        "A: dev=189:" + std::to_string(minor) + "\n"
        + ids +
        "A: speed=12\n"
        "A: bConfigurationValue=1\n"
        "A: bNumConfigurations=1\n"
        "A: bNumInterfaces= 1\n"
        "A: manufacturer=FTDI\n"
        "A: product=FT232R USB UART\n"
        "A: serial=TERVUEMU\n"
        "H: descriptors=" + Hex(Descriptors(options_)) + "\n"
        "\n"
        "P: " + interfacePath + "\n"
        "E: DEVTYPE=usb_interface\n"
        "E: DRIVER=ftdi_sio\n"
        "E: SUBSYSTEM=usb\n"
        "A: bInterfaceNumber=00\n"
        "A: bInterfaceClass=ff\n"
        "A: bNumEndpoints=02\n"
        "\n"
        + ttyRecord_;
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        const std::string why = error != nullptr ? error->message : "?";
        g_clear_error(&error);
        throw std::runtime_error("cannot add the emulated chip to the testbed: " + why);
    }
    auto device = std::make_shared<Device>(*this, "/dev/" + std::string(node));
    if (!umockdev_testbed_attach_ioctl(testbed_, device->Node().c_str(), device->Handler(), &error)) {
        const std::string why = error != nullptr ? error->message : "?";
        g_clear_error(&error);
        throw std::runtime_error("cannot attach the emulated chip: " + why);
    }
    device_ = std::move(device);
    ttyPresent_ = true;
    sysPath_ = "/sys" + usbPath;
    // Deepest first: removing a device leaves its children's links behind.
    sysPaths_ = {"/sys" + portPath + "/tty/" + options_.TtyName, "/sys" + portPath, "/sys" + interfacePath, sysPath_};
}

// The serial driver lets go of the interface: the kernel takes its port
// and tty out of sysfs, and puts them back when it binds again.
void UsbFtdiEmulator::TtyGone()
{
    if (sysPath_.empty() || !ttyPresent_)
        return;
    umockdev_testbed_remove_device(testbed_, sysPaths_[0].c_str());
    umockdev_testbed_remove_device(testbed_, sysPaths_[1].c_str());
    ttyPresent_ = false;
}

void UsbFtdiEmulator::TtyBack()
{
    if (sysPath_.empty() || ttyPresent_)
        return;
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, ttyRecord_.c_str(), &error))
        g_clear_error(&error);
    ttyPresent_ = true;
}

bool UsbFtdiEmulator::GivenBack() const
{
    const std::lock_guard lock(EmulatorMutex());
    return !device_ || (device_->ChipMode() == FtdiChip::ModeReset && device_->Counts().DriverBound && ttyPresent_);
}

bool UsbFtdiEmulator::TtyPresent() const
{
    const std::lock_guard lock(EmulatorMutex());
    return ttyPresent_;
}

void UsbFtdiEmulator::DeviceLost(Device& device)
{
    const std::lock_guard lock(EmulatorMutex());
    if (device_.get() != &device || sysPath_.empty())
        return;
    device.Unplug();
    options_.UnplugAfterBytes.reset(); // once
    for (const std::string& path : sysPaths_)
        umockdev_testbed_remove_device(testbed_, path.c_str());
    sysPath_.clear();
    cable_.Undriven();
    if (options_.ReplugAfterMicros)
        replugAt_ = SteadyMicros() + *options_.ReplugAfterMicros;
}

void UsbFtdiEmulator::Unplug()
{
    const std::lock_guard lock(EmulatorMutex());
    if (device_)
        DeviceLost(*device_);
}

void UsbFtdiEmulator::Plug()
{
    const std::lock_guard lock(EmulatorMutex());
    if (!sysPath_.empty())
        return;
    replugAt_.reset();
    // The old device keeps answering its old file (with ENODEV) until that
    // is closed; the new one is another device at the next address.
    const EmulatorCounts old = device_->Counts();
    past_.Transfers += old.Transfers;
    past_.BulkOut += old.BulkOut;
    past_.BulkIn += old.BulkIn;
    past_.Opens += old.Opens;
    retired_.push_back(std::move(device_));
    ++address_;
    AddDevice();
}

void UsbFtdiEmulator::Tick()
{
    const std::lock_guard lock(EmulatorMutex());
    if (replugAt_ && SteadyMicros() >= *replugAt_)
        Plug();
}

} // namespace tervu::emu
