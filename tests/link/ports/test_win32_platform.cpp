// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 port platform where no port is needed: the line settings record
// as Windows lays it out, the settings string parser, a port that is not
// there, and the clocks. Ports on a pseudo-terminal are read under Wine by
// scripts/wine-test.
#include "link/ports/Win32Dcb.h"
#include "link/ports/Win32Platform.h"
#include "link/Tervuhard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace {

using tervu::link::Dcb;
using tervu::link::EscapeFunction;
using tervu::link::ParityKind;
using tervu::link::PortMap;
using tervu::link::StopBitsKind;
using tervu::link::Win32Platform;
namespace win32 = tervu::link::win32;

TEST(Win32DcbTest, FlagsWordIsTheRecordsBitFields)
{
    struct Case {
        std::uint32_t Flags;
        std::function<bool(const DCB&)> Holds;
    };
    const Case cases[] = {
        {1, [](const DCB& d) {
             return d.fBinary == 1 && d.fParity == 0 && d.fOutxCtsFlow == 0 && d.fOutxDsrFlow == 0
                 && d.fDtrControl == DTR_CONTROL_DISABLE && d.fDsrSensitivity == 0 && d.fTXContinueOnXoff == 0
                 && d.fOutX == 0 && d.fInX == 0 && d.fErrorChar == 0 && d.fNull == 0
                 && d.fRtsControl == RTS_CONTROL_DISABLE && d.fAbortOnError == 0 && d.fDummy2 == 0;
         }},
        {0x1011, [](const DCB& d) {
             return d.fBinary == 1 && d.fDtrControl == DTR_CONTROL_ENABLE && d.fRtsControl == RTS_CONTROL_ENABLE;
         }},
        {0x2020, [](const DCB& d) {
             return d.fDtrControl == DTR_CONTROL_HANDSHAKE && d.fRtsControl == RTS_CONTROL_HANDSHAKE;
         }},
        {0x3000, [](const DCB& d) { return d.fRtsControl == RTS_CONTROL_TOGGLE && d.fDtrControl == 0; }},
        {0x0006, [](const DCB& d) { return d.fParity == 1 && d.fOutxCtsFlow == 1 && d.fBinary == 0; }},
        {0x0300, [](const DCB& d) { return d.fOutX == 1 && d.fInX == 1 && d.fTXContinueOnXoff == 0; }},
        {0x4000, [](const DCB& d) { return d.fAbortOnError == 1 && d.fDummy2 == 0; }},
        {0x80000000u, [](const DCB& d) { return d.fDummy2 == 0x10000 && d.fAbortOnError == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Flags);
        DCB native{};
        native.XonLim = 77;
        native.XoffChar = 0x13;
        const Dcb ours{1200, ParityKind::None, 8, StopBitsKind::One, c.Flags};
        win32::ToNative(ours, native);
        EXPECT_TRUE(c.Holds(native));
        EXPECT_EQ(native.DCBlength, sizeof(DCB));
        // What ours has no field for is left alone.
        EXPECT_EQ(native.XonLim, 77);
        EXPECT_EQ(native.XoffChar, 0x13);
        EXPECT_EQ(win32::FromNative(native), ours);
    }
}

TEST(Win32DcbTest, ParityAndStopBitsTakeTheNativeCodes)
{
    const std::pair<ParityKind, BYTE> parities[] = {{ParityKind::None, NOPARITY},
                                                    {ParityKind::Odd, ODDPARITY},
                                                    {ParityKind::Even, EVENPARITY},
                                                    {ParityKind::Mark, MARKPARITY},
                                                    {ParityKind::Space, SPACEPARITY}};
    const std::pair<StopBitsKind, BYTE> stopBits[] = {
        {StopBitsKind::One, ONESTOPBIT}, {StopBitsKind::OneAndHalf, ONE5STOPBITS}, {StopBitsKind::Two, TWOSTOPBITS}};
    for (const auto& [ours, code] : parities) {
        DCB native{};
        Dcb dcb;
        dcb.Parity = ours;
        win32::ToNative(dcb, native);
        EXPECT_EQ(native.Parity, code);
        EXPECT_EQ(win32::FromNative(native).Parity, ours);
    }
    for (const auto& [ours, code] : stopBits) {
        DCB native{};
        Dcb dcb;
        dcb.StopBits = ours;
        win32::ToNative(dcb, native);
        EXPECT_EQ(native.StopBits, code);
        EXPECT_EQ(win32::FromNative(native).StopBits, ours);
    }
}

TEST(Win32PlatformTest, SettingsStringGoesThroughTheSystemParser)
{
    tervu::link::PortTable table;
    Win32Platform platform(table);
    Dcb dcb{9600, ParityKind::Even, 7, StopBitsKind::Two, 1};
    ASSERT_TRUE(platform.BuildCommDcb("COM1:1200,N,8,1", dcb));
    EXPECT_EQ(dcb.BaudRate, 1200u);
    EXPECT_EQ(dcb.Parity, ParityKind::None);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.StopBits, StopBitsKind::One);
    EXPECT_EQ(dcb.Flags & 1u, 1u) << "binary mode";
    // The system parser sets DTR and RTS control to "enable"; the lines must
    // stay off until the link switches them.
    EXPECT_EQ(tervu::link::DtrControl(dcb.Flags), tervu::link::LineControl::Disable);
    EXPECT_EQ(tervu::link::RtsControl(dcb.Flags), tervu::link::LineControl::Disable);
    // What the caller's record says of them is kept, whatever it is.
    Dcb enabled{9600, ParityKind::None, 8, StopBitsKind::One, 0x1011};
    ASSERT_TRUE(platform.BuildCommDcb("COM1:2400,N,8,1", enabled));
    EXPECT_EQ(tervu::link::DtrControl(enabled.Flags), tervu::link::LineControl::Enable);
    EXPECT_EQ(tervu::link::RtsControl(enabled.Flags), tervu::link::LineControl::Enable);

    // A string the system cannot parse leaves the record as it was.
    const Dcb before = dcb;
    EXPECT_FALSE(platform.BuildCommDcb("COM1:fast,N,8,1", dcb));
    EXPECT_EQ(dcb, before);
}

TEST(Win32PlatformTest, TheSettingsReachTheSystemParserWithoutThePortsName)
{
    // Windows takes "COM2:" only where a COM2 exists; COM2 may stand for COM5.
    struct Case {
        const char* Settings;
        const char* Parsed;
    };
    const Case cases[] = {
        {"COM2:1200,N,8,1", "1200,N,8,1"},
        {"COM12:1200,N,8,1", "1200,N,8,1"},
        {"com3:2400,E,7,2", "2400,E,7,2"},
        {"1200,N,8,1", "1200,N,8,1"},
        {"baud=1200 parity=N data=8 stop=1", "baud=1200 parity=N data=8 stop=1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(win32::WithoutPortName(c.Settings), c.Parsed) << c.Settings;

    // A port name that exists nowhere still gives the line settings.
    tervu::link::PortTable table;
    Win32Platform platform(table);
    Dcb dcb{9600, ParityKind::Even, 7, StopBitsKind::Two, 1};
    ASSERT_TRUE(platform.BuildCommDcb("COM200:1200,N,8,1", dcb));
    EXPECT_EQ(dcb.BaudRate, 1200u);
    EXPECT_EQ(dcb.Parity, ParityKind::None);
}

TEST(Win32PlatformTest, SystemMessagesAreUtf8WhateverTheCodePages)
{
    struct Case {
        std::wstring_view Text;
        unsigned long Code;
        const char* Said;
    };
    // The German texts of a Windows system, as FormatMessageW gives them.
    const Case cases[] = {
        {L"Das Ger\u00e4t ist nicht bereit.\r\n", 21, "Das Ger\xc3\xa4t ist nicht bereit, system error 21"},
        {L"Ein an das System angeschlossenes Ger\u00e4t funktioniert nicht.\r\n", 31,
         "Ein an das System angeschlossenes Ger\xc3\xa4t funktioniert nicht, system error 31"},
        {L"Zugriff verweigert\r\n", 5, "Zugriff verweigert, system error 5"},
        {L"\u0141\u00f3d\u017a \u20ac", 1, "\xc5\x81\xc3\xb3" "d\xc5\xba \xe2\x82\xac, system error 1"},
        {L"", 1234, "system error 1234"},
        {L" .\r\n", 7, "system error 7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(win32::MessageText(c.Text, c.Code), c.Said) << c.Code;
    // The system's own text, whatever its language, ends in the code.
    const std::string real = win32::SystemMessage(ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(real.ends_with(", system error 2")) << real;
}

TEST(Win32PlatformTest, MissingPortIsNamedAndLeavesNoHandle)
{
    PortMap ports;
    ports.Map("COM7", "TERVU-NO-SUCH-PORT");
    tervu::link::PortTable table(ports);
    Win32Platform platform(table);
    EXPECT_EQ(platform.CreateFile("COM7"), -1);
    EXPECT_EQ(platform.LastError().rfind("TERVU-NO-SUCH-PORT: no such device (", 0), 0u) << platform.LastError();
    // And how to let the port stand for a device that is there.
    EXPECT_TRUE(platform.LastError().ends_with(
        "; to use another device: --port COM7=<device>, or COM7=<device> under [Ports] in the settings file)"))
        << platform.LastError();

    // Handles it never opened reach no system call.
    std::uint32_t status = 0xFFFFFFFFu;
    EXPECT_FALSE(platform.GetCommModemStatus(4, status));
    EXPECT_EQ(status, 0u);
    EXPECT_FALSE(platform.EscapeCommFunction(4, EscapeFunction::SetDtr));
    EXPECT_FALSE(platform.SetCommBreak(4));
    EXPECT_FALSE(platform.CloseHandle(4));

    // Through the link: nothing opens, and the previous port is gone all the same.
    tervu::link::Platform* previous = Tervuhard::InstallPlatform(&platform);
    EXPECT_EQ(Tervuhard::OpenPort("COM7:1200,N,8,1"), 0);
    EXPECT_LE(Tervuhard::PortHandle, 0);
    Tervuhard::ClosePort();
    Tervuhard::InstallPlatform(previous);
}

TEST(Win32PlatformTest, ClocksCountRealTime)
{
    tervu::link::PortTable table;
    Win32Platform platform(table);
    EXPECT_GT(platform.QueryPerformanceFrequency(), 0);
    tervu::link::Platform* previous = Tervuhard::InstallPlatform(&platform);
    const std::uint32_t ms = platform.TimeGetTime();
    const std::int64_t ticks = platform.QueryPerformanceCounter();
    Tervuhard::DelayUs(30000);
    const double elapsedUs = static_cast<double>(platform.QueryPerformanceCounter() - ticks) * 1000000.0
        / static_cast<double>(platform.QueryPerformanceFrequency());
    const std::uint32_t msElapsed = platform.TimeGetTime() - ms;
    Tervuhard::InstallPlatform(previous);
    // The delay counts whole microseconds, rounded: it may end half of one
    // early (and a rounding of the division's last bit), never sooner. Load
    // only makes it later, so there is no upper bound to keep here.
    EXPECT_GE(elapsedUs, 30000.0 - 0.5 - 1e-6);
    EXPECT_GE(msElapsed, 15u);
    EXPECT_LT(msElapsed, 10000u);
}

} // namespace
