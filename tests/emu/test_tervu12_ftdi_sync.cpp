// SPDX-License-Identifier: GPL-3.0-or-later
// tervu12 itself on the ftdi-sync port (--adapter COM2=ftdi-sync), the
// emulated FT232R beside it (tervu_ftdi_emu): --read prints exactly the
// simulated values, --record records them and gets the chip back after it
// was pulled out mid-exchange; both give the chip back to its serial driver
// as they end.
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* Levels = "0,1,1000,2048,4095,15,16,4080";
constexpr const char* ReadLine = "0\t1\t1000\t2048\t4095\t15\t16\t4080\n";
constexpr const char* RecordedVolts = "\t0\t0.001\t1\t2.048\t4.095\t0.015\t0.016\t4.08\r";

class EmulatorRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "tervu-ftdi-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        settings = dir / "TERVU812.INI";
        std::ofstream(settings) << "[Tervu812]\nCOM=2\n";
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Runs args with the environment plus vars; stdout and stderr collected.
    // The child sees neither umockdev's preload nor the emulator's settings
    // unless vars sets them.
    RunResult Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& vars)
    {
        const auto leaveOut = [](const std::string& name) {
            return name == "LD_PRELOAD" || name == "UMOCKDEV_DIR" || name.starts_with("TERVU_FTDI_EMU_");
        };
        return RunChild(args, ChildEnvironment(vars, leaveOut), dir);
    }

    // tervu12 with args, the chip beside it.
    RunResult OnChip(std::vector<std::string> args, std::map<std::string, std::string> vars = {})
    {
        std::vector<std::string> all{TERVU_FTDI_EMU_PATH, "--", TERVU12_PATH};
        all.insert(all.end(), args.begin(), args.end());
        for (const std::string& a : std::vector<std::string>{"--settings", settings.string(), "--port",
                                                             "COM2=/dev/ttyEMU0", "--adapter", "COM2=ftdi-sync"})
            all.push_back(a);
        vars["TERVU_FTDI_EMU_SIGNALS"] = Levels;
        return Run(all, vars);
    }

    fs::path dir;
    fs::path settings;
};

using Tervu12OnEmulatedChip = EmulatorRun;

TEST_F(Tervu12OnEmulatedChip, ReadPrintsExactlyTheSimulatedValues)
{
    const RunResult run = OnChip({"--read"}, {{"TERVU_FTDI_EMU_TRANSFER_US", "1000"}});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, ReadLine) << run.Err;
    EXPECT_NE(run.Err.find("tervu_ftdi_emu: the chip was given back"), std::string::npos) << run.Err;
}

TEST_F(Tervu12OnEmulatedChip, RecordingGetsTheChipBackAfterItWasPulledOut)
{
    const fs::path output = dir / "record.txt";
    // Pulled out in the 6th sample's conversions, back half a second later.
    const RunResult run = OnChip({"--record", "3s", "--interval", "100", "--output", output.string()},
                                 {{"TERVU_FTDI_EMU_UNPLUG_AFTER", std::to_string(4 + 5 * 800 + 350)},
                                  {"TERVU_FTDI_EMU_REPLUG_AFTER_MS", "500"}});
    EXPECT_EQ(run.ExitCode, 1) << run.Err; // samples were missed
    const std::string text = ReadFile(output);
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    EXPECT_TRUE(line.starts_with("t/s\t")) << line;
    int samples = 0;
    while (std::getline(in, line)) {
        // Every stored sample is whole and exact: nothing from the lost tick.
        EXPECT_EQ(line.substr(line.find('\t')), RecordedVolts) << line;
        ++samples;
    }
    EXPECT_GE(samples, 10) << run.Err;
    EXPECT_LT(samples, 30) << run.Err;
    const auto lost = run.Err.find("port lost: /dev/ttyEMU0: line request failed (USB");
    const auto back = run.Err.find("/dev/ttyEMU0 works again; the recording goes on");
    EXPECT_NE(lost, std::string::npos) << run.Err;
    EXPECT_NE(back, std::string::npos) << run.Err;
    EXPECT_LT(lost, back) << run.Err;
    // And once the recording ended, the chip is its serial driver's again.
    EXPECT_NE(run.Err.find("tervu_ftdi_emu: the chip was given back"), std::string::npos) << run.Err;
}

// A signal asks the window to close as its close button does: the chip goes
// back to its serial driver. The signal comes once the window has the chip.
TEST_F(Tervu12OnEmulatedChip, WindowStoppedBySignalGivesTheChipBack)
{
    const RunResult run = OnChip({}, {{"TERVU_FTDI_EMU_TERM_WHEN_TAKEN", "1"}, {"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_NE(run.Err.find("tervu_ftdi_emu: the command took the chip; SIGTERM sent"), std::string::npos) << run.Err;
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Err.find("tervu_ftdi_emu: the chip was given back"), std::string::npos) << run.Err;
}

TEST_F(EmulatorRun, RefusesToRunWithoutUmockdevRedirecting)
{
    // Marked as already wrapped but without the preload: it must stop, not
    // go on where a real device could be reached.
    const RunResult run = Run({TERVU_FTDI_EMU_PATH, "--", "/bin/true"}, {{"TERVU_FTDI_EMU_WRAPPED", "1"}});
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Err.find("umockdev"), std::string::npos) << run.Err;
}

} // namespace
