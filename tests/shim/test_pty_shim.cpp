// SPDX-License-Identifier: GPL-3.0-or-later
// The preload shim, checked once on its own (it answers a pty slave's modem
// lines with the box), and tervu12 reading the converter through its real
// serial platform on a pseudo-terminal.
#include "link/ports/SerialPlatform.h"
#include "link/ports/Processes.h"
#include "support/AsNobody.h"
#include "support/ChildProcess.h"
#include "support/FakeSysfs.h"
#include "support/PseudoTerminal.h"
#include "support/Refusals.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The command bytes of channels 1 to 8 as the link sends them.
constexpr std::array<int, 8> CommandBytes{0xFE, 0xBE, 0xEE, 0xAE, 0xDE, 0x9E, 0xCE, 0x8E};

// One conversion: 3 bytes of 8 bits (RTS, DTR on, DTR off, CTS) and an RTS
// off after each byte. Opening the port: DTR and RTS off in one request (the
// line settings), break, DTR off, RTS off.
constexpr int CallsPerConversion = 3 * 8 * 4 + 3;
constexpr int CallsToOpen = 4;



// Runs tervu12 with args; stdin is empty, stdout and stderr are collected.
// The child gets nothing that would preload or configure the shim but vars.
RunResult RunTervu12(const std::vector<std::string>& args, const std::map<std::string, std::string>& vars,
                     const fs::path& dir)
{
    std::vector<std::string> argv{TERVU12_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto leaveOut = [](const std::string& name) {
        return name == "LD_PRELOAD" || name.starts_with("TERVU_SHIM_");
    };
    return RunChild(argv, ChildEnvironment(vars, leaveOut), dir);
}

// ---------------------------------------------------------------------------
// The shim loaded into this process, its ioctl called directly.

using IoctlFunction = int (*)(int, unsigned long, ...);

constexpr std::array<int, 8> InProcessLevels{7, 100, 2000, 4095, 0, 15, 16, 4080};

class ShimInProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ::unsetenv("TERVU_SHIM_FAIL_AFTER");
        ::unsetenv("TERVU_SHIM_COUNT_FILE");
        std::string list;
        for (const int level : InProcessLevels)
            list += (list.empty() ? "" : ",") + std::to_string(level);
        ::setenv("TERVU_SHIM_SIGNALS", list.c_str(), 1);
        library_ = ::dlopen(TERVU_PTYSHIM_PATH, RTLD_NOW | RTLD_LOCAL);
        if (library_ != nullptr)
            shimIoctl_ = reinterpret_cast<IoctlFunction>(::dlsym(library_, "ioctl"));
        ::unsetenv("TERVU_SHIM_SIGNALS");
    }

    void SetUp() override
    {
        ASSERT_NE(shimIoctl_, nullptr) << TERVU_PTYSHIM_PATH << ": " << ::dlerror();
        ASSERT_FALSE(pty.SlavePath().empty()) << "no pseudo-terminal available";
        slave = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave, 0);
    }

    void TearDown() override
    {
        if (slave >= 0)
            ::close(slave);
    }

    static int Ioctl(int fd, unsigned long request, void* arg = nullptr)
    {
        return shimIoctl_(fd, request, arg);
    }

    void SetLines(bool rts, bool dtr)
    {
        int bits = (rts ? TIOCM_RTS : 0) | (dtr ? TIOCM_DTR : 0);
        ASSERT_EQ(Ioctl(slave, TIOCMSET, &bits), 0) << std::strerror(errno);
    }

    bool Cts()
    {
        int bits = 0;
        EXPECT_EQ(Ioctl(slave, TIOCMGET, &bits), 0) << std::strerror(errno);
        return (bits & TIOCM_CTS) != 0;
    }

    // One byte each way, driving both lines with TIOCMSET only.
    int Transfer(int out)
    {
        int in = 0;
        for (int weight = 128; weight > 0; weight /= 2) {
            const bool bit = (out & weight) != 0;
            SetLines(bit, false);
            SetLines(bit, true);
            SetLines(bit, false);
            if (Cts())
                in += weight;
        }
        SetLines(false, false);
        return in;
    }

    int Convert(int channel)
    {
        Transfer(CommandBytes[static_cast<std::size_t>(channel - 1)]);
        const int first = Transfer(0);
        const int second = Transfer(0);
        return first * 16 + second / 16;
    }

    static inline void* library_ = nullptr;
    static inline IoctlFunction shimIoctl_ = nullptr;

    PseudoTerminal pty;
    int slave = -1;
};

TEST_F(ShimInProcess, AnswersTheModemLinesOfAPtySlaveWithTheBox)
{
    // Without the shim a pty has no modem lines at all.
    int bits = 0;
    EXPECT_EQ(::ioctl(slave, TIOCMGET, &bits), -1);

    // Break off and on again: the box starts afresh.
    ASSERT_EQ(Ioctl(slave, TIOCCBRK), 0);
    ASSERT_EQ(Ioctl(slave, TIOCSBRK), 0);
    for (int channel = 1; channel <= 8; ++channel)
        EXPECT_EQ(Convert(channel), InProcessLevels[static_cast<std::size_t>(channel - 1)]) << "channel " << channel;

    // The output lines read back as last set, whichever request set them.
    SetLines(true, false);
    int dtr = TIOCM_DTR;
    ASSERT_EQ(Ioctl(slave, TIOCMBIS, &dtr), 0);
    ASSERT_EQ(Ioctl(slave, TIOCMGET, &bits), 0);
    EXPECT_EQ(bits & (TIOCM_RTS | TIOCM_DTR), TIOCM_RTS | TIOCM_DTR);
    int rts = TIOCM_RTS;
    ASSERT_EQ(Ioctl(slave, TIOCMBIC, &rts), 0);
    ASSERT_EQ(Ioctl(slave, TIOCMGET, &bits), 0);
    EXPECT_EQ(bits & (TIOCM_RTS | TIOCM_DTR), TIOCM_DTR);
    SetLines(false, false);

    // Without break the box has no supply: CTS stays off whatever is clocked.
    ASSERT_EQ(Ioctl(slave, TIOCCBRK), 0);
    Transfer(CommandBytes[3]);
    EXPECT_EQ(Transfer(0), 0);
}

// ---------------------------------------------------------------------------
// tervu12 --read on its real serial platform, the shim preloaded.

constexpr const char* LevelList = "0,1,1000,2048,4095,15,16,4080";

class Tervu12OnPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pty.SlavePath().empty()) << "no pseudo-terminal available";
        ASSERT_FALSE(dir.Path().empty());
        settings = dir.Path() / "TERVU812.INI";
        std::ofstream(settings) << "[Tervu812]\nCOM=2\n";
        countFile = dir.Path() / "counts.txt";
    }

    std::map<std::string, std::string> ShimVars() const
    {
        return {{"LD_PRELOAD", TERVU_PTYSHIM_PATH},
                {"TERVU_SHIM_SIGNALS", LevelList},
                {"TERVU_SHIM_COUNT_FILE", countFile.string()},
                {"ASAN_OPTIONS", AsanOptionsWithPreload()}};
    }

    RunResult Read(const std::map<std::string, std::string>& vars, const std::string& device,
                   const std::vector<std::string>& more = {})
    {
        std::vector<std::string> args{"--read", "--settings", settings.string(), "--port", "COM2=" + device};
        args.insert(args.end(), more.begin(), more.end());
        return RunTervu12(args, vars, dir.Path());
    }

    // --record at 100 ms into the file Output(); returns the run.
    RunResult Record(const std::map<std::string, std::string>& vars, const std::string& duration)
    {
        std::error_code ignored;
        fs::remove(Output(), ignored);
        return RunTervu12({"--record", duration, "--interval", "100", "--settings", settings.string(), "--port",
                           "COM2=" + pty.SlavePath(), "--output", Output().string()},
                          vars, dir.Path());
    }

    fs::path Output() const { return dir.Path() / "record.txt"; }

    // The sample lines of the recording, each checked to be complete and to
    // carry the box's levels; returns their times.
    std::vector<double> RecordedTimes() const
    {
        const std::string text = ReadFile(Output());
        std::vector<double> times;
        EXPECT_TRUE(text.ends_with("\r\n")) << text;
        std::istringstream in(text);
        std::string line;
        std::getline(in, line);
        EXPECT_TRUE(line.starts_with("t/s\t")) << line;
        while (std::getline(in, line)) {
            EXPECT_TRUE(line.ends_with('\r')) << line;
            const std::string fields = line.substr(line.find('\t'));
            EXPECT_EQ(fields, "\t0\t0.001\t1\t2.048\t4.095\t0.015\t0.016\t4.08\r") << line;
            times.push_back(std::stod(line.substr(0, line.find('\t'))));
        }
        return times;
    }

    PseudoTerminal pty;
    TempDir dir{"tervu-shim"};
    fs::path settings;
    fs::path countFile;
};

TEST_F(Tervu12OnPty, ReadsEveryChannelWithOneCallPerLineChange)
{
    const RunResult run = Read(ShimVars(), pty.SlavePath());
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "0\t1\t1000\t2048\t4095\t15\t16\t4080\n") << run.Err;

    // RTS goes on for each 1 of the command bytes and off before every bit
    // that is 0 and after every byte; DTR on and off once per bit.
    int ones = 0;
    for (const int byte : CommandBytes)
        ones += std::popcount(static_cast<unsigned>(byte));
    const int conversions = 8;
    const std::map<std::string, int> expected{
        {"TIOCMBIS", conversions * 24 + ones},
        {"TIOCMBIC", 3 + conversions * 24 + (conversions * 27 - ones)},
        {"TIOCMSET", 0},
        {"TIOCMGET", conversions * 24},
        {"TIOCSBRK", 1},
        {"TIOCCBRK", 1},
    };
    const std::map<std::string, int> counts = ParseCounts(ReadFile(countFile));
    EXPECT_EQ(counts, expected) << ReadFile(countFile);
    int lineCalls = 0;
    for (const auto& [name, count] : counts)
        lineCalls += name == "TIOCCBRK" ? 0 : count;
    EXPECT_EQ(lineCalls, CallsToOpen + conversions * CallsPerConversion);
}

TEST_F(Tervu12OnPty, AdapterPulledPartWayGivesNoReadings)
{
    struct Case {
        int FailAfter;    // line calls that still succeed
        const char* When; // where the message says it failed
    };
    const Case cases[] = {
        {1, "while opening it"}, // gone before the break goes on
        {CallsToOpen + 3 * CallsPerConversion + 50, "in the conversion of channel 4"}, // first answer byte
        {CallsToOpen + 8 * CallsPerConversion - 1, "in the conversion of channel 8"},  // the very last RTS off
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("fail after " + std::to_string(c.FailAfter));
        auto vars = ShimVars();
        vars["TERVU_SHIM_FAIL_AFTER"] = std::to_string(c.FailAfter);
        const RunResult run = Read(vars, pty.SlavePath());
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, "tervu12: " + pty.SlavePath() + ": the port refused a line request " + c.When
                               + " (adapter unplugged?); no readings\n");
    }
}

// Requests of one sample: eight conversions.
constexpr int CallsPerSample = 8 * CallsPerConversion;

TEST_F(Tervu12OnPty, RecordingWritesNoFailedConversion)
{
    auto vars = ShimVars();
    // Inside the second conversion of the fourth sample, for good.
    vars["TERVU_SHIM_FAIL_AFTER"] = std::to_string(CallsToOpen + 3 * CallsPerSample + CallsPerConversion + 40);
    const RunResult run = Record(vars, "1s");

    EXPECT_EQ(run.ExitCode, 1) << run.Err;
    EXPECT_EQ(RecordedTimes().size(), 3u);
    // One line for the loss, with the time, the device and the reason; one
    // with the count. The port is not opened again after the end. A loaded
    // machine may start a sample late before the loss (or take long over
    // the first one): those are counted beside the lost ones.
    const std::regex expected("(?:tervu12: a sample takes about \\d+ ms [^\n]*\n)?"
                              "tervu12: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d: port lost: "
                              + pty.SlavePath()
                              + ": line request failed \\(Input/output error\\); trying to open it again every second\n"
                                "tervu12: (?:[1-7] samples missed|\\d+ samples missed, [1-7] of them) while the port "
                                "was lost \\(3 samples written\\)\n");
    EXPECT_TRUE(std::regex_match(run.Err, expected)) << run.Err;
}

TEST_F(Tervu12OnPty, RecordingGetsTheBoxBackAndGoesOn)
{
    auto vars = ShimVars();
    // Lost in the first conversion of the sixth sample. Failing then: the
    // rest of that conversion, the close at the loss, and the first attempt
    // to open again (the line settings and the close after them). The
    // second attempt finds the box back, unpowered until its break.
    const int failAt = 10;
    vars["TERVU_SHIM_FAIL_AFTER"] = std::to_string(CallsToOpen + 5 * CallsPerSample + failAt);
    vars["TERVU_SHIM_FAIL_FOR"] = std::to_string((CallsPerConversion - failAt) + 1 + 2);
    const RunResult run = Record(vars, "4s");

    EXPECT_EQ(run.ExitCode, 1) << run.Err;
    const std::vector<double> times = RecordedTimes();
    ASSERT_GT(times.size(), 6u) << run.Err;
    // The gap of two attempts a second apart, then the schedule again.
    EXPECT_GE(times[5] - times[4], 2.0) << run.Err;
    EXPECT_LT(times.back(), 4.0);
    std::smatch missed;
    ASSERT_TRUE(std::regex_search(run.Err, missed, std::regex("tervu12: (\\d+) samples missed")));
    // At least the two seconds' deadlines; a busy machine may skip more.
    EXPECT_GE(std::stoul(missed[1]), 20u) << run.Err;
    EXPECT_LE(std::stoul(missed[1]) + times.size(), 40u) << run.Err;
    EXPECT_NE(run.Err.find("port lost: " + pty.SlavePath()), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find(pty.SlavePath() + " works again; the recording goes on"), std::string::npos) << run.Err;
    EXPECT_LT(run.Err.find("port lost"), run.Err.find("works again"));
}

TEST_F(Tervu12OnPty, SlowRequestsTakeTheirTime)
{
    auto vars = ShimVars();
    vars["TERVU_SHIM_DELAY_US"] = "500";
    const auto begin = std::chrono::steady_clock::now();
    const RunResult run = Read(vars, pty.SlavePath());
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(run.Out, "0\t1\t1000\t2048\t4095\t15\t16\t4080\n") << run.Err;
    // Only a lower bound: every answered request sleeps.
    EXPECT_GE(took, std::chrono::microseconds(500) * (CallsToOpen + 8 * CallsPerConversion));
}

// A USB adapter at 1 ms a request whose driver answers status reads from a
// cache: the change the box makes at the clock shows that much later.
TEST_F(Tervu12OnPty, CachingAdaptersReadExactlyWithTheirSettleTime)
{
    constexpr const char* Exact = "0\t1\t1000\t2048\t4095\t15\t16\t4080\n";
    struct Kind {
        const char* Name;
        const char* Note; // what --read says of the port
    };
    const Kind settled[] = {
        {"ch341", "CH340/CH341 (named by hand), status read after 7 ms"},
        {"pl2303", "PL2303 (named by hand), status read after 7 ms"},
        {"usb", "USB serial adapter (named by hand), status read after 20 ms"},
    };
    for (const int lagUs : {0, 1100, 2500}) {
        SCOPED_TRACE("status " + std::to_string(lagUs) + " us late");
        auto vars = ShimVars();
        vars["TERVU_SHIM_DELAY_US"] = "1000";
        vars["TERVU_SHIM_STATUS_LAG_US"] = std::to_string(lagUs);
        for (const Kind& kind : settled) {
            SCOPED_TRACE(kind.Name);
            const RunResult run = Read(vars, pty.SlavePath(), {"--adapter", std::string("COM2=") + kind.Name});
            EXPECT_EQ(run.ExitCode, 0) << run.Err;
            EXPECT_EQ(run.Out, Exact);
            EXPECT_EQ(run.Err, "tervu12: COM2: " + pty.SlavePath() + ", " + kind.Note + "\n");
        }
        // Sampled at once, as on a built-in port.
        const RunResult native = Read(vars, pty.SlavePath(), {"--adapter", "COM2=native"});
        EXPECT_EQ(native.ExitCode, 0) << native.Err;
        if (lagUs == 0) {
            EXPECT_EQ(native.Out, Exact);
        }
        if (lagUs == 2500) {
            // The knob bites: read at once, the bits come from before the
            // clock (here "0 0 500 1024 2047 7 8 2040", each shifted by one).
            EXPECT_NE(native.Out, Exact);
        }
    }
}

// The cache behind by the typical 2.5 ms, and now and then a change later
// still, holding up those behind it; with the driver's count and without,
// as the kernel's ch341 keeps it to itself. What is printed is exact. A
// change later than the settle may make the link repeat the conversion and
// raise its settle, but only if the read came before it: on a loaded
// machine the reads come later and find the cache caught up, so whether it
// raises is not asserted here (the modelled-time link tests pin that). A
// change sooner than the settle never raises it.
TEST_F(Tervu12OnPty, LateStatusIsCaughtNeverRead)
{
    constexpr const char* Exact = "0\t1\t1000\t2048\t4095\t15\t16\t4080\n";
    struct Case {
        const char* What;
        const char* Every; // "": no late changes
        const char* LateUs;
        bool MayRaise;
    };
    const Case cases[] = {
        {"the typical lag only", "", "", false},
        {"every 9th change twice as late", "9", "5000", false},
        {"every 7th change three times as late", "7", "7500", true},
        {"every 3rd change three times as late", "3", "7500", true},
    };
    for (const char* icount : {"on", "off"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.What) + ", TIOCGICOUNT " + icount);
            auto vars = ShimVars();
            vars["TERVU_SHIM_DELAY_US"] = "200";
            vars["TERVU_SHIM_STATUS_LAG_US"] = "2500";
            vars["TERVU_SHIM_ICOUNT"] = icount;
            if (*c.Every != '\0') {
                vars["TERVU_SHIM_LATE_EVERY"] = c.Every;
                vars["TERVU_SHIM_LATE_US"] = c.LateUs;
            }
            const RunResult run = Read(vars, pty.SlavePath(), {"--adapter", "COM2=ch340"});
            EXPECT_EQ(run.ExitCode, 0) << run.Err;
            EXPECT_EQ(run.Out, Exact) << run.Err;
            const std::string line = "tervu12: COM2: " + pty.SlavePath() + ", CH340/CH341 (named by hand), status read after ";
            EXPECT_TRUE(run.Err.starts_with(line)) << run.Err;
            if (!c.MayRaise) {
                EXPECT_EQ(run.Err.find("raised after late status"), std::string::npos) << run.Err;
            }
        }
    }
}

// A recording through the same cache holds only exact lines.
TEST_F(Tervu12OnPty, RecordingThroughALateCacheHoldsOnlyExactLines)
{
    std::ofstream(settings) << "[Tervu812]\nCOM=2\n[Adapters]\nCOM2=ch341\n";
    auto vars = ShimVars();
    vars["TERVU_SHIM_STATUS_LAG_US"] = "2500";
    vars["TERVU_SHIM_LATE_EVERY"] = "5";
    vars["TERVU_SHIM_LATE_US"] = "7500";
    const RunResult run = RunTervu12({"--record", "3s", "--interval", "1000", "--settings", settings.string(),
                                      "--port", "COM2=" + pty.SlavePath(), "--output", Output().string()},
                                     vars, dir.Path());
    // A sample here takes about the interval: one that comes too late is
    // missed, and said so, but no line is wrong.
    if (run.ExitCode != 0) {
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_NE(run.Err.find("missed: a sample came later than its time"), std::string::npos) << run.Err;
    }
    EXPECT_FALSE(RecordedTimes().empty()) << run.Err;
}

// A CH34x without break: its driver sends a NUL at 46 baud instead, and the
// break ends by itself after about 0.2 s. The box loses its supply; every
// reading after that is 0, and the port's line says what may be wrong.
TEST_F(Tervu12OnPty, BreakThatEndsByItselfIsSuspected)
{
    auto vars = ShimVars();
    vars["TERVU_SHIM_STATUS_LAG_US"] = "2500";
    vars["TERVU_SHIM_BREAK_ENDS_US"] = "200000";
    const RunResult run = Read(vars, pty.SlavePath(), {"--adapter", "COM2=ch341"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_TRUE(run.Out.ends_with("\t0\t0\t0\t0\n")) << run.Out;
    EXPECT_NE(run.Err.find("CTS has not changed in 4 conversions (every reading 0): this adapter may end the break "
                           "by itself"),
              std::string::npos)
        << run.Err;
}

TEST_F(Tervu12OnPty, CdcAdapterIsRefusedWithoutATouch)
{
    const std::string refusal = ": " + CdcRefusal() + "\n";
    const RunResult read = Read(ShimVars(), pty.SlavePath(), {"--adapter", "COM2=cdc-acm"});
    EXPECT_EQ(read.ExitCode, 1);
    EXPECT_EQ(read.Out, "");
    EXPECT_EQ(read.Err, "tervu12: cannot open " + pty.SlavePath() + refusal);
    // The port was never driven, not even opened for its lines.
    for (const auto& [name, count] : ParseCounts(ReadFile(countFile)))
        EXPECT_EQ(count, 0) << name;

    // The same from the settings file, for --record: no output file either.
    std::ofstream(settings) << "[Tervu812]\nCOM=2\n[Adapters]\ncom2 = cdc-acm ; no CTS\n";
    const RunResult record = Record(ShimVars(), "1s");
    EXPECT_EQ(record.ExitCode, 1);
    EXPECT_EQ(record.Err, "tervu12: cannot open " + pty.SlavePath() + refusal);
    EXPECT_FALSE(fs::exists(Output()));
}

TEST_F(Tervu12OnPty, RecordingNamesTheAdapterFirst)
{
    std::ofstream(settings) << "[Tervu812]\nCOM=2\n[Adapters]\nCOM2=usb:1\n";
    auto vars = ShimVars();
    vars["TERVU_SHIM_STATUS_LAG_US"] = "700";
    // The command line's choice goes over the settings file's.
    // One sample's time: a sample takes about 0.3 s here, and none is missed.
    const RunResult run = RunTervu12({"--record", "1000", "--interval", "1000", "--settings", settings.string(),
                                      "--port", "COM2=" + pty.SlavePath(), "--adapter", "COM2=ch341:2", "--output",
                                      Output().string()},
                                     vars, dir.Path());
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_TRUE(run.Err.starts_with("tervu12: COM2: " + pty.SlavePath()
                                    + ", CH340/CH341 (named by hand), status read after 2 ms\n"))
        << run.Err;
    EXPECT_FALSE(RecordedTimes().empty());
}

// The port the system console runs on (here the pty, so marked in a test
// tree) is refused by --read and --record alike, named on the command line
// or in the settings file, with an adapter kind named by hand or not; the
// port is not even opened.
TEST_F(Tervu12OnPty, TheSystemConsolesPortIsRefusedOnEveryPath)
{
    FakeSysfs tree;
    struct stat slave {};
    ASSERT_EQ(::stat(pty.SlavePath().c_str(), &slave), 0);
    tree.MarkConsole(slave.st_rdev);
    auto vars = ShimVars();
    vars["TERVU_SYSFS_ROOT"] = tree.Root().string();
    vars["TERVU_SHIM_TTY_COUNT_FILE"] = (dir.Path() / "tty-counts.txt").string();
    const std::string refusal = pty.SlavePath() + ": the system console (its line carries the system's messages";
    struct Case {
        const char* Name;
        std::string Settings;
        std::vector<std::string> Args;
    };
    const std::vector<Case> cases{
        {"--read, --port", "", {"--read", "--port", "COM2=" + pty.SlavePath()}},
        {"--read, --port and --adapter native", "",
         {"--read", "--port", "COM2=" + pty.SlavePath(), "--adapter", "COM2=native"}},
        {"--read, COM=1 and [Ports] in the settings", "[Tervu812]\nCOM=1\n[Ports]\nCOM1=" + pty.SlavePath() + "\n",
         {"--read"}},
        {"--record, --port", "",
         {"--record", "1s", "--port", "COM2=" + pty.SlavePath(), "--output", Output().string()}},
        {"--record, the settings", "[Tervu812]\nCOM=1\n[Ports]\nCOM1=" + pty.SlavePath() + "\n",
         {"--record", "1s", "--output", Output().string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::ofstream(settings) << c.Settings;
        std::vector<std::string> args = c.Args;
        args.insert(args.end(), {"--settings", settings.string()});
        const RunResult run = RunTervu12(args, vars, dir.Path());
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(run.Out, "");
        EXPECT_TRUE(run.Err.starts_with("tervu12: cannot open " + refusal)) << run.Err;
        EXPECT_FALSE(fs::exists(Output()));
        for (const auto& [name, count] : ParseCounts(ReadFile(countFile)))
            EXPECT_EQ(count, 0) << name << ": no line request";
        for (const auto& [name, count] : ParseCounts(ReadFile(dir.Path() / "tty-counts.txt")))
            EXPECT_EQ(count, 0) << name << ": not even opened";
    }
}

TEST_F(Tervu12OnPty, MissingDeviceIsNamed)
{
    const RunResult run = Read({}, "/nonexistent/tty");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_NE(run.Err.find("/nonexistent/tty"), std::string::npos) << run.Err;
}

TEST_F(Tervu12OnPty, BadShimSettingStopsTheRun)
{
    for (const auto& [name, value] : std::map<std::string, std::string>{
             {"TERVU_SHIM_SIGNALS", "0,1,lots"}, {"TERVU_SHIM_FAIL_AFTER", "ten"},
             {"TERVU_SHIM_FAIL_FOR", "3"}, {"TERVU_SHIM_DELAY_US", "-1"}, {"TERVU_SHIM_STATUS_LAG_US", "1ms"},
             {"TERVU_SHIM_LATE_EVERY", "3"}, {"TERVU_SHIM_ICOUNT", "maybe"}, {"TERVU_SHIM_BREAK_ENDS_US", "soon"},
             {"TERVU_SHIM_LOG_FILE", "/nonexistent/tervu-shim-log"}}) {
        auto vars = ShimVars();
        vars[name] = value;
        const RunResult run = Read(vars, pty.SlavePath());
        EXPECT_EQ(run.ExitCode, 2) << name;
        EXPECT_NE(run.Err.find(name), std::string::npos) << run.Err;
        EXPECT_EQ(run.Out, "") << name;
    }
}

// A second run on the device the first one uses, reached as root by
// another name (a /dev/serial/by-id link): refused before it opens the
// device, whose open would raise the first run's clock line, and without
// ending the exclusive use it did not set. The first is this program's own
// platform, then another program that merely holds the device exclusively:
// that one can only be found by opening the device.
TEST_F(Tervu12OnPty, SecondRunUnderAnotherNameLeavesTheFirstAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the second run must be root, whom exclusive use does not stop";
    const fs::path link = dir.Path() / "usb-by-id-link";
    fs::create_symlink(pty.SlavePath(), link);
    // Open to everybody: only exclusive use can turn a user away.
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0666), 0);
    const fs::path ttyCountFile = dir.Path() / "tty-counts.txt";
    struct stat slave {};
    ASSERT_EQ(::stat(pty.SlavePath().c_str(), &slave), 0);
    // Who holds it is named: this test's process, by its lock or its open.
    const auto busy = [&](bool ours) {
        const std::string holder = "process " + std::to_string(::getpid()) + " of user "
            + tervu::link::UserName(::geteuid());
        return "tervu12: cannot open " + link.string() + ": busy (" + holder
            + (ours ? " holds the lock "
                       + (tervu::link::DefaultLockDirectory() / tervu::link::DeviceLockName(slave.st_rdev)).string()
                    : std::string(" has it open"))
            + "; close it there or choose another port)\n";
    };

    for (const bool ours : {true, false}) {
        SCOPED_TRACE(ours ? "first: tervu12's platform" : "first: another program, exclusive use only");
        tervu::link::PortTable ports;
        std::optional<tervu::link::SerialPlatform> first;
        int other = -1;
        if (ours) {
            ports.Map("COM1", pty.SlavePath());
            first.emplace(ports);
            ASSERT_GT(first->CreateFile("COM1"), 0) << first->LastError();
        } else {
            other = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(other, 0);
            ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
        }

        auto vars = ShimVars();
        vars["TERVU_SHIM_TTY_COUNT_FILE"] = ttyCountFile.string();
        const RunResult run = Read(vars, link.string());
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, busy(ours));
        for (const auto& [name, count] : ParseCounts(ReadFile(countFile)))
            EXPECT_EQ(count, 0) << name << ": no line request";
        const std::map<std::string, int> tty{{"OPEN", ours ? 0 : 1}, {"TIOCEXCL", 0}, {"TIOCNXCL", 0}};
        EXPECT_EQ(ParseCounts(ReadFile(ttyCountFile)), tty);
        EXPECT_EQ(OpenAsNobody(pty.SlavePath()), std::string(std::strerror(EBUSY))) << "exclusive use kept";

        if (ours) {
            first.reset();
            EXPECT_EQ(OpenAsNobody(pty.SlavePath()), "opened") << "its own exclusive use ends with it";
        } else {
            ::ioctl(other, TIOCNXCL);
            ::close(other);
        }
    }
}

} // namespace
