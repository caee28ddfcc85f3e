// SPDX-License-Identifier: GPL-3.0-or-later
// The shared port table and the router in front of the two transports: a
// port goes where its adapter choice says at each open, the handles and
// answers are the transport's own, and a choice made while running is seen
// by both transports and by a reader on another thread. The transports are
// fakes that note what they were asked; nothing is opened.
#include "link/ports/PortRouter.h"
#include "link/ports/PortTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using tervu::link::Dcb;
using tervu::link::EscapeFunction;
using tervu::link::Handle;
using tervu::link::PortRouter;
using tervu::link::PortTable;

// A transport that opens whatever the table maps a name to, with handles
// of its own numbering, and notes each request it gets.
class FakeTransport : public tervu::link::TablePlatform, public tervu::link::BatchPort {
public:
    FakeTransport(PortTable& table, std::string name, Handle firstHandle, bool batches)
        : TablePlatform(table), name_(std::move(name)), next_(firstHandle), batches_(batches)
    {
    }

    Handle CreateFile(const std::string& port) override
    {
        const std::string device = table_.DeviceFor(port);
        Calls.push_back("open " + device);
        if (device == "missing") {
            lastError_ = device + ": " + name_ + " cannot open it";
            return -1;
        }
        lastError_.clear();
        return next_++;
    }
    void ClearCommError(Handle h) override { Note("clear", h); }
    bool GetCommState(Handle h, Dcb&) override { return Note("state", h); }
    bool BuildCommDcb(const std::string& settings, Dcb&) override
    {
        Calls.push_back("build " + settings);
        return true;
    }
    bool SetCommState(Handle h, const Dcb&) override { return Note("set", h); }
    bool SetCommTimeouts(Handle h, const tervu::link::CommTimeouts&) override { return Note("timeouts", h); }
    bool SetCommBreak(Handle h) override { return Note("break", h); }
    bool EscapeCommFunction(Handle h, EscapeFunction) override { return Note("escape", h); }
    bool GetCommModemStatus(Handle h, std::uint32_t& status) override
    {
        status = tervu::link::MsCtsOn;
        return Note("status", h);
    }
    bool CloseHandle(Handle h) override { return Note("close", h); }
    tervu::link::BatchPort* Batch() override { return batches_ ? this : nullptr; }
    bool PlaySteps(Handle h, std::span<const tervu::link::Step>, std::span<bool>) override { return Note("play", h); }

    std::string Describe(const std::string& port) const override
    {
        return port + ": " + table_.DeviceFor(port) + ", " + name_;
    }

    std::vector<std::string> Calls;

private:
    bool Note(const char* what, Handle h)
    {
        Calls.push_back(std::string(what) + " " + std::to_string(h));
        return true;
    }

    std::string name_;
    Handle next_;
    bool batches_;
};

class Router : public ::testing::Test {
protected:
    Router()
    {
        table.Map("COM1", "/dev/ttyS0");
        table.Map("COM2", "/dev/ttyUSB0");
        table.Choose("COM2", std::string_view("ftdi-sync"));
        auto s = std::make_unique<FakeTransport>(table, "serial", 100, false);
        auto f = std::make_unique<FakeTransport>(table, "chip", 200, true);
        serial = s.get();
        chip = f.get();
        router = std::make_unique<PortRouter>(table, std::move(s), std::move(f));
    }

    PortTable table;
    FakeTransport* serial = nullptr; // owned by the router
    FakeTransport* chip = nullptr;
    std::unique_ptr<PortRouter> router;
};

TEST_F(Router, EachPortGoesToTheTransportItsChoiceNamesWithItsOwnHandle)
{
    const Handle one = router->CreateFile("COM1");
    const Handle two = router->CreateFile("COM2");
    ASSERT_GT(one, 0);
    ASSERT_GT(two, 0);
    EXPECT_NE(one, two);
    EXPECT_EQ(serial->Calls, (std::vector<std::string>{"open /dev/ttyS0"}));
    EXPECT_EQ(chip->Calls, (std::vector<std::string>{"open /dev/ttyUSB0"}));

    // Every request reaches the transport that opened it, with its handle.
    Dcb dcb;
    std::uint32_t status = 0;
    for (const Handle h : {one, two}) {
        router->ClearCommError(h);
        EXPECT_TRUE(router->GetCommState(h, dcb));
        EXPECT_TRUE(router->SetCommState(h, dcb));
        EXPECT_TRUE(router->SetCommTimeouts(h, {}));
        EXPECT_TRUE(router->SetCommBreak(h));
        EXPECT_TRUE(router->EscapeCommFunction(h, EscapeFunction::SetDtr));
        EXPECT_TRUE(router->GetCommModemStatus(h, status));
        EXPECT_EQ(status, tervu::link::MsCtsOn);
    }
    const std::vector<std::string> calls{"clear", "state", "set", "timeouts", "break", "escape", "status"};
    for (const auto& [transport, inner] : {std::pair{serial, 100}, std::pair{chip, 200}}) {
        std::vector<std::string> expected;
        for (const std::string& c : calls)
            expected.push_back(c + " " + std::to_string(inner));
        EXPECT_EQ(std::vector<std::string>(transport->Calls.begin() + 1, transport->Calls.end()), expected);
    }

    // The settings string says whose parser reads it.
    EXPECT_TRUE(router->BuildCommDcb("COM2:1200,N,8,1", dcb));
    EXPECT_EQ(chip->Calls.back(), "build COM2:1200,N,8,1");
    EXPECT_TRUE(router->BuildCommDcb("com1:1200,N,8,1", dcb));
    EXPECT_EQ(serial->Calls.back(), "build com1:1200,N,8,1");

    EXPECT_TRUE(router->CloseHandle(one));
    EXPECT_EQ(serial->Calls.back(), "close 100");
    EXPECT_FALSE(router->CloseHandle(one)) << "closed once";
    std::uint32_t after = 7;
    EXPECT_FALSE(router->GetCommModemStatus(one, after));
    EXPECT_EQ(after, 0u) << "a handle that is none reads no status";
    EXPECT_EQ(serial->Calls.back(), "close 100") << "and reaches no transport";
}

TEST_F(Router, BatchesAreOfferedOnlyWhileThePortOpenedLastPlaysThem)
{
    EXPECT_EQ(router->Batch(), nullptr) << "nothing open";
    const Handle two = router->CreateFile("COM2");
    ASSERT_NE(router->Batch(), nullptr);
    EXPECT_TRUE(router->Batch()->PlaySteps(two, {}, {}));
    EXPECT_EQ(chip->Calls.back(), "play 200");

    const Handle one = router->CreateFile("COM1");
    EXPECT_EQ(router->Batch(), nullptr) << "the serial port plays no batch";
    EXPECT_FALSE(router->PlaySteps(one, {}, {}));
    router->CloseHandle(one);
    EXPECT_EQ(router->Batch(), nullptr) << "the port opened last is gone";
    router->CloseHandle(two);
}

TEST_F(Router, AChoiceMadeWhileRunningTakesAtTheNextOpenAndTheAnswersFollowIt)
{
    EXPECT_EQ(router->Describe("COM2"), "COM2: /dev/ttyUSB0, chip");
    EXPECT_EQ(router->Describe("COM1"), "COM1: /dev/ttyS0, serial");
    const Handle before = router->CreateFile("COM2");
    ASSERT_GT(before, 0);

    // Through the router, as the window chooses: one table for everybody.
    router->Map("com2", "missing");
    router->ChooseAdapter("COM2", "auto");
    EXPECT_EQ(table.DeviceFor("COM2"), "missing");
    EXPECT_FALSE(table.AdapterFor("COM2").FtdiSync);
    EXPECT_EQ(&router->TransportFor("COM2"), serial);
    EXPECT_EQ(router->DeviceFor("COM2"), "missing");
    EXPECT_EQ(router->Describe("COM2"), "COM2: missing, serial");

    EXPECT_EQ(router->CreateFile("COM2"), -1);
    EXPECT_EQ(serial->Calls.back(), "open missing");
    EXPECT_EQ(router->WhyNot("COM2"), "missing: serial cannot open it") << "in the words of the one that failed";

    // Back to the chip, which reads the same table; the port opened before
    // the choice is still the chip's.
    router->ChooseAdapter("COM2", "ftdi-sync");
    EXPECT_EQ(router->CreateFile("COM2"), -1);
    EXPECT_EQ(chip->Calls.back(), "open missing");
    EXPECT_EQ(router->WhyNot("COM2"), "missing: chip cannot open it");
    EXPECT_TRUE(router->CloseHandle(before));
    EXPECT_EQ(chip->Calls.back(), "close 200");

    // A text that is no adapter changes nothing.
    router->ChooseAdapter("COM2", "fast please");
    EXPECT_TRUE(table.AdapterFor("COM2").FtdiSync);
}

TEST_F(Router, WithoutTheChipEveryPortIsTheSerialOnes)
{
    PortTable own;
    own.Choose("COM2", std::string_view("ftdi-sync"));
    auto s = std::make_unique<FakeTransport>(own, "serial", 1, false);
    FakeTransport& only = *s;
    PortRouter alone(own, std::move(s), nullptr);
    EXPECT_EQ(&alone.TransportFor("COM2"), &only);
    EXPECT_GT(alone.CreateFile("COM2"), 0);
    // Where nothing was said, the device is named as the one that did not open.
    EXPECT_EQ(alone.WhyNot("COM3"), own.DeviceFor("COM3") + ": cannot be opened");
}

TEST(PortTableTest, WhatWasLearnedIsForgottenWhenThePortIsMappedOrChosenAnew)
{
    PortTable table;
    const tervu::link::StatusTiming raised{std::chrono::milliseconds(9), true};
    for (const auto& change : {+[](PortTable& t) { t.Map("com2", "/dev/ttyUSB1"); },
                               +[](PortTable& t) { t.Choose("COM2", std::string_view("ch341:3")); }}) {
        table.LearnTiming("COM2", raised);
        table.LearnQuirk("com2", "frozen CTS");
        const PortTable::Row learned = table.For("Com2");
        EXPECT_EQ(learned.Learned.Timing, raised);
        EXPECT_EQ(learned.Learned.Quirk, "frozen CTS");
        change(table);
        const PortTable::Row row = table.For("COM2");
        EXPECT_FALSE(row.Learned.Timing.has_value());
        EXPECT_TRUE(row.Learned.Quirk.empty());
    }
    EXPECT_EQ(table.DeviceFor("COM2"), "/dev/ttyUSB1");
    EXPECT_EQ(table.AdapterFor("COM2").SettleMs, 3);
    EXPECT_EQ(table.Ports().DeviceFor("COM2"), "/dev/ttyUSB1");
    EXPECT_FALSE(table.Choose("COM2", std::string_view("nonsense")));
    EXPECT_EQ(table.AdapterFor("COM2").SettleMs, 3) << "kept";
}

// The window's port hints read on the GUI thread while the link's thread
// maps and chooses (a data race here is the TSan build's to find).
TEST(PortTableTest, AReaderOnAnotherThreadWhileThePortIsRemappedAndChosen)
{
    PortTable table;
    PortRouter router(table, std::make_unique<FakeTransport>(table, "serial", 1, false),
                      std::make_unique<FakeTransport>(table, "chip", 1, true));
    std::atomic<bool> asking{false};
    std::atomic<bool> done{false};
    std::thread hints([&] {
        asking = true;
        while (!done) {
            router.Describe("COM2");
            table.For("COM2");
        }
    });
    while (!asking)
        std::this_thread::yield();
    for (int i = 0; i < 500; ++i) {
        router.Map("COM2", i % 2 == 0 ? "/dev/ttyUSB0" : "/dev/ttyS1");
        router.ChooseAdapter("COM2", i % 2 == 0 ? "ftdi-sync" : "auto");
    }
    done = true;
    hints.join();
    EXPECT_EQ(router.Describe("COM2"), "COM2: /dev/ttyS1, serial");
    EXPECT_EQ(table.DeviceFor("COM2"), "/dev/ttyS1");
}

} // namespace
