// A sysfs tree in a temporary folder with USB serial adapters in it, laid
// out as the kernel lays out an FTDI adapter's tty: USB device, interface,
// usb-serial port, tty, and /sys/class/tty pointing at it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace tervu::test {

class FakeSysfs {
public:
    FakeSysfs()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tervu-sysfs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            root_ = pattern;
        std::filesystem::create_directories(root_ / "class" / "tty");
    }
    ~FakeSysfs()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    const std::filesystem::path& Root() const { return root_; }

    // A tty on interface `interface` of USB device bus-port; returns the
    // USB device's folder.
    std::filesystem::path AddUsbTty(const std::string& tty, int bus, int address, const std::string& vendor,
                                    const std::string& product, int interface = 0)
    {
        namespace fs = std::filesystem;
        const std::string usbName = std::to_string(bus) + "-1";
        const fs::path usb = root_ / "devices" / ("usb" + std::to_string(bus)) / usbName;
        const fs::path iface = usb / (usbName + ":1." + std::to_string(interface));
        const fs::path port = iface / tty;
        const fs::path ttyDir = port / "tty" / tty;
        fs::create_directories(ttyDir);
        Write(usb / "busnum", std::to_string(bus));
        Write(usb / "devnum", std::to_string(address));
        Write(usb / "idVendor", vendor);
        Write(usb / "idProduct", product);
        std::string number(1, '0'); // two hex digits, as the kernel writes it
        number += std::to_string(interface);
        Write(iface / "bInterfaceNumber", number);
        fs::create_directory_symlink("../../../" + tty, ttyDir / "device");
        fs::create_directory_symlink(fs::relative(ttyDir, root_ / "class" / "tty"), root_ / "class" / "tty" / tty);
        return usb;
    }

    // A tty that is no USB device (a built-in UART).
    void AddPlainTty(const std::string& tty)
    {
        namespace fs = std::filesystem;
        const fs::path port = root_ / "devices" / "platform" / "serial8250" / tty;
        const fs::path ttyDir = port / "tty" / tty;
        fs::create_directories(ttyDir);
        fs::create_directory_symlink("../../../" + tty, ttyDir / "device");
        fs::create_directory_symlink(fs::relative(ttyDir, root_ / "class" / "tty"), root_ / "class" / "tty" / tty);
    }

    static void Write(const std::filesystem::path& file, const std::string& text)
    {
        std::ofstream(file) << text << '\n';
    }

private:
    std::filesystem::path root_;
};

} // namespace tervu::test
