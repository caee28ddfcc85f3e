// SPDX-License-Identifier: GPL-3.0-or-later
// The real port platform on a pseudo-terminal. A pty has no modem lines:
// this program answers the modem-line requests on pty slaves itself, keeping
// them in order, and can fail them as a vanished adapter would.
#include "link/ports/SerialPlatform.h"
#include "link/ports/Processes.h"
#include "link/ports/TtyHolders.h"
#include "link/Tervuhard.h"
#include "support/AsNobody.h"
#include "support/FakeSysfs.h"
#include "support/PseudoTerminal.h"
#include "support/Refusals.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace fakelines {

struct Request {
    unsigned long Code = 0;
    int Bits = 0; // the word passed with TIOCMBIS, TIOCMBIC and TIOCMSET
    bool operator==(const Request&) const = default;
};

void PrintTo(const Request& r, std::ostream* os)
{
    const char* name = r.Code == TIOCMBIS ? "TIOCMBIS"
        : r.Code == TIOCMBIC             ? "TIOCMBIC"
        : r.Code == TIOCMSET             ? "TIOCMSET"
        : r.Code == TIOCMGET             ? "TIOCMGET"
        : r.Code == TIOCSBRK             ? "TIOCSBRK"
        : r.Code == TIOCCBRK             ? "TIOCCBRK"
                                         : "?";
    *os << name;
    if (r.Bits != 0)
        *os << ((r.Bits & TIOCM_DTR) != 0 ? " DTR" : "") << ((r.Bits & TIOCM_RTS) != 0 ? " RTS" : "");
}

std::vector<Request> Requests;
int FailWith = 0; // errno for every request; 0: answered
int Lines = 0;

bool IsModemRequest(unsigned long request)
{
    return request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET || request == TIOCMGET
        || request == TIOCSBRK || request == TIOCCBRK;
}

// Unix98 pty slaves (/dev/pts/N) have majors 136 to 143.
bool IsPtySlave(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    return ::major(st.st_rdev) >= 136 && ::major(st.st_rdev) <= 143;
}

int Answer(unsigned long request, int* bits)
{
    const bool carriesBits = request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET;
    Requests.push_back({request, carriesBits && bits != nullptr ? *bits : 0});
    if (FailWith != 0) {
        errno = FailWith;
        return -1;
    }
    if (request == TIOCMBIS)
        Lines |= *bits;
    else if (request == TIOCMBIC)
        Lines &= ~*bits;
    else if (request == TIOCMSET)
        Lines = *bits;
    else if (request == TIOCMGET)
        *bits = Lines;
    return 0;
}

} // namespace fakelines

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (fakelines::IsModemRequest(request) && fakelines::IsPtySlave(fd))
        return fakelines::Answer(request, static_cast<int*>(arg));
    using IoctlFunction = int (*)(int, unsigned long, ...);
    static const auto real = reinterpret_cast<IoctlFunction>(::dlsym(RTLD_NEXT, "ioctl"));
    return real(fd, request, arg);
}

namespace tervu::link {
void PrintTo(const Dcb& dcb, std::ostream* os)
{
    *os << dcb.BaudRate << " parity " << static_cast<int>(dcb.Parity) << " data "
        << int{dcb.ByteSize} << " stop " << static_cast<int>(dcb.StopBits) << " flags " << dcb.Flags;
}
} // namespace tervu::link

namespace {

using tervu::link::Dcb;
using tervu::link::EscapeFunction;
using tervu::link::Handle;
using tervu::link::ParityKind;
using tervu::link::PortMap;
using tervu::link::SerialPlatform;
using tervu::link::StopBitsKind;

constexpr std::uint32_t MsCtsOnForTest = 0xFFFF; // anything but 0: a failed read must clear it

class SerialPlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pty.SlavePath().empty()) << "no pseudo-terminal available";
        PortMap ports;
        ports.Map("COM5", pty.SlavePath());
        ports.Map("COM6", "/dev/tervu-test-no-such-device");
        table = std::make_unique<tervu::link::PortTable>(ports);
        platform = std::make_unique<SerialPlatform>(*table);
        fakelines::Requests.clear();
        fakelines::FailWith = 0;
        fakelines::Lines = TIOCM_DTR | TIOCM_RTS; // as the driver raises them at open
    }

    PseudoTerminal pty;
    std::unique_ptr<tervu::link::PortTable> table;
    std::unique_ptr<SerialPlatform> platform;
};

TEST_F(SerialPlatformTest, OpenIsExclusiveUntilClosed)
{
    const Handle h = platform->CreateFile("COM5");
    ASSERT_GT(h, 0) << platform->LastError();
    EXPECT_TRUE(platform->LastError().empty());

    // The same device again, from this platform and from a second one.
    EXPECT_LE(platform->CreateFile("COM5"), 0);
    EXPECT_NE(platform->LastError().find(pty.SlavePath()), std::string::npos) << platform->LastError();
    EXPECT_NE(platform->LastError().find("busy"), std::string::npos) << platform->LastError();
    PortMap ports;
    ports.Map("COM5", pty.SlavePath());
    tervu::link::PortTable otherPorts(ports);
    SerialPlatform other(otherPorts);
    EXPECT_LE(other.CreateFile("COM5"), 0);
    EXPECT_NE(other.LastError().find("busy"), std::string::npos) << other.LastError();

    EXPECT_TRUE(platform->CloseHandle(h));
    EXPECT_FALSE(platform->CloseHandle(h));
    const Handle again = other.CreateFile("COM5");
    EXPECT_GT(again, 0) << other.LastError();
    EXPECT_TRUE(other.LastError().empty());
    EXPECT_TRUE(other.CloseHandle(again));
}

TEST_F(SerialPlatformTest, MissingDeviceNamesDeviceAndReason)
{
    EXPECT_LE(platform->CreateFile("COM6"), 0);
    const std::string& error = platform->LastError();
    EXPECT_NE(error.find("/dev/tervu-test-no-such-device"), std::string::npos) << error;
    EXPECT_NE(error.find("no such device"), std::string::npos) << error;
}

TEST_F(SerialPlatformTest, SettingsRoundTrip)
{
    const Handle h = platform->CreateFile("COM5");
    ASSERT_GT(h, 0) << platform->LastError();
    // A pty keeps 8 data bits and no parity whatever it is told.
    const Dcb wanted{2400, ParityKind::None, 8, StopBitsKind::Two, 1};
    EXPECT_TRUE(platform->SetCommState(h, wanted));
    Dcb read;
    EXPECT_TRUE(platform->GetCommState(h, read));
    EXPECT_EQ(read, wanted);
    EXPECT_TRUE(platform->SetCommTimeouts(h, Tervuhard::PortTimeouts));

    // Records the port cannot take are refused before anything is applied.
    EXPECT_FALSE(platform->SetCommState(h, Dcb{1200, ParityKind::None, 9, StopBitsKind::One, 1}));
    EXPECT_FALSE(platform->SetCommState(h, Dcb{0, ParityKind::None, 8, StopBitsKind::One, 1}));
    EXPECT_NE(platform->LastError().find(pty.SlavePath()), std::string::npos) << platform->LastError();
    EXPECT_TRUE(platform->GetCommState(h, read));
    EXPECT_EQ(read, wanted);
    EXPECT_TRUE(platform->CloseHandle(h));
}

TEST_F(SerialPlatformTest, CallsOnUnknownHandlesFailHarmlessly)
{
    Dcb dcb;
    const Dcb untouched = dcb;
    for (const Handle h : {Handle{0}, Handle{-1}, Handle{4711}}) {
        EXPECT_FALSE(platform->GetCommState(h, dcb));
        EXPECT_EQ(dcb, untouched);
        EXPECT_FALSE(platform->SetCommState(h, Dcb{}));
        EXPECT_FALSE(platform->SetCommTimeouts(h, Tervuhard::PortTimeouts));
        EXPECT_FALSE(platform->SetCommBreak(h));
        EXPECT_FALSE(platform->EscapeCommFunction(h, EscapeFunction::SetRts));
        std::uint32_t status = 1;
        EXPECT_FALSE(platform->GetCommModemStatus(h, status));
        EXPECT_EQ(status, 0u);
        EXPECT_FALSE(platform->CloseHandle(h));
        platform->ClearCommError(h);
    }
}

TEST_F(SerialPlatformTest, LinkOpensAndClosesThePort)
{
    tervu::link::Platform* previous = Tervuhard::InstallPlatform(platform.get());
    const std::int32_t h = Tervuhard::OpenPort("COM5:1200,N,8,1");
    EXPECT_GT(h, 0) << platform->LastError();
    Dcb read;
    EXPECT_TRUE(platform->GetCommState(h, read));
    EXPECT_EQ(read, (Dcb{1200, ParityKind::None, 8, StopBitsKind::One, 1}));
    // The reading is what the fake lines' CTS says: never raised, every bit
    // is 0; raised throughout, every bit is 1.
    EXPECT_EQ(Tervuhard::ReadChannel(1), 0);
    fakelines::Lines |= TIOCM_CTS;
    EXPECT_EQ(Tervuhard::ReadChannel(1), 4095);

    // A second open of the same port closes it first and so succeeds.
    EXPECT_GT(Tervuhard::OpenPort("COM5:1200,N,8,1"), 0) << platform->LastError();
    Tervuhard::ClosePort();
    EXPECT_EQ(Tervuhard::PortHandle, 0);
    EXPECT_FALSE(platform->CloseHandle(h));

    EXPECT_EQ(Tervuhard::OpenPort("COM6:1200,N,8,1"), 0);
    Tervuhard::ClosePort();
    Tervuhard::InstallPlatform(previous);
}

TEST_F(SerialPlatformTest, OpenSwitchesBothLinesOffBeforeTheBreak)
{
    tervu::link::Platform* previous = Tervuhard::InstallPlatform(platform.get());
    ASSERT_GT(Tervuhard::OpenPort("COM5:1200,N,8,1"), 0) << platform->LastError();
    using fakelines::Request;
    const std::vector<Request> expected{
        {TIOCMBIC, TIOCM_DTR | TIOCM_RTS}, // the line settings: both in one request
        {TIOCSBRK, 0},                     // the box gets its supply
        {TIOCMBIC, TIOCM_DTR},
        {TIOCMBIC, TIOCM_RTS},
    };
    EXPECT_EQ(fakelines::Requests, expected);
    EXPECT_EQ(fakelines::Lines, 0);
    EXPECT_FALSE(Tervuhard::LineFailure());
    Tervuhard::ClosePort();
    Tervuhard::InstallPlatform(previous);
}

TEST_F(SerialPlatformTest, LineSettingsRaiseOrKeepTheLinesAsTheControlFieldsSay)
{
    const Handle h = platform->CreateFile("COM5");
    ASSERT_GT(h, 0) << platform->LastError();
    struct Case {
        std::uint32_t Flags;
        std::vector<fakelines::Request> Requests;
    };
    const Case cases[] = {
        {0x0011, {{TIOCMBIC, TIOCM_RTS}, {TIOCMBIS, TIOCM_DTR}}},
        {0x1001, {{TIOCMBIC, TIOCM_DTR}, {TIOCMBIS, TIOCM_RTS}}},
        {0x1011, {{TIOCMBIS, TIOCM_DTR | TIOCM_RTS}}},
        {0x2021, {}}, // handshake modes: left alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Flags);
        fakelines::Requests.clear();
        EXPECT_TRUE(platform->SetCommState(h, Dcb{1200, ParityKind::None, 8, StopBitsKind::One, c.Flags}));
        EXPECT_EQ(fakelines::Requests, c.Requests);
    }
    // Lines that cannot be switched make the settings fail.
    fakelines::FailWith = EIO;
    EXPECT_FALSE(platform->SetCommState(h, Dcb{1200, ParityKind::None, 8, StopBitsKind::One, 1}));
    EXPECT_NE(platform->LastError().find(pty.SlavePath()), std::string::npos) << platform->LastError();
    EXPECT_TRUE(platform->CloseHandle(h));
}

TEST_F(SerialPlatformTest, EveryLinePrimitiveReportsFailure)
{
    const Handle h = platform->CreateFile("COM5");
    ASSERT_GT(h, 0) << platform->LastError();
    const auto primitives = [&] {
        std::uint32_t status = MsCtsOnForTest;
        return std::vector<bool>{platform->SetCommBreak(h),
                                 platform->EscapeCommFunction(h, EscapeFunction::SetRts),
                                 platform->EscapeCommFunction(h, EscapeFunction::ClrRts),
                                 platform->EscapeCommFunction(h, EscapeFunction::SetDtr),
                                 platform->EscapeCommFunction(h, EscapeFunction::ClrDtr),
                                 platform->GetCommModemStatus(h, status) || status != 0};
    };
    EXPECT_EQ(primitives(), std::vector<bool>(6, true));
    for (const int error : {EIO, ENXIO, ENODEV}) {
        SCOPED_TRACE(std::strerror(error));
        fakelines::FailWith = error;
        EXPECT_EQ(primitives(), std::vector<bool>(6, false));
        // The reason names the device and what the driver said.
        EXPECT_NE(platform->LastError().find(pty.SlavePath()), std::string::npos) << platform->LastError();
        EXPECT_NE(platform->LastError().find(std::strerror(error)), std::string::npos) << platform->LastError();
    }
    // A handle that went away.
    fakelines::FailWith = 0;
    EXPECT_TRUE(platform->CloseHandle(h));
    EXPECT_EQ(primitives(), std::vector<bool>(6, false));
}

TEST_F(SerialPlatformTest, SecondOpenUnderAnotherNameIsRefusedForEverybody)
{
    // A link to the same device, as /dev/serial/by-id provides; the lock file
    // of the first name does not cover it, and TIOCEXCL does not bind root.
    namespace fs = std::filesystem;
    const fs::path link = fs::temp_directory_path() / ("tervu-test-link-" + std::to_string(::getpid()));
    fs::remove(link);
    fs::create_symlink(pty.SlavePath(), link);
    PortMap ports;
    ports.Map("COM5", pty.SlavePath());
    ports.Map("COM7", link.string());
    tervu::link::PortTable otherPorts(ports);
    SerialPlatform other(otherPorts);

    const Handle first = platform->CreateFile("COM5");
    ASSERT_GT(first, 0) << platform->LastError();
    EXPECT_LE(other.CreateFile("COM7"), 0);
    EXPECT_NE(other.LastError().find(link.string() + ": busy"), std::string::npos) << other.LastError();

    // And the other way round, once the first is closed.
    EXPECT_TRUE(platform->CloseHandle(first));
    const Handle second = other.CreateFile("COM7");
    EXPECT_GT(second, 0) << other.LastError();
    EXPECT_LE(platform->CreateFile("COM5"), 0);
    EXPECT_NE(platform->LastError().find("busy"), std::string::npos) << platform->LastError();
    EXPECT_TRUE(other.CloseHandle(second));
    fs::remove(link);
}

TEST_F(SerialPlatformTest, WhatSysfsSaysOfTheAdapterDecidesBeforeTheOpen)
{
    namespace fs = std::filesystem;
    FakeSysfs tree;
    ASSERT_FALSE(tree.Root().empty());
    tree.AddUsbInterfaceTty("ttyACM0", tree.AddUsbDevice("1-1", 0x2e8a, 0x000a, "Pico"), "cdc_acm");
    tree.AddUsbSerialTty("ttyUSB0", tree.AddUsbDevice("1-2", 0x1a86, 0x7523, "USB Serial"), "ch341", "ch341-uart");
    // The CH340 is the pty, under the name the tree knows it by; the CDC
    // adapter's device does not exist at all.
    const fs::path usb = tree.Root() / "dev/ttyUSB0";
    fs::create_directories(usb.parent_path());
    fs::create_symlink(pty.SlavePath(), usb);
    const fs::path acm = tree.Root() / "dev/ttyACM0";
    PortMap ports;
    ports.Map("COM5", usb.string());
    ports.Map("COM6", acm.string());
    ports.Map("COM7", pty.SlavePath());
    tervu::link::PortTable sysPorts(ports);
    SerialPlatform sys(sysPorts, tree.Root());

    // Refused before anything is opened: the reason is not "no such device".
    EXPECT_EQ(sys.CreateFile("COM6"), -1);
    EXPECT_EQ(sys.LastError(), acm.string() + ": " + CdcRefusal("cdc_acm"));
    EXPECT_EQ(sys.Describe("COM6"),
              "COM6: " + acm.string() + ", CDC ACM (Pico), refused: its driver does not pass CTS on");

    EXPECT_EQ(sys.Describe("COM5"), "COM5: " + usb.string() + ", CH340, status read after 7 ms");
    EXPECT_EQ(sys.Describe("COM7"), "") << "a pty is nothing the tree knows";

    // The CH340 converts, its status reads in their place, and each of the
    // reading's twelve samples read once more to confirm it.
    tervu::link::Platform* previous = Tervuhard::InstallPlatform(&sys);
    ASSERT_GT(Tervuhard::OpenPort("COM5:1200,N,8,1"), 0) << sys.LastError();
    Tervuhard::ReadChannel(1);
    EXPECT_FALSE(Tervuhard::LineFailure()) << sys.LastError();
    int reads = 0;
    for (const fakelines::Request& r : fakelines::Requests)
        reads += r.Code == TIOCMGET ? 1 : 0;
    EXPECT_EQ(reads, 24 + 12);
    Tervuhard::ClosePort();
    Tervuhard::InstallPlatform(previous);
}

// The port the system console runs on is refused before it is opened,
// whatever name it goes by and whatever kind it is named as: DTR and break
// on it would disturb the system's messages and logins.
TEST_F(SerialPlatformTest, TheSystemConsolesPortIsNeverOpened)
{
    namespace fs = std::filesystem;
    FakeSysfs tree;
    ASSERT_FALSE(tree.Root().empty());
    struct stat slave {};
    ASSERT_EQ(::stat(pty.SlavePath().c_str(), &slave), 0);
    tree.MarkConsole(slave.st_rdev);
    const fs::path alias = tree.Root() / "serial-console";
    fs::create_symlink(pty.SlavePath(), alias);
    PortMap ports;
    ports.Map("COM1", pty.SlavePath());
    ports.Map("COM2", alias.string());
    ports.Map("COM3", pty.SlavePath());
    tervu::link::AdapterChoices adapters;
    adapters.Choose("COM3", *tervu::link::ParseAdapterChoice("native"));
    tervu::link::PortTable sysPorts(ports, adapters);
    SerialPlatform sys(sysPorts, tree.Root());
    const auto refusal = [](const std::string& device, const std::string& port) {
        return device + ": the system console (its line carries the system's messages and logins, which DTR and "
                        "break would disturb; it is never opened, not even when named by hand; to use another port: "
                        "--port "
            + port + "=<device>, or " + port + "=<device> under [Ports] in the settings file)";
    };
    for (const auto& [port, device] : std::vector<std::pair<std::string, std::string>>{
             {"COM1", pty.SlavePath()}, {"COM2", alias.string()}, {"COM3", pty.SlavePath()}}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(sys.CreateFile(port), -1);
        EXPECT_EQ(sys.LastError(), refusal(device, port));
    }
    EXPECT_TRUE(fakelines::Requests.empty()) << "no line was touched";
    // Not marked, the same pty opens.
    FakeSysfs plain;
    SerialPlatform other(sysPorts, plain.Root());
    const Handle h = other.CreateFile("COM1");
    EXPECT_GT(h, 0) << other.LastError();
    other.CloseHandle(h);
}

TEST_F(SerialPlatformTest, APortChosenAgainTakesItsNewDeviceAndAdapterAtTheNextOpen)
{
    namespace fs = std::filesystem;
    FakeSysfs tree;
    ASSERT_FALSE(tree.Root().empty());
    tree.AddUsbSerialTty("ttyUSB0", tree.AddUsbDevice("1-2", 0x1a86, 0x7523, "USB Serial"), "ch341", "ch341-uart");
    const fs::path usb = tree.Root() / "dev/ttyUSB0"; // the CH340 is the pty
    fs::create_directories(usb.parent_path());
    fs::create_symlink(pty.SlavePath(), usb);
    const std::string nothing = (tree.Root() / "dev/nothing").string();
    PortMap ports;
    ports.Map("COM2", nothing);
    tervu::link::PortTable sysPorts(ports);
    SerialPlatform sys(sysPorts, tree.Root());
    EXPECT_EQ(sys.CreateFile("COM2"), -1);

    // The window's hints ask on their own thread while the link's thread
    // changes the map, back and forth.
    std::atomic<bool> asking{false};
    std::atomic<bool> done{false};
    std::thread hints([&] {
        asking = true;
        while (!done)
            sys.Describe("COM2");
    });
    while (!asking)
        std::this_thread::yield();
    for (int i = 0; i < 200; ++i)
        sys.Map("COM2", i % 2 == 0 ? usb.string() : nothing);
    sys.Map("com2", usb.string());
    const std::string ch340 = sys.Describe("COM2");
    sys.ChooseAdapter("COM2", "ftdi-sync");
    const std::string ftdi = sys.Describe("COM2");
    done = true;
    hints.join();

    EXPECT_EQ(ch340, "COM2: " + usb.string() + ", CH340, status read after 7 ms");
    EXPECT_EQ(ftdi, "COM2: " + usb.string() + ", named by hand: FTDI; the system reports CH340");
    const tervu::link::Handle h = sys.CreateFile("COM2");
    EXPECT_GT(h, 0) << sys.LastError();
    sys.CloseHandle(h);
}

// One line per way an open can fail: what went wrong, then what to do.
TEST_F(SerialPlatformTest, OpenFailuresSayWhatToDo)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tervu-test-open-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "capture.txt";
    std::ofstream(file) << "not a port\n";
    PortMap ports;
    ports.Map("COM1", "/dev/tervu-test-no-such-device");
    ports.Map("COM2", file.string());
    ports.Map("COM3", dir.string());
    ports.Map("COM4", "/dev/null");
    ports.Map("COM5", pty.SlavePath());
    ports.Map("COM8", pty.SlavePath());
    tervu::link::AdapterChoices adapters;
    adapters.Choose("COM8", *tervu::link::ParseAdapterChoice("cdc-acm"));
    tervu::link::PortTable sysPorts(ports, adapters);
    SerialPlatform sys(sysPorts);
    const Handle holder = platform->CreateFile("COM5");
    ASSERT_GT(holder, 0) << platform->LastError();

    const auto remap = [](const std::string& port) {
        return "--port " + port + "=<device>, or " + port + "=<device> under [Ports] in the settings file)";
    };
    struct stat slave {};
    ASSERT_EQ(::stat(pty.SlavePath().c_str(), &slave), 0);
    struct Case {
        const char* Port;
        std::string Line;
    };
    const Case cases[] = {
        {"COM1", "/dev/tervu-test-no-such-device: no such device (the device of COM1; to use another: "
                     + remap("COM1")},
        {"COM2", file.string() + ": not a serial port (a plain file; to give COM2 a serial device: " + remap("COM2")},
        {"COM3", dir.string() + ": not a serial port (a directory; to give COM3 a serial device: " + remap("COM3")},
        {"com4", "/dev/null: not a serial port (a device that is no terminal; to give COM4 a serial device: "
                     + remap("COM4")},
        {"COM5", pty.SlavePath() + ": busy (process " + std::to_string(::getpid()) + " of user "
                     + tervu::link::UserName(::geteuid()) + " holds the lock "
                     + (tervu::link::DefaultLockDirectory() / tervu::link::DeviceLockName(slave.st_rdev)).string()
                     + "; close it there or choose another port)"},
        {"COM8", pty.SlavePath() + ": " + CdcRefusal()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Port);
        EXPECT_LE(sys.CreateFile(c.Port), 0);
        EXPECT_EQ(sys.LastError(), c.Line);
    }
    EXPECT_TRUE(fakelines::Requests.empty()) << "no line was touched";
    EXPECT_TRUE(platform->CloseHandle(holder));
    fs::remove_all(dir);
}

// Missing rights, as a user who is not root meets them: the group that may
// use the device, if any, and that joining it takes a new login.
TEST_F(SerialPlatformTest, MissingRightsNameTheGroupToJoin)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    struct Case {
        const char* Group; // owning group of the device
        mode_t Mode;
        std::string Reason;
    };
    const Case cases[] = {
        {"dialout", 0660, "(members of the group dialout may use it: sudo adduser nobody dialout, then log out and in again)"},
        {"dialout", 0640, "(only its owner may write to it; ask the administrator for access)"},
        {"root", 0660, "(only its owner may write to it; ask the administrator for access)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Group) + " " + std::to_string(c.Mode));
        const group* owner = ::getgrnam(c.Group);
        ASSERT_NE(owner, nullptr);
        ASSERT_EQ(::chown(pty.SlavePath().c_str(), 0, owner->gr_gid), 0);
        ASSERT_EQ(::chmod(pty.SlavePath().c_str(), c.Mode), 0);
        const std::optional<std::string> error = RunAsNobody([this] {
            PortMap ports;
            ports.Map("COM5", pty.SlavePath());
            tervu::link::PortTable userPorts(ports);
            SerialPlatform user(userPorts);
            return user.CreateFile("COM5") > 0 ? std::string("opened") : user.LastError();
        });
        EXPECT_EQ(error, pty.SlavePath() + ": access not permitted " + c.Reason);
    }
}

// The lock is on the device, taken before it opens, and goes with the
// process that held it: a crash leaves a file behind that blocks nobody,
// nor does the exclusive use it left on a tty that another opener kept.
TEST_F(SerialPlatformTest, LockGoesWithItsHolderAndItsFileBlocksNobody)
{
    namespace fs = std::filesystem;
    const fs::path lockDir = fs::temp_directory_path() / ("tervu-test-locks-" + std::to_string(::getpid()));
    fs::create_directories(lockDir);
    fs::permissions(lockDir, fs::perms::all | fs::perms::sticky_bit); // as /run/lock
    const fs::path link = lockDir / "by-id-link";
    fs::create_symlink(pty.SlavePath(), link);
    struct stat st {};
    ASSERT_EQ(::stat(pty.SlavePath().c_str(), &st), 0);
    const fs::path lockFile = lockDir / tervu::link::DeviceLockName(st.st_rdev);
    PortMap ports;
    ports.Map("COM7", link.string());
    tervu::link::PortTable sysPorts(ports);
    SerialPlatform sys(sysPorts, "/sys", lockDir);

    // Another process has the port open, under the device's own name.
    int ready[2] = {-1, -1};
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        PortMap own;
        own.Map("COM5", pty.SlavePath());
        tervu::link::PortTable firstPorts(own);
        SerialPlatform first(firstPorts, "/sys", lockDir);
        const char held = first.CreateFile("COM5") > 0 ? 'y' : 'n';
        (void)!::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(held, 'y');
    EXPECT_LE(sys.CreateFile("COM7"), 0);
    EXPECT_NE(sys.LastError().find(link.string() + ": busy"), std::string::npos) << sys.LastError();

    // Killed while another opener keeps the tty: its file stays, unlocked,
    // and so does its exclusive use, which the next run takes over.
    const int other = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    const auto exclusive = [other] {
        int on = -1;
        EXPECT_EQ(::ioctl(other, TIOCGEXCL, &on), 0) << std::strerror(errno);
        return on != 0;
    };
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(fs::exists(lockFile));
    EXPECT_TRUE(exclusive());
    // Only where every process's descriptors can be seen: one that cannot
    // may be the one that set the flag since.
    if (tervu::link::FindTtyHolders(st.st_rdev).Incomplete) {
        EXPECT_LE(sys.CreateFile("COM7"), 0);
        EXPECT_NE(sys.LastError().find(": busy"), std::string::npos) << sys.LastError();
        ASSERT_EQ(::ioctl(other, TIOCNXCL), 0);
    } else {
        const Handle h = sys.CreateFile("COM7");
        EXPECT_GT(h, 0) << sys.LastError();
        EXPECT_TRUE(sys.CloseHandle(h));
        EXPECT_FALSE(fs::exists(lockFile)) << "removed by its holder at the close";
    }
    EXPECT_FALSE(exclusive());
    ::close(other);

    if (::geteuid() == 0) {
        // Another user's file, left behind, is locked through a read-only
        // descriptor by the next user.
        std::ofstream(lockFile).put('\n');
        ASSERT_EQ(::chmod(lockFile.c_str(), 0644), 0);
        ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0666), 0);
        const std::optional<std::string> opened = RunAsNobody([&] {
            tervu::link::PortTable userPorts(ports);
            SerialPlatform user(userPorts, "/sys", lockDir);
            const Handle uh = user.CreateFile("COM7");
            return uh > 0 && user.CloseHandle(uh) ? std::string("opened") : user.LastError();
        });
        EXPECT_EQ(opened, "opened");
        EXPECT_TRUE(fs::exists(lockFile)) << "not the user's to remove";

        // A note of exclusive use in a file that any user could have written
        // is not believed: the flag stays with the program that set it.
        std::ofstream(lockFile) << "exclusive\n";
        ASSERT_EQ(::chown(lockFile.c_str(), 65534, 65534), 0);
        const int foreign = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(foreign, 0);
        ASSERT_EQ(::ioctl(foreign, TIOCEXCL), 0);
        EXPECT_LE(sys.CreateFile("COM7"), 0);
        EXPECT_NE(sys.LastError().find(": busy"), std::string::npos) << sys.LastError();
        int on = 0;
        EXPECT_EQ(::ioctl(foreign, TIOCGEXCL, &on), 0);
        EXPECT_NE(on, 0);
        ::close(foreign);
    }
    fs::remove_all(lockDir);
}

// Exclusive use set by another program is refused as busy and kept; the
// platform's own is cleared at its close.
TEST_F(SerialPlatformTest, ExclusiveUseIsClearedOnlyByWhoSetIt)
{
    const int probe = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    const auto exclusive = [probe] {
        int on = -1;
        EXPECT_EQ(::ioctl(probe, TIOCGEXCL, &on), 0) << std::strerror(errno);
        return on != 0;
    };
    ASSERT_EQ(::ioctl(probe, TIOCEXCL), 0);
    EXPECT_LE(platform->CreateFile("COM5"), 0);
    EXPECT_NE(platform->LastError().find(": busy"), std::string::npos) << platform->LastError();
    EXPECT_TRUE(exclusive());
    EXPECT_TRUE(fakelines::Requests.empty()) << "no line was touched";
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0666), 0);
        EXPECT_EQ(OpenAsNobody(pty.SlavePath()), std::string(std::strerror(EBUSY)));
    }

    ASSERT_EQ(::ioctl(probe, TIOCNXCL), 0);
    const Handle h = platform->CreateFile("COM5");
    ASSERT_GT(h, 0) << platform->LastError();
    EXPECT_TRUE(exclusive());
    EXPECT_TRUE(platform->CloseHandle(h));
    EXPECT_FALSE(exclusive());
    ::close(probe);
}

} // namespace
