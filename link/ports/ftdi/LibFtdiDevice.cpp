#include "link/ports/ftdi/LibFtdiDevice.h"

#include "link/ports/ftdi/Exchange.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace tervu::link::ftdi {

namespace {

// What to do when the chip cannot be had.
constexpr const char* PermissionHint =
    "install the package's udev rule (70-tervu12-ftdi.rules) and plug the adapter in again, or choose the "
    "plain ftdi kind";
constexpr const char* PlainKindHint = "choose the plain ftdi kind for this port";

std::string UsbName(const UsbLocation& where)
{
    char text[32];
    std::snprintf(text, sizeof text, "%03d/%03d", where.Bus, where.Address);
    return text;
}

struct ContextDeleter {
    void operator()(ftdi_context* ctx) const
    {
        if (ctx == nullptr)
            return;
        if (ctx->usb_dev != nullptr) {
            // Back to the UART: TXD leaves break and the box its supply, as
            // when a serial port closes. Then the serial driver gets it back.
            ftdi_set_bitmode(ctx, 0, BITMODE_RESET);
            ftdi_usb_close(ctx);
        }
        ftdi_free(ctx);
    }
};

using Context = std::unique_ptr<ftdi_context, ContextDeleter>;

class LibFtdiDevice : public FtdiDevice {
public:
    explicit LibFtdiDevice(Context ctx) : ctx_(std::move(ctx)) {}

    bool Write(std::span<const std::uint8_t> bytes) override
    {
        const int n = static_cast<int>(bytes.size());
        const int written = ftdi_write_data(ctx_.get(), bytes.data(), n);
        if (written == n)
            return true;
        error_ = written < 0 ? "USB write failed: " + std::string(ftdi_get_error_string(ctx_.get()))
                             : "USB write short: " + std::to_string(written) + " of " + std::to_string(n) + " bytes";
        return false;
    }

    // One bulk transfer, not libftdi's read, which goes on with more until
    // it has all it asked for: between two transfers the next chunk is
    // better written, so that the chip never runs dry.
    int Read(std::span<std::uint8_t> into) override
    {
        std::size_t n = std::min(into.size(), held_.size());
        std::copy_n(held_.begin(), n, into.begin());
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
        if (n > 0)
            return static_cast<int>(n);
        // Whole packets, each headed by the two modem-status bytes.
        const std::size_t packet = std::max(ctx_->max_packet_size, 3u);
        const std::size_t packets = std::max<std::size_t>(1, (into.size() + packet - 3) / (packet - 2));
        buffer_.resize(packets * packet);
        int got = 0;
        const int r = libusb_bulk_transfer(ctx_->usb_dev, static_cast<unsigned char>(ctx_->out_ep), buffer_.data(),
                                           static_cast<int>(buffer_.size()), &got, ctx_->usb_read_timeout);
        if (r < 0) {
            error_ = std::string("USB read failed: ") + libusb_error_name(r);
            return -1;
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(got); at += packet) {
            const std::size_t end = std::min(at + packet, static_cast<std::size_t>(got));
            for (std::size_t i = at + 2; i < end; ++i) {
                if (n < into.size())
                    into[n++] = buffer_[i];
                else
                    held_.push_back(buffer_[i]); // more came than asked for: kept for the next read
            }
        }
        return static_cast<int>(n);
    }

    std::string LastError() const override { return error_; }

private:
    Context ctx_;
    std::string error_;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> held_;
};

bool DoesSyncBitBang(ftdi_chip_type type)
{
    // The AM chips have no bit-bang mode, the BM chips only the asynchronous one.
    return type != TYPE_AM && type != TYPE_BM;
}

} // namespace

std::unique_ptr<FtdiDevice> LibFtdiOpener::Open(const UsbLocation& where, std::uint8_t outputMask, std::uint8_t pins,
                                                int bytesPerSecond, std::string& why)
{
    Context ctx(ftdi_new());
    if (!ctx) {
        why = "libftdi could not start (libusb not usable here)";
        return nullptr;
    }
    ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    if (where.Interface < 0 || where.Interface > 3
        || ftdi_set_interface(ctx.get(), static_cast<ftdi_interface>(INTERFACE_A + where.Interface)) != 0) {
        why = "the chip has no channel " + std::to_string(where.Interface) + "; " + PlainKindHint;
        return nullptr;
    }
    const std::string usb = "USB device " + UsbName(where);
    switch (ftdi_usb_open_bus_addr(ctx.get(), static_cast<std::uint8_t>(where.Bus),
                                   static_cast<std::uint8_t>(where.Address))) {
    case 0:
        break;
    case -3:
        why = usb + " is not there (unplugged?)";
        return nullptr;
    case -4:
    case -8:
        why = "no permission to use " + usb + " directly; " + PermissionHint;
        return nullptr;
    case -5:
        why = usb + " is claimed by another program, or its serial driver would not let it go; close that "
                    "program or " + PlainKindHint;
        return nullptr;
    default:
        why = usb + " cannot be opened (" + ftdi_get_error_string(ctx.get()) + "); " + PlainKindHint;
        return nullptr;
    }
    if (!DoesSyncBitBang(ctx->type)) {
        why = "this FTDI chip has no synchronous bit-bang mode; " + std::string(PlainKindHint);
        return nullptr;
    }
    if (ftdi_set_latency_timer(ctx.get(), 1) != 0 || ftdi_set_bitmode(ctx.get(), outputMask, BITMODE_SYNCBB) != 0
        || ftdi_set_baudrate(ctx.get(), bytesPerSecond) != 0 || ftdi_tcioflush(ctx.get()) != 0) {
        why = "the chip refused synchronous bit-bang mode (" + std::string(ftdi_get_error_string(ctx.get())) + "); "
            + PlainKindHint;
        return nullptr;
    }
    auto device = std::make_unique<LibFtdiDevice>(std::move(ctx));
    // The first byte sets the pins; a sample must come back for it.
    std::uint8_t sample = 0;
    const ExchangeResult first = Exchange(*device, std::span(&pins, 1), std::span(&sample, 1));
    if (!first.Ok) {
        why = "the chip does not answer in synchronous bit-bang mode (" + first.Why + "); " + PlainKindHint;
        return nullptr;
    }
    return device;
}

} // namespace tervu::link::ftdi
