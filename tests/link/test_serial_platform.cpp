// The real port platform on a pseudo-terminal. A pty has no modem lines, so
// only opening, locking, settings and closing are checked here.
#include "link/SerialPlatform.h"
#include "link/Tervuhard.h"
#include "support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <ostream>
#include <string>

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

class SerialPlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pty.SlavePath().empty()) << "no pseudo-terminal available";
        PortMap ports;
        ports.Map("COM5", pty.SlavePath());
        ports.Map("COM6", "/dev/tervu-test-no-such-device");
        platform = std::make_unique<SerialPlatform>(ports);
    }

    PseudoTerminal pty;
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
    SerialPlatform other(ports);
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
    // Whatever the pty makes of the line calls, a conversion completes in range.
    const int reading = Tervuhard::ReadChannel(1);
    EXPECT_GE(reading, 0);
    EXPECT_LE(reading, 4095);

    // A second open of the same port closes it first and so succeeds.
    EXPECT_GT(Tervuhard::OpenPort("COM5:1200,N,8,1"), 0) << platform->LastError();
    Tervuhard::ClosePort();
    EXPECT_EQ(Tervuhard::PortHandle, 0);
    EXPECT_FALSE(platform->CloseHandle(h));

    EXPECT_EQ(Tervuhard::OpenPort("COM6:1200,N,8,1"), 0);
    Tervuhard::ClosePort();
    Tervuhard::InstallPlatform(previous);
}

} // namespace
