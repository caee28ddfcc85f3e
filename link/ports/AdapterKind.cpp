// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/AdapterKind.h"

#include "link/ports/SysfsFile.h"

#include <charconv>
#include <fstream>
#include <system_error>

namespace tervu::link {

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string Upper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return Lower(a) == Lower(b);
}

// The first line of a small sysfs file, without its line end.
std::string FirstLine(const fs::path& file)
{
    std::string line = ReadSysfsFile(file);
    line.resize(std::min(line.find('\n'), line.size()));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::uint16_t HexId(const fs::path& file)
{
    const std::string text = FirstLine(file);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc() && end != text.data() && value <= 0xFFFF ? static_cast<std::uint16_t>(value) : 0;
}

// The name of the driver bound to a sysfs device folder, or "".
std::string DriverOf(const fs::path& deviceDir)
{
    std::error_code error;
    const fs::path target = fs::read_symlink(deviceDir / "driver", error);
    return error ? std::string() : target.filename().string();
}

// The tty's folder under class/tty: by the device's own name, else by the
// name a symbolic link (a /dev/serial/by-id name) leads to.
std::optional<fs::path> TtyFolder(const fs::path& sysRoot, const std::string& device)
{
    // A link is followed first: "ttyS0" that leads to ttyUSB0 is ttyUSB0.
    const fs::path classTty = sysRoot / "class" / "tty";
    std::error_code error;
    const fs::path resolved = fs::canonical(fs::path(device), error);
    if (!error && fs::exists(classTty / resolved.filename(), error))
        return classTty / resolved.filename();
    const fs::path given(device);
    if (fs::exists(classTty / given.filename(), error))
        return classTty / given.filename();
    return std::nullopt;
}

// WCH's drivers name their ttys; the name tells them where no driver we know does.
std::optional<AdapterKind> KindFromTtyPrefix(std::string_view name)
{
    for (const AdapterRule& rule : AdapterRules)
        for (const std::string_view prefix : rule.TtyPrefixes)
            if (name.starts_with(prefix))
                return rule.Kind;
    return std::nullopt;
}

std::string_view KindLabel(AdapterKind kind)
{
    return RuleFor(kind).Label;
}

// "FTDI, CP210x, CH340/CH341 or PL2303": the chips the box can be read through.
std::string ChipsThatWork()
{
    std::vector<std::string_view> labels;
    for (const AdapterRule& rule : AdapterRules)
        if (rule.Opens && !rule.UsbVendors.empty())
            labels.push_back(rule.Label);
    std::string text;
    for (std::size_t i = 0; i < labels.size(); ++i)
        text += (i == 0 ? "" : i + 1 == labels.size() ? " or " : ", ") + std::string(labels[i]);
    return text;
}

} // namespace

std::string_view KindName(AdapterKind kind)
{
    const AdapterRule& rule = RuleFor(kind);
    return rule.Kind == kind ? rule.Name : "?";
}

std::optional<AdapterKind> KindFromName(std::string_view name)
{
    for (const AdapterRule& rule : AdapterRules) {
        if (EqualNoCase(rule.Name, name))
            return rule.Kind;
        for (const std::string_view alias : rule.Aliases)
            if (EqualNoCase(alias, name))
                return rule.Kind;
    }
    return std::nullopt;
}

AdapterInfo DetectLinuxAdapter(const fs::path& sysRoot, const std::string& device)
{
    AdapterInfo info;
    const std::optional<fs::path> tty = TtyFolder(sysRoot, device);
    if (!tty)
        return info; // no tty of that name: nothing known
    std::error_code error;
    fs::path dir = fs::canonical(*tty / "device", error);
    if (error)
        return info; // a tty without a device (a virtual console): nothing known
    const fs::path root = fs::canonical(sysRoot, error);

    // Up from the tty's device: its driver first, then those of the folders
    // above it, until a USB device (it has idVendor) or the top of the tree.
    std::optional<AdapterKind> usbKind;
    bool usb = false;
    for (; !dir.empty() && dir != root && dir != dir.root_path(); dir = dir.parent_path()) {
        const std::string driver = DriverOf(dir);
        if (info.Driver.empty())
            info.Driver = driver;
        for (const AdapterRule& rule : AdapterRules)
            for (const std::string_view known : rule.LinuxDrivers)
                if (!usbKind && driver == known)
                    usbKind = rule.Kind;
        if (fs::exists(dir / "idVendor", error)) {
            usb = true;
            info.VendorId = HexId(dir / "idVendor");
            info.ProductId = HexId(dir / "idProduct");
            info.Product = FirstLine(dir / "product");
            info.UsbDevice = dir.string();
            break;
        }
    }
    if (info.Driver.empty())
        info.Driver = "unknown"; // a device without a bound driver is still a device
    if (!usbKind)
        usbKind = KindFromTtyPrefix(tty->filename().string());
    info.Kind = usb ? usbKind.value_or(AdapterKind::Usb) : AdapterKind::Native;
    return info;
}

std::optional<AdapterChoice> ParseAdapterChoice(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    AdapterChoice choice;
    if (EqualNoCase(text, "auto"))
        return choice;
    for (const AdapterRule& rule : AdapterRules) {
        if (!rule.BitBangName.empty() && EqualNoCase(text, rule.BitBangName)) {
            choice.Auto = false;
            choice.Kind = rule.Kind;
            choice.FtdiSync = true;
            return choice;
        }
    }
    const std::size_t colon = text.find(':');
    const std::optional<AdapterKind> kind = KindFromName(text.substr(0, colon));
    if (!kind)
        return std::nullopt;
    choice.Auto = false;
    choice.Kind = *kind;
    if (colon == std::string_view::npos)
        return choice;
    const std::string_view ms = text.substr(colon + 1);
    int value = 0;
    const auto [end, error] = std::from_chars(ms.data(), ms.data() + ms.size(), value);
    if (ms.empty() || ms.front() == '-' || error != std::errc() || end != ms.data() + ms.size() || value > 1000
        || !RuleFor(*kind).Opens)
        return std::nullopt;
    choice.SettleMs = value;
    return choice;
}

void AdapterChoices::Choose(const std::string& portName, const AdapterChoice& choice)
{
    choices_[Upper(portName)] = choice;
}

AdapterChoice AdapterChoices::For(const std::string& portName) const
{
    const auto it = choices_.find(Upper(portName));
    return it != choices_.end() ? it->second : AdapterChoice();
}

AdapterKind KindFromWindowsService(std::string_view service)
{
    for (const AdapterRule& rule : AdapterRules)
        for (const std::string_view known : rule.WindowsServices)
            if (EqualNoCase(known, service))
                return rule.Kind;
    return AdapterKind::Usb;
}

AdapterKind KindFromWindowsDeviceObject(std::string_view deviceObject)
{
    const std::string name = Lower(deviceObject);
    for (const AdapterRule& rule : AdapterRules) {
        for (const std::string_view prefix : rule.WindowsDevices) {
            if (!name.starts_with(prefix))
                continue;
            if (rule.Kind != AdapterKind::Native)
                return rule.Kind;
            // serial.sys numbers its devices; "\Device\SerialVCP" is somebody else's.
            const std::string_view number = std::string_view(name).substr(prefix.size());
            if (!number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos)
                return AdapterKind::Native;
        }
    }
    return AdapterKind::Usb;
}

AdapterInfo DetectWindowsAdapter(const std::vector<RegistryValue>& serialComm, std::string_view service,
                                 std::string_view portName)
{
    AdapterInfo info;
    if (!service.empty()) {
        info.Kind = KindFromWindowsService(service);
        info.Driver = std::string(service);
        return info;
    }
    for (const RegistryValue& value : serialComm) {
        if (EqualNoCase(value.Data, portName) && !value.Name.empty()) {
            info.Kind = KindFromWindowsDeviceObject(value.Name);
            info.Driver = value.Name;
            return info;
        }
    }
    return info; // not listed: nothing known
}

AdapterKind KindFromTtyName(std::string_view name)
{
    if (const std::optional<AdapterKind> kind = KindFromTtyPrefix(name))
        return *kind;
    for (const AdapterRule& rule : AdapterRules)
        for (const std::string_view prefix : rule.TtyNames)
            if (name.starts_with(prefix))
                return rule.Kind;
    return AdapterKind::Usb;
}

AdapterInfo DetectWineAdapter(std::string_view unixDevice, std::string_view deviceObject)
{
    AdapterInfo info;
    info.Driver = std::string(deviceObject.empty() ? "Wine" : deviceObject);
    if (unixDevice.empty()) {
        info.Kind = AdapterKind::Usb;
        info.Product = "under Wine, its Unix device unknown";
        return info;
    }
    info.Kind = KindFromTtyName(fs::path(std::string(unixDevice)).filename().string());
    info.Product = "under Wine: " + std::string(unixDevice);
    if (info.Kind == AdapterKind::CdcAcm)
        info.Driver = "cdc_acm"; // the only driver that names its ttys so
    return info;
}

AdapterInfo DetectWindowsPort(const std::vector<RegistryValue>& serialComm, std::string_view service,
                              std::string_view portName, const std::optional<std::string>& wineUnixDevice)
{
    AdapterInfo info = DetectWindowsAdapter(serialComm, service, portName);
    if (wineUnixDevice && info.Kind == AdapterKind::Native && service.empty())
        return DetectWineAdapter(*wineUnixDevice, info.Driver);
    return info;
}

void ApplyLearned(PortAdapter& adapter, const LearnedOfPort& learned)
{
    if (learned.Timing && adapter.SettleMs > 0) {
        adapter.SettleMs = static_cast<int>(learned.Timing->Settle.count() / 1000);
        adapter.Raised = learned.Timing->Raised;
    }
    adapter.Warning = learned.Quirk;
}

PortAdapter ResolveAdapter(const AdapterChoice& choice, const AdapterInfo& detected, PortSystem system)
{
    PortAdapter adapter;
    adapter.Info = detected;
    adapter.Known = !detected.Driver.empty();
    if (!choice.Auto) {
        adapter.ByHand = true;
        adapter.Known = true;
        adapter.Info.Kind = choice.FtdiSync ? AdapterKind::Ftdi : choice.Kind;
        if (!detected.Driver.empty() && detected.Kind != adapter.Info.Kind) {
            PortAdapter found;
            found.Info = detected;
            adapter.Detected = AdapterLabel(found);
        }
    }
    const AdapterRule& rule = RuleFor(adapter.Info.Kind);
    adapter.Opens = rule.Opens;
    adapter.SettleMs = adapter.ByHand && choice.SettleMs ? *choice.SettleMs : SettleMs(rule, system);
    if (!adapter.ByHand && system == PortSystem::Windows && adapter.Info.Kind == AdapterKind::Ftdi)
        adapter.SettleMs = FtdiWindowsSettleMs(detected.LatencyMs);
    return adapter;
}

std::string FastModeChoice(AdapterKind kind, const std::string& portName)
{
    const AdapterRule& rule = RuleFor(kind);
    if (rule.BitBangName.empty())
        return {};
    return "--adapter " + portName + "=" + std::string(rule.BitBangName);
}

std::string AdapterLabel(const PortAdapter& adapter)
{
    const AdapterInfo& info = adapter.Info;
    std::string label(KindLabel(info.Kind));
    // Named by hand, the kind is what counts: what detection found may be
    // another device.
    if (adapter.ByHand && !adapter.Detected.empty())
        return "named by hand: " + label + "; the system reports " + adapter.Detected;
    if (adapter.ByHand)
        return label + " (named by hand)";
    for (const AdapterRule& rule : AdapterRules)
        for (const UsbChip& chip : rule.Chips)
            if (info.VendorId != 0 && chip.Vendor == info.VendorId && chip.Product == info.ProductId)
                return std::string(chip.Name);
    std::string details = info.Kind == AdapterKind::Native && !info.Product.starts_with("under Wine")
        ? std::string()
        : info.Product;
    // Under Wine the driver is Wine's own serial port, which says nothing.
    if (info.Kind == AdapterKind::Usb && !info.Driver.empty() && !info.Product.starts_with("under Wine"))
        details += (details.empty() ? "" : ", ") + std::string("driver ") + info.Driver;
    return details.empty() ? label : label + " (" + details + ")";
}

std::string DescribePort(const std::string& portName, const std::string& device, const PortAdapter& adapter)
{
    if (!adapter.Known)
        return {};
    // A device that is its port's own name ("COM5" on Windows) is said once.
    std::string text = (device == portName ? portName : portName + ": " + device) + ", " + AdapterLabel(adapter);
    if (!adapter.Opens)
        text += ", refused: its driver " + std::string(RuleFor(adapter.Info.Kind).Refused.Short);
    else if (adapter.SettleMs > 0)
        text += ", status read after " + std::to_string(adapter.SettleMs) + " ms"
            + (adapter.Raised ? ", raised after late status" : "");
    if (!adapter.Warning.empty())
        text += "; " + adapter.Warning;
    return text;
}

std::string RefusalReason(const PortAdapter& adapter)
{
    const Refusal& refused = RuleFor(adapter.Info.Kind).Refused;
    std::string driver(refused.Driver);
    if (driver.empty())
        driver = adapter.ByHand || adapter.Info.Driver.empty() ? std::string(KindLabel(adapter.Info.Kind))
                                                               : adapter.Info.Driver;
    return "this adapter's driver (" + driver + ") " + std::string(refused.Reason) + "; adapters with an "
        + ChipsThatWork() + " chip work";
}

} // namespace tervu::link
