// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/ftdi/LibFtdiDevice.h"

#include "link/ports/ftdi/ByteClock.h"
#include "link/ports/ftdi/Exchange.h"

#include <ftdi.h>
#include <libusb.h>

#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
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

// How long an overlapped exchange waits for the next sample before the
// chip counts as no longer answering: many latency periods, and far longer
// than any chunk takes at the slowest step kept.
constexpr std::chrono::milliseconds StopAnsweringAfter{500};

std::optional<ChipFamily> FamilyOf(ftdi_chip_type type)
{
    switch (type) {
    case TYPE_AM: return ChipFamily::Am;
    case TYPE_BM: return ChipFamily::Bm;
    case TYPE_2232C: return ChipFamily::C2232;
    case TYPE_R: return ChipFamily::R;
    case TYPE_2232H: return ChipFamily::H2232;
    case TYPE_4232H: return ChipFamily::H4232;
    case TYPE_232H: return ChipFamily::H232;
    case TYPE_230X: return ChipFamily::X;
    }
    return std::nullopt;
}

class LibFtdiDevice : public FtdiDevice {
public:
    LibFtdiDevice(Context ctx, std::string chipName, std::int64_t nominalStepNs)
        : ctx_(std::move(ctx)), chipName_(std::move(chipName)), nominalStepNs_(nominalStepNs)
    {
    }

    std::string ChipName() const override { return chipName_; }
    std::int64_t NominalStepNs() const override { return nominalStepNs_; }

    // libftdi's asynchronous transfers: the whole read and the whole write
    // are submitted at once, so that an IN transfer is always waiting while
    // the chip drives and the chip's 256-byte receive buffer never stops
    // it. libftdi's own wait for them has no timeout; this one gives up
    // when no sample has come for StopAnsweringAfter.
    ExchangeResult Play(std::span<const std::uint8_t> out, std::span<std::uint8_t> returned) override
    {
        if (returned.size() < out.size())
            return {false, "no room for the samples"};
        if (out.empty())
            return {true, {}};
        const int n = static_cast<int>(out.size());
        ftdi_context* ctx = ctx_.get();
        ftdi_transfer_control* reading = ftdi_read_data_submit(ctx, returned.data(), n);
        if (reading == nullptr)
            return {false, "USB read failed: " + std::string(ftdi_get_error_string(ctx))};
        ftdi_transfer_control* writing = ftdi_write_data_submit(ctx, const_cast<std::uint8_t*>(out.data()), n);
        if (writing == nullptr) {
            Cancel(reading);
            return {false, "USB write failed: " + std::string(ftdi_get_error_string(ctx))};
        }
        using Clock = std::chrono::steady_clock;
        int seen = reading->offset;
        Clock::time_point progress = Clock::now();
        std::string failed;
        while (!(reading->completed && writing->completed)) {
            timeval wait{0, 10000};
            const int r = libusb_handle_events_timeout_completed(ctx->usb_ctx, &wait, nullptr);
            if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED) {
                failed = std::string("USB transfer failed: ") + libusb_error_name(r);
                break;
            }
            if (reading->offset != seen) {
                seen = reading->offset;
                progress = Clock::now();
            } else if (Clock::now() - progress > StopAnsweringAfter) {
                failed = "the chip stopped answering (" + std::to_string(n - seen) + " of " + std::to_string(n)
                    + " samples missing)";
                break;
            }
        }
        if (failed.empty() && (reading->offset != n || writing->offset != n))
            failed = "USB transfer failed: " + std::to_string(writing->offset) + " of " + std::to_string(n)
                + " bytes written, " + std::to_string(reading->offset) + " samples read";
        if (!failed.empty()) {
            Cancel(reading);
            Cancel(writing);
            error_ = failed;
            return {false, failed};
        }
        ftdi_transfer_data_done(writing);
        ftdi_transfer_data_done(reading);
        return {true, {}};
    }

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
    static void Cancel(ftdi_transfer_control* tc)
    {
        if (tc->completed) {
            ftdi_transfer_data_done(tc);
            return;
        }
        timeval wait{1, 0};
        ftdi_transfer_data_cancel(tc, &wait);
    }

    Context ctx_;
    std::string chipName_;
    std::int64_t nominalStepNs_ = 0;
    std::string error_;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> held_;
};

// The libusb error of opening the device at where, or 0 when it opens now.
int WhyNoOpen(libusb_context* usb, const UsbLocation& where)
{
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(usb, &list);
    if (n < 0)
        return static_cast<int>(n);
    int error = LIBUSB_ERROR_NOT_FOUND;
    for (ssize_t i = 0; i < n; ++i) {
        if (libusb_get_bus_number(list[i]) != where.Bus || libusb_get_device_address(list[i]) != where.Address)
            continue;
        libusb_device_handle* handle = nullptr;
        error = libusb_open(list[i], &handle);
        if (error == 0)
            libusb_close(handle);
        break;
    }
    libusb_free_device_list(list, 1);
    return error;
}

} // namespace

std::unique_ptr<FtdiDevice> LibFtdiOpener::Open(const UsbLocation& where, std::uint8_t outputMask, std::uint8_t pins,
                                                std::int64_t stepNs, std::string& why)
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
    case -8: {
        // libftdi says only that the open failed: ask libusb what it was.
        const int error = WhyNoOpen(ctx->usb_ctx, where);
        if (error == LIBUSB_ERROR_ACCESS)
            why = "no permission to use " + usb + " directly (LIBUSB_ERROR_ACCESS); " + PermissionHint;
        else
            why = usb + " cannot be opened (" + (error < 0 ? libusb_error_name(error) : ftdi_get_error_string(ctx.get()))
                + "); " + PlainKindHint;
        return nullptr;
    }
    case -5:
        why = usb + " is claimed by another program, or its serial driver would not let it go; close that "
                    "program or " + PlainKindHint;
        return nullptr;
    default:
        why = usb + " cannot be opened (" + ftdi_get_error_string(ctx.get()) + "); " + PlainKindHint;
        return nullptr;
    }
    const std::optional<ChipFamily> family = FamilyOf(ctx->type);
    // The AM chips have no bit-bang mode, the BM chips only the asynchronous one.
    const std::optional<BaudDivisor> divisor =
        family ? DivisorForStep(*family, stepNs, ctx->index) : std::optional<BaudDivisor>();
    if (!divisor) {
        why = "this FTDI chip has no synchronous bit-bang mode; " + std::string(PlainKindHint);
        return nullptr;
    }
    const ChipClock& clock = ClockOf(*family);
    // Entering bit-bang: the box draws its supply from TXD in break, so it
    // is without power until the open's break, and starts from there as on
    // a serial port. What the pins show in the moment the mode changes is
    // not documented; so the UART is first left at the very levels of the
    // first pin byte (TXD idle, DTR and RTS off), and whichever the chip
    // shows then, no line moves until the break.
    // The divisor goes to the chip as it is: ftdi_set_baudrate would scale
    // it by 4 once bit-bang is on.
    if (ftdi_setdtr_rts(ctx.get(), 0, 0) != 0
        || ftdi_set_line_property2(ctx.get(), BITS_8, STOP_BIT_1, NONE, BREAK_OFF) != 0
        || ftdi_set_latency_timer(ctx.get(), 1) != 0 || ftdi_set_bitmode(ctx.get(), outputMask, BITMODE_SYNCBB) != 0
        || libusb_control_transfer(ctx->usb_dev, FTDI_DEVICE_OUT_REQTYPE, SIO_SET_BAUDRATE_REQUEST, divisor->Value,
                                   divisor->Index, nullptr, 0, ctx->usb_write_timeout)
            < 0
        || ftdi_tcioflush(ctx.get()) != 0) {
        why = "the chip refused synchronous bit-bang mode (" + std::string(ftdi_get_error_string(ctx.get())) + "); "
            + PlainKindHint;
        return nullptr;
    }
    auto device = std::make_unique<LibFtdiDevice>(std::move(ctx), std::string(clock.Name),
                                                  std::llround(StepNs(divisor->Eighths, clock.FastestRatio)));
    // The first byte sets the pins; a sample must come back for it.
    std::uint8_t sample = 0;
    const ExchangeResult first = device->Play(std::span(&pins, 1), std::span(&sample, 1));
    if (!first.Ok) {
        why = "the chip does not answer in synchronous bit-bang mode (" + first.Why + "); " + PlainKindHint;
        return nullptr;
    }
    return device;
}

} // namespace tervu::link::ftdi
