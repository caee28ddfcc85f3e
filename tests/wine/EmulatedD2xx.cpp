// SPDX-License-Identifier: GPL-3.0-or-later
// A test-only ftd2xx.dll: FTDI's D2XX interface in front of the emulated
// FT232R (tests/emu/FtdiChip) with the simulated box on its cable, for the
// Wine stages. It goes into the Wine prefix's system folder, where FTDI's
// driver puts the real one, and never into a package.
//
// What it models of the driver: one device per COM port named in
// TERVU_D2XX_PORTS ("5,12"), an FT232R each; the driver reading the chip
// all along into a buffer of its own, a USB transfer taking
// TERVU_D2XX_TRANSFER_US (1000) and a 64-byte packet per slot of a
// sixteenth of it, FT_Read's and FT_Write's timeouts; time that really
// passes (the chip catches up on each call); a COM port held by another
// program (TERVU_D2XX_HELD="5": listed as open, FT_Open fails); a cable
// pulled once the chip has driven TERVU_D2XX_PULL_AFTER_BYTES bytes; the
// byte clock at TERVU_D2XX_RATIO (16) times the baud rate; the device list's
// type and description from TERVU_D2XX_TYPE (5, FT232R) and
// TERVU_D2XX_DESCRIPTION. The box's
// inputs are TERVU_D2XX_SIGNALS. TERVU_D2XX_LOG names a file that gets a
// line for each open, bit-mode change, baud rate, pull and close, with the
// box's timing breaches (judged in chip time) at the close.
#include "link/ports/ftdi/ByteClock.h"
#include "link/simulated/SimulatedBox.h"
#include "tests/emu/BoxOnCable.h"
#include "tests/emu/FtdiChip.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using tervu::emu::BoxOnCable;
using tervu::emu::FtdiChip;
using tervu::emu::Micros;
using FT_STATUS = ULONG;
using FT_HANDLE = void*;

constexpr FT_STATUS FT_OK = 0;
constexpr FT_STATUS FT_INVALID_HANDLE = 1;
constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
constexpr FT_STATUS FT_IO_ERROR = 4;
constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
constexpr std::size_t PacketBytes = 64;
constexpr std::size_t PacketSamples = PacketBytes - 2;
constexpr Micros SlotsPerTransfer = 16;

std::string Env(const char* name, const char* fallback = "")
{
    char value[4096];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string(fallback);
}

std::vector<long> Numbers(const std::string& list)
{
    std::vector<long> out;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at)
            out.push_back(std::strtol(list.substr(at, comma - at).c_str(), nullptr, 10));
        at = comma + 1;
    }
    return out;
}

Micros NowMicros()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<Micros>(now.QuadPart / frequency.QuadPart * 1000000
                               + now.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart);
}

void Log(const std::string& line)
{
    const std::string path = Env("TERVU_D2XX_LOG");
    if (path.empty())
        return;
    if (std::FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::string Hex(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02x", value & 0xFF);
    return text;
}

struct Device {
    explicit Device(long com, const tervu::link::SignalSet& signals)
        : Com(com), Box(signals), Cable(Box), Chip(Cable)
    {
    }
    long Com;
    tervu::link::SimulatedBox Box;
    BoxOnCable Cable;
    FtdiChip Chip;
    bool Open = false;
    bool Held = false;
    bool Pulled = false;
    ULONG ReadTimeoutMs = 0; // 0: wait for ever, as the driver's default
    ULONG WriteTimeoutMs = 0;
    Micros TransferMicros = 1000;
    std::uint64_t PullAfter = 0; // bytes driven; 0: never
    std::deque<std::uint8_t> ToPins; // written, not yet in the chip
    std::deque<std::uint8_t> Received; // the driver's buffer of samples
    Micros Simulated = 0; // the driver has run up to here
    Micros LastPacket = 0;

    std::string Name() const { return "COM" + std::to_string(Com); }

    // The driver's work up to now, a packet slot at a time: a packet of
    // what was written to the chip when it has room, an IN packet from it
    // when the chip sends one (full, or at its latency timer).
    void Run()
    {
        const Micros now = NowMicros();
        const Micros slot = std::max<Micros>(1, TransferMicros / SlotsPerTransfer);
        if (Simulated == 0)
            Simulated = LastPacket = now;
        while (Simulated + slot <= now && !Pulled) {
            Simulated += slot;
            if (!ToPins.empty()) {
                const std::size_t n = std::min(PacketBytes, ToPins.size());
                if (Chip.RoomToPins(Simulated) >= n) {
                    std::uint8_t packet[PacketBytes];
                    std::copy_n(ToPins.begin(), n, packet);
                    const std::size_t took = Chip.Accept(std::span(packet, n), Simulated);
                    ToPins.erase(ToPins.begin(), ToPins.begin() + static_cast<std::ptrdiff_t>(took));
                }
            }
            if (Chip.InPacketAt(PacketSamples, LastPacket, Simulated) <= Simulated) {
                std::uint8_t samples[PacketSamples];
                const std::size_t got = Chip.Take(std::span(samples, PacketSamples), Simulated);
                Received.insert(Received.end(), samples, samples + got);
                LastPacket = Simulated;
            }
            if (PullAfter != 0 && Chip.BytesDriven() >= PullAfter) {
                Pulled = true;
                Cable.Undriven();
                Log("pulled " + Name() + " after " + std::to_string(Chip.BytesDriven()) + " bytes");
            }
        }
    }

    void Close(const char* how)
    {
        Run();
        std::string line = std::string(how) + " " + Name() + " mode=" + Hex(Chip.Mode())
            + " bytes=" + std::to_string(Chip.BytesDriven())
            + " breaches=" + std::to_string(Box.Breaches().size());
        for (std::size_t i = 0; i < std::min<std::size_t>(Box.Breaches().size(), 5); ++i)
            line += "\nbreach " + Box.Breaches()[i];
        Log(line);
        Open = false;
        ToPins.clear();
        Received.clear();
    }
};

std::mutex mutex;
std::vector<std::unique_ptr<Device>>* devices = nullptr;

std::vector<std::unique_ptr<Device>>& Devices()
{
    if (devices == nullptr) {
        devices = new std::vector<std::unique_ptr<Device>>;
        tervu::link::SignalSet signals = tervu::link::DefaultSignals();
        std::string error;
        const std::string list = Env("TERVU_D2XX_SIGNALS");
        if (!list.empty())
            tervu::link::ParseSignalList(list, signals, error);
        const std::vector<long> held = Numbers(Env("TERVU_D2XX_HELD"));
        const int ratio = std::atoi(Env("TERVU_D2XX_RATIO", "16").c_str());
        for (const long com : Numbers(Env("TERVU_D2XX_PORTS", "5"))) {
            auto d = std::make_unique<Device>(com, signals);
            d->Held = std::find(held.begin(), held.end(), com) != held.end();
            d->Chip.SetClockRatio(ratio);
            d->TransferMicros = std::max<Micros>(1, std::atoll(Env("TERVU_D2XX_TRANSFER_US", "1000").c_str()));
            d->PullAfter = std::strtoull(Env("TERVU_D2XX_PULL_AFTER_BYTES", "0").c_str(), nullptr, 10);
            devices->push_back(std::move(d));
        }
    }
    return *devices;
}

Device* Of(FT_HANDLE h)
{
    for (auto& d : Devices())
        if (d.get() == h && d->Open)
            return d.get();
    return nullptr;
}

// The calls on an open device: done under the driver's lock, an unknown or
// closed handle answered FT_INVALID_HANDLE.
template <typename Action>
FT_STATUS OnDevice(FT_HANDLE h, Action action)
{
    const std::lock_guard lock(mutex);
    Device* d = Of(h);
    return d == nullptr ? FT_INVALID_HANDLE : action(*d);
}

// Waits a little: short waits are spun, since Wine's sleeps are coarse.
void Pause(Micros until)
{
    const Micros left = until - NowMicros();
    if (left > 2000)
        Sleep(1);
    else
        SwitchToThread();
}

} // namespace

#define D2XX_EXPORT extern "C" __declspec(dllexport)

D2XX_EXPORT FT_STATUS WINAPI FT_CreateDeviceInfoList(LPDWORD count)
{
    const std::lock_guard lock(mutex);
    *count = static_cast<DWORD>(Devices().size());
    return FT_OK;
}

D2XX_EXPORT FT_STATUS WINAPI FT_GetDeviceInfoDetail(DWORD index, LPDWORD flags, LPDWORD type, LPDWORD id,
                                                    LPDWORD location, LPVOID serial, LPVOID description,
                                                    FT_HANDLE* handle)
{
    const std::lock_guard lock(mutex);
    if (index >= Devices().size())
        return FT_DEVICE_NOT_FOUND;
    Device& d = *Devices()[index];
    *flags = (d.Open || d.Held) ? 1 : 0;
    // Another part as the list says it (TERVU_D2XX_TYPE, _DESCRIPTION),
    // for the refusals that go by the list alone.
    *type = static_cast<DWORD>(std::strtoul(Env("TERVU_D2XX_TYPE", "5").c_str(), nullptr, 10));
    *id = 0x04036001;
    *location = 0x1000 + index;
    std::snprintf(static_cast<char*>(serial), 16, "TV%06lu", static_cast<unsigned long>(d.Com));
    std::snprintf(static_cast<char*>(description), 64, "%s", Env("TERVU_D2XX_DESCRIPTION", "FT232R USB UART").c_str());
    *handle = d.Open ? &d : nullptr;
    return FT_OK;
}

D2XX_EXPORT FT_STATUS WINAPI FT_Open(int index, FT_HANDLE* handle)
{
    const std::lock_guard lock(mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= Devices().size())
        return FT_DEVICE_NOT_FOUND;
    Device& d = *Devices()[static_cast<std::size_t>(index)];
    if (d.Open || d.Held)
        return FT_DEVICE_NOT_OPENED;
    d.Open = true;
    d.Simulated = 0;
    d.Run();
    Log("open " + d.Name());
    *handle = &d;
    return FT_OK;
}

D2XX_EXPORT FT_STATUS WINAPI FT_Close(FT_HANDLE h)
{
    return OnDevice(h, [](Device& d) {
        d.Close("close");
        return FT_OK;
    });
}

D2XX_EXPORT FT_STATUS WINAPI FT_GetComPortNumber(FT_HANDLE h, LPLONG number)
{
    return OnDevice(h, [&](Device& d) {
        *number = d.Com;
        return FT_OK;
    });
}

D2XX_EXPORT FT_STATUS WINAPI FT_SetBitMode(FT_HANDLE h, UCHAR mask, UCHAR mode)
{
    return OnDevice(h, [&](Device& d) {
        d.Run();
        if (d.Pulled)
            return FT_IO_ERROR;
        d.Chip.SetBitMode(mask, mode, d.Simulated);
        Log("bitmode " + d.Name() + " mask=" + Hex(mask) + " mode=" + Hex(mode));
        return FT_OK;
    });
}

D2XX_EXPORT FT_STATUS WINAPI FT_SetBaudRate(FT_HANDLE h, ULONG rate)
{
    return OnDevice(h, [&](Device& d) {
        if (rate == 0)
            return FT_INVALID_PARAMETER;
        d.Run();
        const std::int64_t eighths = std::llround(3000000.0 * 8.0 / static_cast<double>(rate));
        const tervu::link::ftdi::BaudDivisor divisor = tervu::link::ftdi::EncodeDivisor(eighths, false, 0);
        d.Chip.SetBaudDivisor(divisor.Value, divisor.Index);
        Log("baud " + d.Name() + " " + std::to_string(rate));
        return FT_OK;
    });
}

D2XX_EXPORT FT_STATUS WINAPI FT_SetDataCharacteristics(FT_HANDLE h, UCHAR, UCHAR, UCHAR)
{
    return OnDevice(h, [](Device&) { return FT_OK; });
}

D2XX_EXPORT FT_STATUS WINAPI FT_SetLatencyTimer(FT_HANDLE h, UCHAR ms)
{
    return OnDevice(h, [&](Device& d) {
        d.Run();
        d.Chip.SetLatency(ms);
        return FT_OK;
    });
}

D2XX_EXPORT FT_STATUS WINAPI FT_SetTimeouts(FT_HANDLE h, ULONG readMs, ULONG writeMs)
{
    return OnDevice(h, [&](Device& d) {
        d.ReadTimeoutMs = readMs;
        d.WriteTimeoutMs = writeMs;
        return FT_OK;
    });
}

D2XX_EXPORT FT_STATUS WINAPI FT_Purge(FT_HANDLE h, ULONG mask)
{
    return OnDevice(h, [&](Device& d) {
        d.Run();
        if (mask & 1) {
            d.Chip.PurgeToHost(d.Simulated);
            d.Received.clear();
        }
        if (mask & 2) {
            d.Chip.PurgeToPins(d.Simulated);
            d.ToPins.clear();
        }
        return FT_OK;
    });
}

// UART-mode modem control: the levels the pins keep until bit-bang's
// first byte.
D2XX_EXPORT FT_STATUS WINAPI FT_ClrDtr(FT_HANDLE h)
{
    return OnDevice(h, [](Device& d) {
        d.Run();
        d.Chip.SetModemControl(false, false, d.Simulated);
        return FT_OK;
    });
}

D2XX_EXPORT FT_STATUS WINAPI FT_ClrRts(FT_HANDLE h)
{
    return FT_ClrDtr(h);
}

D2XX_EXPORT FT_STATUS WINAPI FT_SetBreakOff(FT_HANDLE h)
{
    return OnDevice(h, [](Device&) { return FT_OK; });
}

D2XX_EXPORT FT_STATUS WINAPI FT_Write(FT_HANDLE h, LPVOID buffer, DWORD size, LPDWORD written)
{
    std::unique_lock lock(mutex);
    Device* d = Of(h);
    if (d == nullptr)
        return FT_INVALID_HANDLE;
    *written = 0;
    d->Run();
    if (d->Pulled)
        return FT_IO_ERROR;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    const Micros start = NowMicros();
    // The bytes reach the chip a transfer's time after they are handed over.
    while (NowMicros() < start + d->TransferMicros)
        Pause(start + d->TransferMicros);
    d->Run();
    d->ToPins.insert(d->ToPins.end(), bytes, bytes + size);
    const Micros deadline = d->WriteTimeoutMs == 0 ? tervu::emu::Never : start + Micros(d->WriteTimeoutMs) * 1000;
    for (;;) {
        d->Run();
        if (d->Pulled)
            return FT_IO_ERROR;
        if (d->ToPins.empty() || NowMicros() >= deadline)
            break;
        lock.unlock();
        Pause(NowMicros() + 100);
        lock.lock();
    }
    *written = size - static_cast<DWORD>(d->ToPins.size());
    d->ToPins.clear();
    return FT_OK;
}

D2XX_EXPORT FT_STATUS WINAPI FT_Read(FT_HANDLE h, LPVOID buffer, DWORD size, LPDWORD got)
{
    std::unique_lock lock(mutex);
    Device* d = Of(h);
    if (d == nullptr)
        return FT_INVALID_HANDLE;
    *got = 0;
    const Micros start = NowMicros();
    const Micros deadline = d->ReadTimeoutMs == 0 ? tervu::emu::Never : start + Micros(d->ReadTimeoutMs) * 1000;
    for (;;) {
        d->Run();
        if (d->Received.size() >= size || NowMicros() >= deadline)
            break;
        lock.unlock();
        Pause(NowMicros() + 100);
        lock.lock();
    }
    const std::size_t n = std::min<std::size_t>(size, d->Received.size());
    std::copy_n(d->Received.begin(), n, static_cast<std::uint8_t*>(buffer));
    d->Received.erase(d->Received.begin(), d->Received.begin() + static_cast<std::ptrdiff_t>(n));
    *got = static_cast<DWORD>(n);
    return FT_OK;
}

D2XX_EXPORT FT_STATUS WINAPI FT_GetQueueStatus(FT_HANDLE h, LPDWORD queued)
{
    return OnDevice(h, [&](Device& d) {
        d.Run();
        if (d.Pulled)
            return FT_IO_ERROR;
        *queued = static_cast<DWORD>(d.Received.size());
        return FT_OK;
    });
}

// A process that ends with a device still open (killed, or a close path
// that forgot it) leaves a line saying so, and the chip's mode.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_DETACH && devices != nullptr) {
        for (auto& d : *devices)
            if (d->Open)
                d->Close("left open at exit:");
    }
    return TRUE;
}
