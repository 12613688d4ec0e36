#pragma once
// A machine's serial devices as files in a temporary folder: /sys/devices, the /sys/class/tty
// links, the /dev nodes (plain files) and udev's /dev/serial links, laid out and linked
// (relative links) as a real machine shows them, so discovery runs on it unchanged.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "TempFolder.h"

namespace testsupport {

class FakeMachine {
  public:
    struct Usb {
        std::string tty;     // "ttyUSB0", "ttyACM0"
        std::string socket;  // the USB device's name: "1-1", "1-1.2"
        std::string interface = "00";
        std::string vendorId, productId, manufacturer, product;
        std::string serial;  // none when empty
        std::string driver;  // "ftdi_sio", "cdc_acm", ...
        std::string byId;    // the by-id link's name; none when empty
        bool acm = false;    // the tty sits on the interface itself (cdc_acm)
    };

    FakeMachine() : folder_("morvik-machine"), root_(folder_.Path()) {
        std::filesystem::create_directories(root_ + "/dev");
        for (int n = 0; n < 64; ++n) {
            AddVirtual("tty" + std::to_string(n));
        }
        for (const char* name : {"console", "ptmx", "tty"}) {
            AddVirtual(name);
        }
    }
    FakeMachine(const FakeMachine&) = delete;
    FakeMachine& operator=(const FakeMachine&) = delete;

    const std::string& Root() const { return root_; }
    std::string Dev(const std::string& name) const { return root_ + "/dev/" + name; }
    std::string ById(const std::string& name) const { return root_ + "/dev/serial/by-id/" + name; }
    std::string ByPath(const std::string& name) const {
        return root_ + "/dev/serial/by-path/" + name;
    }

    // A USB adapter's port, with its by-path link and, when it has one, its by-id link.
    void Plug(const Usb& usb) {
        const std::string device = "devices/pci0000:00/0000:00:14.0/usb1/" + usb.socket;
        Write(device + "/idVendor", usb.vendorId);
        Write(device + "/idProduct", usb.productId);
        Write(device + "/manufacturer", usb.manufacturer);
        Write(device + "/product", usb.product);
        if (!usb.serial.empty()) {
            Write(device + "/serial", usb.serial);
        }
        const std::string interface = device + "/" + usb.socket + ":1." +
                                      std::to_string(std::stoi(usb.interface, nullptr, 16));
        Write(interface + "/bInterfaceNumber", usb.interface);
        std::string tty;
        if (usb.acm) {
            Link(interface + "/driver", "bus/usb/drivers/" + usb.driver);
            tty = interface + "/tty/" + usb.tty;
            Link(tty + "/device", interface);
        } else {
            Link(interface + "/driver", "bus/usb/drivers/" + usb.driver);
            const std::string port = interface + "/" + usb.tty;
            Link(port + "/driver", "bus/usb-serial/drivers/" + usb.driver);
            tty = port + "/tty/" + usb.tty;
            Link(tty + "/device", port);
        }
        AddTty(usb.tty, tty);
        const std::string path = "pci-0000:00:14.0-usb-0:" + usb.socket.substr(2) + ":1." +
                                 std::to_string(std::stoi(usb.interface, nullptr, 16)) +
                                 (usb.acm ? "" : "-port0");
        Link("dev/serial/by-path/" + path, "dev/" + usb.tty);
        if (!usb.byId.empty()) {
            LinkById(usb.byId, usb.tty);
        }
    }

    // What unplugging leaves: no tty, no node, no links to it.
    void Unplug(const std::string& tty) {
        std::error_code ignored;
        const std::filesystem::path device =
            std::filesystem::canonical(root_ + "/sys/class/tty/" + tty, ignored);
        for (const char* folder : {"/dev/serial/by-id", "/dev/serial/by-path"}) {
            for (const auto& entry : std::filesystem::directory_iterator(root_ + folder, ignored)) {
                if (std::filesystem::read_symlink(entry.path(), ignored).filename() == tty) {
                    std::filesystem::remove(entry.path(), ignored);
                }
            }
        }
        std::filesystem::remove(root_ + "/sys/class/tty/" + tty, ignored);
        std::filesystem::remove(root_ + "/dev/" + tty, ignored);
        if (!device.empty()) {
            std::filesystem::remove_all(device, ignored);
        }
    }

    // The ttys the kernel writes its messages to, as console=ttyS0 on its command line makes
    // them: "tty0 ttyS0".
    void SetConsoles(const std::string& names) {
        Write("devices/virtual/tty/console/active", names);
    }

    // The node made a link to a real device (a pseudo-terminal), so the port can be opened.
    void NodeTo(const std::string& tty, const std::string& device) {
        std::filesystem::remove(Dev(tty));
        std::filesystem::create_symlink(device, Dev(tty));
    }

    // The by-id link that identical adapters share goes to the one plugged in last.
    void LinkById(const std::string& name, const std::string& tty) {
        Link("dev/serial/by-id/" + name, "dev/" + tty);
    }

    // A UART of the serial core, as a PC's ACPI table lists it; type 0 is a slot with nothing
    // there. On current kernels the serial core's own port and controller devices stand between.
    void AddUart(const std::string& tty, const std::string& type, int index) {
        const std::string pnp = "devices/pnp0/00:0" + std::to_string(index);
        Link(pnp + "/driver", "bus/pnp/drivers/serial");
        const std::string controller = pnp + "/00:0" + std::to_string(index) + ":0";
        Link(controller + "/driver", "bus/serial-base/drivers/ctrl");
        const std::string port = controller + "/00:0" + std::to_string(index) + ":0.0";
        Link(port + "/driver", "bus/serial-base/drivers/port");
        const std::string device = port + "/tty/" + tty;
        Write(device + "/type", type);
        Link(device + "/device", port);
        AddTty(tty, device);
    }

    // A Bluetooth rfcomm link bound but not connected: a virtual device, no device link.
    void AddRfcomm(const std::string& tty) {
        Write("devices/virtual/tty/" + tty + "/dev", "216:0");
        AddTty(tty, "devices/virtual/tty/" + tty);
    }

  private:
    void AddVirtual(const std::string& tty) {
        Write("devices/virtual/tty/" + tty + "/dev", "4:0");
        Link("sys/class/tty/" + tty, "sys/devices/virtual/tty/" + tty, false);
    }

    void AddTty(const std::string& tty, const std::string& device) {
        Write(device + "/dev", "188:0");
        Link("sys/class/tty/" + tty, "sys/" + device, false);
        std::filesystem::create_directories(root_ + "/dev");
        std::ofstream(root_ + "/dev/" + tty).put('\n');
    }

    // A file under sys/.
    void Write(const std::string& path, const std::string& value) {
        const std::filesystem::path file = root_ + "/sys/" + path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << value << '\n';
    }

    // A relative link at `at` to `to`, both under sys/ (a driver's folder is made) or, for
    // "dev/..." and "sys/..." paths, under the root as given (the target is not made).
    void Link(const std::string& at, const std::string& to, bool underSys = true) {
        const bool rooted = !underSys || at.rfind("dev/", 0) == 0;
        const std::string base = root_ + (rooted ? "/" : "/sys/");
        const std::filesystem::path link = base + at;
        const std::filesystem::path target = base + to;
        std::filesystem::create_directories(link.parent_path());
        if (!rooted) {
            std::filesystem::create_directories(target);
        }
        std::error_code ignored;
        std::filesystem::remove(link, ignored);  // plugged into the same socket again
        std::filesystem::create_symlink(target.lexically_relative(link.parent_path()), link);
    }

    TempFolder folder_;
    std::string root_;
};

// A CP2102 adapter as ttyUSB1 in socket 1-3, with its serial number.
inline FakeMachine::Usb Cp2102() {
    return {"ttyUSB1",
            "1-3",
            "00",
            "10c4",
            "ea60",
            "Silicon Labs",
            "CP2102 USB to UART Bridge Controller",
            "0001",
            "cp210x",
            "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0"};
}

// "S" + 7 as GCC 12 does not warn of (its -Wrestrict misfires on short literals).
inline std::string Numbered(const char* prefix, int n) {
    std::string text(prefix);
    text += std::to_string(n);
    return text;
}

// An FT232R adapter as ttyUSBn in socket 1-n; with a serial number it has a by-id link.
inline FakeMachine::Usb Ft232r(int n, const std::string& serial = "") {
    return {Numbered("ttyUSB", n),
            Numbered("1-", n),
            "00",
            "0403",
            "6001",
            "FTDI",
            "FT232R USB UART",
            serial,
            "ftdi_sio",
            serial.empty() ? "" : "usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0"};
}

}  // namespace testsupport
