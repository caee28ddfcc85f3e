// SPDX-License-Identifier: GPL-3.0-or-later
// What is behind a serial port: a built-in UART or which kind of USB serial
// adapter, and what the link must do on it to read the box right.
#pragma once

#include "link/CachedStatus.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervu::link {

// Usb stays last: it is the kind of a USB serial adapter no row below
// claims, and the table's checks count the kinds up to it.
enum class AdapterKind { Native, Ftdi, Cp210x, Ch341, Pl2303, CdcAcm, Oti6858, Usb };

// "native", "ftdi", "cp210x", "ch341", "pl2303", "cdc-acm", "oti6858",
// "usb"; "ch340", the name printed on the chip, is read as "ch341".
std::string_view KindName(AdapterKind kind);
std::optional<AdapterKind> KindFromName(std::string_view name);

// What detection found of a port's device.
struct AdapterInfo {
    AdapterKind Kind = AdapterKind::Native;
    std::string Driver;          // the tty's driver as the system names it
    std::uint16_t VendorId = 0;  // USB only
    std::uint16_t ProductId = 0;
    std::string Product;         // the USB product string, when known
    std::string UsbDevice;       // Linux: the USB device's sysfs folder
    std::optional<int> LatencyMs; // Windows, FTDI: the driver's LatencyTimer, where set
};

// Linux: from the sysfs tree under sysRoot ("/sys" on a real system) for a
// device such as "/dev/ttyUSB0". Reads files only; opens no device.
AdapterInfo DetectLinuxAdapter(const std::filesystem::path& sysRoot, const std::string& device);

// A port's adapter as chosen by hand ("--adapter COM2=ch341:3",
// "[Adapters] COM2=ftdi-sync"): auto by default.
struct AdapterChoice {
    bool Auto = true;
    AdapterKind Kind = AdapterKind::Native;
    std::optional<int> SettleMs; // "KIND:MS"
    bool FtdiSync = false;       // "ftdi-sync": the FTDI chip in synchronous bit-bang mode
};

// Port name (any case) -> the adapter chosen by hand; auto for the others.
class AdapterChoices {
public:
    void Choose(const std::string& portName, const AdapterChoice& choice);
    AdapterChoice For(const std::string& portName) const;

private:
    std::map<std::string, AdapterChoice> choices_;
};

// "auto", a kind name, "KIND:MS" or "ftdi-sync"; nullopt for anything else.
// Names in any case; MS is 0 to 1000. A refused kind takes no MS: no wait
// brings CTS through its driver.
std::optional<AdapterChoice> ParseAdapterChoice(std::string_view text);

// Windows: one value of HARDWARE\DEVICEMAP\SERIALCOMM, where each serial
// driver lists its ports: the device object ("\Device\VCP0") and the port
// name ("COM5").
struct RegistryValue {
    std::string Name;
    std::string Data;
};

// Windows: from what the system records for portName ("COM5"): the driver
// service of the port's device as SetupAPI reports it (empty when it found
// none), else the device object named beside it under SERIALCOMM. Reads
// nothing itself. Driver is the service or the device object; empty when
// neither names the port.
AdapterInfo DetectWindowsAdapter(const std::vector<RegistryValue>& serialComm, std::string_view service,
                                 std::string_view portName);
// Under Wine: what a port listed as \Device\SerialN (deviceObject) stands
// for, from the name of its Unix device ("/dev/ttyUSB0") as the Linux
// drivers name their ttys; a port whose Unix device is not known is an
// unknown USB port, and said to be one.
AdapterInfo DetectWineAdapter(std::string_view unixDevice, std::string_view deviceObject);
// Windows, one rule for the open and the list of ports: what the system
// records decide (DetectWindowsAdapter), except under Wine, where every port
// is \Device\SerialN with no service and its Unix device decides
// (DetectWineAdapter). wineUnixDevice: nullopt on Windows itself; under
// Wine the device the prefix names for the port, empty where it names none.
AdapterInfo DetectWindowsPort(const std::vector<RegistryValue>& serialComm, std::string_view service,
                              std::string_view portName, const std::optional<std::string>& wineUnixDevice);
// Linux tty names: "ttyS0" built-in, "ttyACM0" cdc_acm, "ttyCH341USB0"
// WCH's own driver, "ttyUSB0" some usb-serial driver.
AdapterKind KindFromTtyName(std::string_view name);

// A driver service ("FTSER2K", "usbser") or a device object name
// ("\Device\Silabser0"); Usb for one of neither kind that is not serial.sys.
AdapterKind KindFromWindowsService(std::string_view service);
AdapterKind KindFromWindowsDeviceObject(std::string_view deviceObject);

enum class PortSystem { Linux, Windows };

// Up to Max items, as many as the row gives; a row that gives more stops
// the table's constant evaluation, and Max is raised.
template <typename T, std::size_t Max>
class RowList {
public:
    constexpr RowList() = default;
    constexpr RowList(std::initializer_list<T> items) : size_(items.size())
    {
        if (items.size() > Max)
            throw "a row lists more than its field holds";
        std::copy(items.begin(), items.end(), items_.begin());
    }
    constexpr const T* begin() const { return items_.data(); }
    constexpr const T* end() const { return items_.data() + size_; }
    constexpr bool empty() const { return size_ == 0; }

private:
    std::array<T, Max> items_{};
    std::size_t size_ = 0;
};

// A chip a message can name by its USB IDs; one ID stands for a family where
// the chips share it.
struct UsbChip {
    std::uint16_t Vendor;
    std::uint16_t Product;
    std::string_view Name;
};

// Why the box cannot be read through a kind of adapter.
struct Refusal {
    std::string_view Short = {};  // the port's line: "refused: its driver <Short>"
    std::string_view Menu = {};   // the window's port menu: "nicht nutzbar: der Treiber <Menu>"
    std::string_view Reason = {}; // the open's message: "this adapter's driver (<driver>) <Reason>; adapters ... work"
    // The <driver> there; empty: the driver found, or the kind's label where
    // it was named by hand.
    std::string_view Driver = {};
};

// Everything the program knows of a kind of adapter: what names it, how
// the systems' drivers betray it, and what the link must do on it.
//
// The conversion samples CTS right after the clock falls; where the driver
// answers a status read from a cache that the chip refreshes on its own, the
// samples that count wait until the cache holds the box's answer and are
// confirmed before the clock rises again (link/CachedStatus.h). Line changes
// go to the chip and return when it has them. On Linux the wait and its
// confirmation together cover the lag model's tail (three times the typical
// 2.5 ms, and half a millisecond); on Windows the drivers' own refresh is the
// measure.
struct AdapterRule {
    AdapterKind Kind;
    std::string_view Name;                     // as [Adapters], --adapter and --list-ports spell it
    RowList<std::string_view, 2> Aliases = {}; // other names a hand may give
    std::string_view BitBangName = {};         // the chip driven directly, named on its own
    std::string_view Label;                    // how a message names it when nothing better is known

    // Linux: drivers on the way from a tty up to its USB device, the
    // usb-serial port driver ("ch341-uart") or the interface driver
    // ("cdc_acm").
    RowList<std::string_view, 4> LinuxDrivers = {};
    // Tty names that tell the kind where sysfs names no driver we know:
    // drivers built outside the kernel that name their ttys after themselves.
    RowList<std::string_view, 4> TtyPrefixes = {};
    // Tty names the kernel's own driver gives, for where nothing but the
    // name is known (under Wine).
    RowList<std::string_view, 2> TtyNames = {};
    // Windows: driver services, as their INF files install them, and the
    // device object names the drivers give their ports under SERIALCOMM
    // (only serial.sys documents its own, "\Device\Serial<m>"; the others
    // are what their drivers have used for years).
    RowList<std::string_view, 4> WindowsServices = {};
    RowList<std::string_view, 2> WindowsDevices = {};
    // The makers' USB vendor IDs, for lists that name no driver.
    RowList<std::uint16_t, 2> UsbVendors = {};
    RowList<UsbChip, 8> Chips = {};

    Refusal Refused = {};
    bool Opens = Refused.Reason.empty(); // false: the port is refused, the box cannot be read through it
    int LinuxSettleMs = 0;               // sleep before each status read
    int WindowsSettleMs = 0;
    std::string_view Why = {};
};

// The settle of a caching adapter on Linux: the confirmation, one request
// later, then falls on the tail's end.
inline constexpr int CachedSettleMs = static_cast<int>((TailCover() - ConfirmAfter) / std::chrono::milliseconds(1));
static_assert(CachedSettleMs * 1000 + ConfirmAfter.count() >= TailCover().count());

// One row per kind, in the enum's order. A new kind is a value in
// AdapterKind before Usb and its row here in the same place, with its cases
// in tests/link/ports/test_adapter_kind.cpp (what detection makes of it and
// the port's line); the names, the help texts, the port list and the
// detection on every system follow from the row.
inline constexpr auto AdapterRules = std::to_array<AdapterRule>({
    {.Kind = AdapterKind::Native,
     .Name = "native",
     .Label = "built-in port",
     .TtyNames = {"ttyS"},
     .WindowsServices = {"serial"},
     .WindowsDevices = {"\\device\\serial"}, // followed by digits only: serial.sys numbers its devices
     .Why = "the UART's modem status register is read on every request (8250 on Linux, serial.sys on Windows)"},
    {.Kind = AdapterKind::Ftdi,
     .Name = "ftdi",
     .BitBangName = "ftdi-sync",
     .Label = "FTDI",
     .LinuxDrivers = {"ftdi_sio"},
     .WindowsServices = {"ftser2k", "ftdibus"}, // the port driver, above FTDIBUS
     .WindowsDevices = {"\\device\\vcp"},
     .UsbVendors = {0x0403},
     .Chips = {{0x0403, 0x6001, "FT232"},
               {0x0403, 0x6010, "FT2232"},
               {0x0403, 0x6011, "FT4232H"},
               {0x0403, 0x6014, "FT232H"},
               {0x0403, 0x6015, "FT-X"}},
     .WindowsSettleMs = 20,
     .Why = "Linux asks the chip every time (ftdi_get_modem_status); the Windows driver passes status on at its "
            "latency timer, 16 ms by default: 20 ms covers it and a frame"},
    {.Kind = AdapterKind::Cp210x,
     .Name = "cp210x",
     .Label = "CP210x",
     .LinuxDrivers = {"cp210x"},
     .WindowsServices = {"silabser"},
     .WindowsDevices = {"\\device\\silabser"},
     .UsbVendors = {0x10c4},
     .Chips = {{0x10c4, 0xea60, "CP210x"}, {0x10c4, 0xea70, "CP2105"}, {0x10c4, 0xea71, "CP2108"}},
     .WindowsSettleMs = 20,
     .Why = "Linux asks the chip every time (cp210x_tiocmget); on Windows when the status is fresh is undocumented: "
            "as long as FTDI's 16 ms, and a frame"},
    // WCH's own Linux drivers (ch341ser: ttyCH341USB<n>; ch343ser, for the
    // CH343, CH9102 and CH9101: ttyCH343USB<n>) answer status reads from the
    // same kind of cache (ch341_update_status there too).
    {.Kind = AdapterKind::Ch341,
     .Name = "ch341",
     .Aliases = {"ch340"}, // what the chip says on top; the kernel's driver is ch341
     .Label = "CH340/CH341",
     .LinuxDrivers = {"ch341-uart", "ch341"},
     .TtyPrefixes = {"ttyCH341USB", "ttyCH343USB"},
     .WindowsServices = {"ch341ser_a64", "ch341ser"}, // WCH's, the first on 64-bit Windows
     .WindowsDevices = {"\\device\\ch341ser"},
     .UsbVendors = {0x1a86},
     .Chips = {{0x1a86, 0x7523, "CH340"}, {0x1a86, 0x5523, "CH341"}},
     .LinuxSettleMs = CachedSettleMs,
     .WindowsSettleMs = 20,
     .Why = "answered from a cache the chip's interrupt endpoint refreshes (ch341_update_status, read by "
            "ch341_tiocmget): the lag model's tail; Windows: undocumented, as FTDI's 16 ms and a frame"},
    {.Kind = AdapterKind::Pl2303,
     .Name = "pl2303",
     .Label = "PL2303",
     .LinuxDrivers = {"pl2303"},
     .WindowsServices = {"ser2pl64", "ser2pl"}, // Prolific's, the first on 64-bit Windows
     .WindowsDevices = {"\\device\\prolificserial"},
     .UsbVendors = {0x067b},
     .Chips = {{0x067b, 0x2303, "PL2303"}},
     .LinuxSettleMs = CachedSettleMs,
     .WindowsSettleMs = 20,
     .Why = "the same kind of cache as the CH340's, refreshed by the chip's interrupt endpoint "
            "(pl2303_update_line_status): the lag model's tail; Windows: undocumented, as FTDI's 16 ms and a frame"},
    {.Kind = AdapterKind::CdcAcm,
     .Name = "cdc-acm",
     .Label = "CDC ACM",
     .LinuxDrivers = {"cdc_acm"},
     .TtyNames = {"ttyACM"},
     .WindowsServices = {"usbser"}, // the CDC class driver
     .WindowsDevices = {"\\device\\usbser"},
     .Refused = {.Short = "does not pass CTS on",
                 .Menu = "meldet CTS nicht",
                 .Reason = "does not pass CTS on, so the box cannot be read through it"},
     .Why = "the CDC class driver reports CTS always on (acm_tty_tiocmget; usbser.sys likewise): every reading would "
            "be 4095"},
    {.Kind = AdapterKind::Oti6858,
     .Name = "oti6858",
     .Label = "OTi6858",
     .LinuxDrivers = {"oti6858"},
     .Refused = {.Short = "defers line changes",
                 .Menu = "schaltet die Leitungen verzögert",
                 .Reason = "sends line changes later than asked, so the box cannot be clocked through it",
                 .Driver = "oti6858"},
     .Why = "oti6858_tiocmset only notes a line change; the driver's delayed setup work sends it later, so no clock "
            "edge is where the link put it"},
    {.Kind = AdapterKind::Usb,
     .Name = "usb",
     .Label = "USB serial adapter",
     .LinuxSettleMs = 20,
     .WindowsSettleMs = 20,
     .Why = "another USB serial driver: nothing says how fresh its status is, so as long as the longest refresh "
            "known, FTDI's 16 ms latency timer, and a frame"},
});

namespace detail {

constexpr bool OneRowPerKindInOrder()
{
    if (AdapterRules.size() != static_cast<std::size_t>(AdapterKind::Usb) + 1)
        return false;
    for (std::size_t i = 0; i < AdapterRules.size(); ++i)
        if (AdapterRules[i].Kind != static_cast<AdapterKind>(i))
            return false;
    return true;
}

constexpr bool RefusedWhereARefusalIsGiven()
{
    return std::all_of(AdapterRules.begin(), AdapterRules.end(), [](const AdapterRule& rule) {
        return rule.Opens == rule.Refused.Short.empty() && rule.Opens == rule.Refused.Reason.empty()
               && rule.Opens == rule.Refused.Menu.empty();
    });
}

// A hand's name is matched in any case, against names in lower case: no two
// may be the same, nor "auto".
constexpr bool NamesAreLowerCaseAndTheirOwn()
{
    std::array<std::string_view, 4 * AdapterRules.size() + 1> names{"auto"};
    std::size_t count = 1;
    for (const AdapterRule& rule : AdapterRules) {
        names[count++] = rule.Name;
        for (const std::string_view alias : rule.Aliases)
            names[count++] = alias;
        if (!rule.BitBangName.empty())
            names[count++] = rule.BitBangName;
    }
    const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    for (std::size_t i = 0; i < count; ++i) {
        if (names[i].empty() || std::any_of(names[i].begin(), names[i].end(), upper))
            return false;
        for (std::size_t j = i + 1; j < count; ++j)
            if (names[i] == names[j])
                return false;
    }
    return true;
}

// A chip is named by one of its row's vendors.
constexpr bool ChipsAreTheirMakers()
{
    for (const AdapterRule& rule : AdapterRules)
        for (const UsbChip& chip : rule.Chips)
            if (std::find(rule.UsbVendors.begin(), rule.UsbVendors.end(), chip.Vendor) == rule.UsbVendors.end())
                return false;
    return true;
}

} // namespace detail

static_assert(detail::OneRowPerKindInOrder(), "one row per AdapterKind, in its order");
static_assert(detail::RefusedWhereARefusalIsGiven(), "a kind is refused exactly where its row says why");
static_assert(detail::NamesAreLowerCaseAndTheirOwn(), "every name of a kind is its own, in lower case");
static_assert(detail::ChipsAreTheirMakers(), "a chip's vendor is one of its row's");

constexpr const AdapterRule& RuleFor(AdapterKind kind)
{
    const auto row = static_cast<std::size_t>(kind);
    return row < AdapterRules.size() ? AdapterRules[row] : AdapterRules[0];
}

constexpr int SettleMs(const AdapterRule& rule, PortSystem system)
{
    return system == PortSystem::Windows ? rule.WindowsSettleMs : rule.LinuxSettleMs;
}

// FTDI's Windows driver passes the status on at its latency timer (1 to 255
// ms, 16 by default): the timer, a 1 ms frame and the request in flight.
inline constexpr int FtdiLatencyMarginMs = 4;
constexpr int FtdiWindowsSettleMs(std::optional<int> latencyMs)
{
    if (!latencyMs || *latencyMs < 1 || *latencyMs > 255)
        return RuleFor(AdapterKind::Ftdi).WindowsSettleMs;
    return *latencyMs + FtdiLatencyMarginMs;
}

// What the link does on one port: detection or the hand's choice, with the
// rule that follows from it.
struct PortAdapter {
    AdapterInfo Info;
    bool Known = false;  // detection found the device, or the kind was named by hand
    bool ByHand = false;
    bool Opens = true;
    int SettleMs = 0;    // before each status read whose sample counts
    bool Raised = false; // by the link, after late status
    // Named by hand, and detection found another kind ("" when it agrees,
    // or found nothing): what the system reports ("CH340").
    std::string Detected;
    // A quirk the link suspects, for the port's line.
    std::string Warning;
};

// What the link learned of a port while it was open, kept for its messages
// and its next open until the port is mapped or chosen anew.
struct LearnedOfPort {
    std::optional<StatusTiming> Timing; // raised after late status
    std::string Quirk;                  // suspected
};

// The adapter with what was learned of it: a raised settle where it has one.
void ApplyLearned(PortAdapter& adapter, const LearnedOfPort& learned);

// Auto takes what detection found; a port it knows nothing of (no such
// device, a pseudo-terminal) is read as a built-in port. "ftdi-sync" is
// ftdi here.
// Named by hand, what detection found is kept to be said beside it where it
// differs.
PortAdapter ResolveAdapter(const AdapterChoice& choice, const AdapterInfo& detected, PortSystem system);

// How the fast mode of a kind that has one (ftdi-sync) is chosen for a
// port: "--adapter COM2=ftdi-sync"; empty for a kind without.
std::string FastModeChoice(AdapterKind kind, const std::string& portName);

// "CH340", "FT232", "CP210x", "built-in port": the chip where its USB IDs
// tell it, else the USB product string, else the kind's own wording.
std::string AdapterLabel(const PortAdapter& adapter);

// "COM2: /dev/ttyUSB0, CH340, status read after 3 ms" ("COM5, FTDI, ..."
// where the device is the port's own name); empty when nothing is known of
// the port.
std::string DescribePort(const std::string& portName, const std::string& device, const PortAdapter& adapter);

// Why a refused adapter does not open, one line without the device:
// "this adapter's driver (cdc_acm) does not pass CTS on, ...".
std::string RefusalReason(const PortAdapter& adapter);

} // namespace tervu::link
