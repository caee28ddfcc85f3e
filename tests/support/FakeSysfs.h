// SPDX-License-Identifier: GPL-3.0-or-later
// A sysfs tree in a temporary folder, laid out as the kernel lays out ttys:
// class/tty/NAME a link to the tty's folder under devices/, its "device"
// link up to the device that owns it, "driver" links into bus/*/drivers/,
// the USB device's busnum, devnum, idVendor, idProduct and product files
// under its bus's root hub, and the interface's bInterfaceNumber. Nothing in
// it is a device node.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/sysmacros.h>
#include <sys/types.h>

class FakeSysfs {
public:
    FakeSysfs()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tervu-sysfs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            root_ = pattern;
    }
    ~FakeSysfs()
    {
        std::error_code ignored;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ignored);
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    // The tree's top, where "/sys" would be.
    const std::filesystem::path& Root() const { return root_; }

    // A tty on a device that is no USB device: devicePath under devices/
    // ("platform/serial8250"), bound to driver on bus.
    void AddTty(const std::string& name, const std::string& devicePath, const std::string& bus,
                const std::string& driver)
    {
        const std::filesystem::path device = root_ / "devices" / devicePath;
        Bind(device, bus, driver);
        AddTtyUnder(name, device);
    }

    // A USB device ("1-2": bus 1, port 2; "3-1.4" behind a hub) with its
    // address, IDs and product string, under a host controller with the
    // bus's root hub, which has a number and IDs of its own. Address 0: the
    // next one the bus hands out.
    std::filesystem::path AddUsbDevice(const std::string& busPath, std::uint16_t vendor, std::uint16_t product,
                                       const std::string& productName, int address = 0)
    {
        const std::string bus = busPath.substr(0, busPath.find('-'));
        const std::filesystem::path hub = root_ / "devices/pci0000:00/0000:00:14.0" / ("usb" + bus);
        Write(hub / "busnum", bus);
        Write(hub / "devnum", "1");
        Write(hub / "idVendor", "1d6b");
        Write(hub / "idProduct", "0002");
        const std::filesystem::path device = hub / busPath;
        Bind(device, "usb", "usb");
        Write(device / "busnum", bus);
        Write(device / "devnum", std::to_string(address != 0 ? address : nextAddress_++));
        Write(device / "idVendor", Hex(vendor, 4));
        Write(device / "idProduct", Hex(product, 4));
        if (!productName.empty())
            Write(device / "product", productName);
        return device;
    }

    // ttyUSBn: a usb-serial port device bound to portDriver ("ch341-uart"),
    // under the USB interface bound to interfaceDriver ("ch341"); interface
    // 1 is channel B of a dual chip.
    void AddUsbSerialTty(const std::string& name, const std::filesystem::path& usbDevice,
                         const std::string& interfaceDriver, const std::string& portDriver, int interface = 0)
    {
        const std::filesystem::path port = AddInterface(usbDevice, interface, interfaceDriver) / name;
        Bind(port, "usb-serial", portDriver);
        AddTtyUnder(name, port);
    }

    // ttyACMn: the tty's device is the USB interface itself.
    void AddUsbInterfaceTty(const std::string& name, const std::filesystem::path& usbDevice,
                            const std::string& interfaceDriver, int interface = 0)
    {
        AddTtyUnder(name, AddInterface(usbDevice, interface, interfaceDriver));
    }

    // A tty of the class with no device behind it (a virtual console).
    void AddTtyWithoutDevice(const std::string& name)
    {
        const std::filesystem::path tty = root_ / "devices/virtual/tty" / name;
        std::filesystem::create_directories(tty);
        Link(root_ / "class/tty" / name, tty);
    }

    // Marks the character device rdev (a pty, in tests) as the one the
    // system console runs on, as the kernel's tree shows a serial console:
    // dev/char/MAJ:MIN is its tty folder, of class tty, with "console" at Y.
    void MarkConsole(dev_t rdev, const std::string& name = "ttyS0")
    {
        const std::filesystem::path tty = root_ / "devices/platform/serial8250/tty" / name;
        std::filesystem::create_directories(tty);
        Write(tty / "console", "Y");
        std::filesystem::create_directories(root_ / "class/tty");
        std::error_code ignored;
        std::filesystem::create_directory_symlink(std::filesystem::path("../../../../class/tty"), tty / "subsystem",
                                                  ignored);
        Link(root_ / "dev/char" / (std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev))), tty);
    }

private:
    static std::string Hex(unsigned value, int digits)
    {
        char text[16] = {};
        std::snprintf(text, sizeof text, "%0*x", digits, value);
        return text;
    }

    static void Write(const std::filesystem::path& file, const std::string& line)
    {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << line << '\n';
    }

    // A relative link, as sysfs has them.
    static void Link(const std::filesystem::path& link, const std::filesystem::path& target)
    {
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::create_directories(target);
        std::filesystem::create_directory_symlink(target.lexically_relative(link.parent_path()), link);
    }

    void Bind(const std::filesystem::path& device, const std::string& bus, const std::string& driver)
    {
        std::filesystem::create_directories(device);
        Link(device / "driver", root_ / "bus" / bus / "drivers" / driver);
    }

    // Configuration 1's interface, named as the kernel names it ("1-2:1.0").
    std::filesystem::path AddInterface(const std::filesystem::path& usbDevice, int number, const std::string& driver)
    {
        const std::filesystem::path interface =
            usbDevice / (usbDevice.filename().string() + ":1." + std::to_string(number));
        Bind(interface, "usb", driver);
        Write(interface / "bInterfaceNumber", Hex(static_cast<unsigned>(number), 2));
        return interface;
    }

    void AddTtyUnder(const std::string& name, const std::filesystem::path& device)
    {
        const std::filesystem::path tty = device / "tty" / name;
        std::filesystem::create_directories(tty);
        Link(tty / "device", device);
        Link(root_ / "class/tty" / name, tty);
    }

    std::filesystem::path root_;
    int nextAddress_ = 2; // 1 is the root hub's
};
