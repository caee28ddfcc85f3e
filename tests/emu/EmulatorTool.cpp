// SPDX-License-Identifier: GPL-3.0-or-later
// tervu_ftdi_emu: runs a command beside an emulated FT232R with the
// simulated converter box on its cable, e.g.
//   tervu_ftdi_emu -- tervu12 --read --port COM2=/dev/ttyEMU0 --adapter COM2=ftdi-sync
// It starts itself again with umockdev's preload library when that is
// missing; the command inherits the testbed, sees the chip as USB device
// 077/002 with the serial device ttyEMU0 in sysfs, and nothing else.
//
// Environment:
//   TERVU_FTDI_EMU_SIGNALS        signal list as for --simulate (default: the demo)
//   TERVU_FTDI_EMU_TRANSFER_US    N: every USB transfer takes at least N
//                                 microseconds (default 0; a real adapter's
//                                 round trip is about 1000)
//   TERVU_FTDI_EMU_CLOCK_RATIO    N: bit-bang bytes go at N x the baud rate
//                                 (default 16, as the FT232R's note has it)
//   TERVU_FTDI_EMU_STATUS_ONLY    1: the chip ignores bit mode and answers
//                                 with status bytes only
//   TERVU_FTDI_EMU_UNPLUG_AFTER   N: the chip is pulled out once it has
//                                 driven N bytes
//   TERVU_FTDI_EMU_REPLUG_AFTER_MS  N: and plugged in again N ms later
//   TERVU_FTDI_EMU_TERM_WHEN_TAKEN  1: the command is sent SIGTERM once it
//                                 has taken the chip from its serial driver
// At the end it says on stderr whether the command gave the chip back (out
// of bit-bang mode, its serial driver bound again). Exits with the
// command's exit code, 2 for a bad setting.

#include "tests/emu/UsbFtdiEmulator.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

[[noreturn]] void Fail(const std::string& message)
{
    std::fprintf(stderr, "tervu_ftdi_emu: %s\n", message.c_str());
    std::exit(2);
}

std::optional<std::int64_t> Number(const char* name)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    std::int64_t value = 0;
    const std::string_view view(text);
    const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (ec != std::errc() || end != view.data() + view.size() || value < 0)
        Fail(std::string(name) + "=\"" + text + "\" is not a whole number 0 or more");
    return value;
}

// umockdev's preload library, after a sanitizer runtime this program runs
// with (which insists on coming first), before whatever was preloaded.
std::string PreloadList()
{
    std::string list;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (list.empty() && std::getline(maps, line)) {
        const auto at = line.find('/');
        if (at != std::string::npos
            && (line.find("/libasan.so", at) != std::string::npos || line.find("/libtsan.so", at) != std::string::npos))
            list = line.substr(at) + ":";
    }
    list += "libumockdev-preload.so.0";
    if (const char* more = std::getenv("LD_PRELOAD"); more != nullptr && *more != '\0')
        list += std::string(":") + more;
    return list;
}

volatile sig_atomic_t forwardSignal = 0;

void OnSignal(int signal)
{
    forwardSignal = signal;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    if (first < argc && std::strcmp(argv[first], "--") == 0)
        ++first;
    if (first >= argc) {
        std::fprintf(stderr, "usage: tervu_ftdi_emu [--] command [arguments]\n");
        return 2;
    }
    if (!tervu::emu::UsbFtdiEmulator::PreloadListed()) {
        // Once more, with the preload; never without it.
        if (std::getenv("TERVU_FTDI_EMU_WRAPPED") != nullptr)
            Fail("the umockdev preload did not load; is umockdev installed?");
        ::setenv("TERVU_FTDI_EMU_WRAPPED", "1", 1);
        ::setenv("LD_PRELOAD", PreloadList().c_str(), 1);
        ::execv("/proc/self/exe", argv);
        Fail(std::string("cannot start again with the umockdev preload: ") + std::strerror(errno));
    }

    tervu::link::SignalSet signalSet = tervu::link::DefaultSignals();
    if (const char* list = std::getenv("TERVU_FTDI_EMU_SIGNALS"); list != nullptr) {
        std::string error;
        if (!tervu::link::ParseSignalList(list, signalSet, error))
            Fail("TERVU_FTDI_EMU_SIGNALS: " + error);
    }
    tervu::emu::EmulatorOptions options;
    options.TransferMicros = Number("TERVU_FTDI_EMU_TRANSFER_US").value_or(0);
    if (const auto ratio = Number("TERVU_FTDI_EMU_CLOCK_RATIO"); ratio && *ratio > 0)
        options.ClockRatio = static_cast<int>(*ratio);
    options.IgnoresBitMode = Number("TERVU_FTDI_EMU_STATUS_ONLY").value_or(0) != 0;
    if (const auto after = Number("TERVU_FTDI_EMU_UNPLUG_AFTER"))
        options.UnplugAfterBytes = static_cast<std::uint64_t>(*after);
    if (const auto ms = Number("TERVU_FTDI_EMU_REPLUG_AFTER_MS"))
        options.ReplugAfterMicros = *ms * 1000;

    tervu::link::SimulatedBox box(signalSet);
    std::optional<tervu::emu::UsbFtdiEmulator> emulator;
    try {
        emulator.emplace(box, options);
    } catch (const std::exception& e) {
        Fail(e.what());
    }
    // The command must not wrap itself again, nor see our own marker.
    ::unsetenv("TERVU_FTDI_EMU_WRAPPED");

    struct sigaction action {};
    action.sa_handler = OnSignal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, argv[first], nullptr, nullptr, argv + first, environ);
    if (spawned != 0)
        Fail(std::string("cannot run ") + argv[first] + ": " + std::strerror(spawned));
    bool termWhenTaken = Number("TERVU_FTDI_EMU_TERM_WHEN_TAKEN").value_or(0) != 0;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (forwardSignal != 0) {
            ::kill(child, forwardSignal);
            forwardSignal = 0;
        }
        emulator->Tick();
        if (termWhenTaken && !emulator->GivenBack()) {
            std::fprintf(stderr, "tervu_ftdi_emu: the command took the chip; SIGTERM sent\n");
            ::kill(child, SIGTERM);
            termWhenTaken = false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Whether the command gave the chip back, for whoever ran us.
    std::fprintf(stderr, "tervu_ftdi_emu: %s\n",
                 emulator->GivenBack() ? "the chip was given back"
                                       : "the chip was NOT given back (bit-bang mode, or its serial driver detached)");
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
