/*
 * Builds the list of serial ports by walking the tty class folder in sysfs and, for each entry
 * kept, climbing from its device folder towards the root of the device tree to find the driver and
 * the USB details. The climb compares paths as text, so both ends are made canonical first. Links
 * under /dev/serial are read once into maps keyed by the node they lead to, then looked up for
 * each port. Read errors throw nothing on purpose: they become empty strings or a shorter list.
 */
#include "devices/SerialPorts.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace devices {
namespace fs = std::filesystem;
namespace {

// One line of a sysfs attribute, without the newline; empty when it cannot be read.
std::string Attribute(const fs::path& folder, const char* name) {
    // When the open fails, getline leaves value as it was, which is empty, so a missing attribute
    // needs no test of its own.
    std::ifstream file(folder / name);
    std::string value;
    std::getline(file, value);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())) != 0) {
        value.pop_back();
    }
    return value;
}

// Strictly below the folder, so a walk up from a device stops there.
bool Below(const fs::path& path, const fs::path& folder) {
    // The added slash keeps a sibling out: "/sys/devices2/x" is not below "/sys/devices". An empty
    // folder holds nothing, so a walk does not start when the devices root could not be resolved.
    // Walks rely on this test to end, as the parent of "/" is "/" again.
    const std::string& inner = path.string();
    const std::string& outer = folder.string();
    return !outer.empty() && inner.size() > outer.size() + 1 && inner.rfind(outer + "/", 0) == 0;
}

// Follows every link in the path; empty when it does not exist or cannot be resolved, which
// callers test for instead of catching an exception.
std::string Canonical(const fs::path& path) {
    std::error_code error;
    const fs::path target = fs::canonical(path, error);
    return error ? std::string() : target.string();
}

// The serial core's UART types (include/uapi/linux/serial_core.h) that PCs and boards have.
std::string UartTypeName(const std::string& type) {
    static const std::map<std::string, std::string> names = {
        {"1", "8250"},   {"2", "16450"},   {"3", "16550"},  {"4", "16550A"},
        {"6", "16650"},  {"7", "16650V2"}, {"8", "16750"},  {"10", "16C950"},
        {"11", "16654"}, {"12", "16850"},  {"32", "PL011"},
    };
    const auto found = names.find(type);
    // A type outside the table gives an empty name, and Describe then says just "UART".
    return found == names.end() ? std::string() : found->second;
}

// The driver bound nearest to the device; the serial core's own port and controller devices
// (serial-base) only stand between a UART and its real driver.
std::string DriverOf(fs::path device, const fs::path& devicesRoot) {
    for (; Below(device, devicesRoot); device = device.parent_path()) {
        std::error_code error;
        // The link is read but not followed, since its last part is already the driver's name:
        // ".../drivers/ftdi_sio" gives "ftdi_sio". A level without a driver link sets error and
        // the walk goes on to its parent.
        const fs::path driver = fs::read_symlink(device / "driver", error);
        if (!error && driver.string().find("/serial-base/") == std::string::npos) {
            return driver.filename().string();
        }
    }
    return {};
}

// What the USB device above a tty tells about itself.
void ReadUsb(fs::path device, const fs::path& devicesRoot, SerialPort& port,
             std::string& usbDevice) {
    // Trails one level behind device. Going up from 1-2/1-2:1.0/ttyUSB0, the folder 1-2 is the
    // first with idVendor, and interface is then 1-2:1.0, where bInterfaceNumber is read. Stopping
    // at the first match keeps the ids of a hub further up from being taken.
    fs::path interface;
    for (; Below(device, devicesRoot); device = device.parent_path()) {
        std::error_code error;
        if (fs::exists(device / "idVendor", error)) {
            port.kind = PortKind::usb;
            port.vendorId = Attribute(device, "idVendor");
            port.productId = Attribute(device, "idProduct");
            port.manufacturer = Attribute(device, "manufacturer");
            port.product = Attribute(device, "product");
            port.serialNumber = Attribute(device, "serial");
            port.interfaceNumber =
                interface.empty() ? "" : Attribute(interface, "bInterfaceNumber");
            usbDevice = device.string();
            return;
        }
        interface = device;
    }
}

// The links in a /dev/serial folder, by the device node they lead to.
std::multimap<std::string, std::string> LinksIn(const fs::path& folder) {
    // Several links may lead to one node, so a key can repeat. A folder that is missing gives an
    // empty map, and links that lead nowhere are left out.
    std::multimap<std::string, std::string> links;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string target = Canonical(entry->path());
        if (!target.empty()) {
            links.emplace(target, entry->path().string());
        }
    }
    return links;
}

std::string FirstLink(const std::multimap<std::string, std::string>& links,
                      const std::string& node) {
    const auto range = links.equal_range(node);
    std::string first;
    for (auto link = range.first; link != range.second; ++link) {
        // Taking the smallest text makes the choice independent of the order in which the folder
        // lists its links, so a port keeps the same stable name from one look to the next.
        if (first.empty() || link->second < first) {
            first = link->second;
        }
    }
    return first;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

// Walks both names together, comparing runs of digits by value and other characters one by one.
bool NameBefore(const std::string& left, const std::string& right) {
    std::size_t l = 0;
    std::size_t r = 0;
    while (l < left.size() && r < right.size()) {
        const bool leftDigit = std::isdigit(static_cast<unsigned char>(left[l])) != 0;
        const bool rightDigit = std::isdigit(static_cast<unsigned char>(right[r])) != 0;
        if (leftDigit && rightDigit) {
            const std::size_t leftEnd = left.find_first_not_of("0123456789", l);
            const std::size_t rightEnd = right.find_first_not_of("0123456789", r);
            const std::string a = left.substr(l, leftEnd - l);
            const std::string b = right.substr(r, rightEnd - r);
            // Leading zeros are dropped; a run of zeros alone becomes empty, as min turns npos
            // into the length. Without them the longer run is the larger number: "2" has one digit
            // and "10" two, so ttyS2 comes first. Nothing is converted to an integer, so long runs
            // cannot overflow.
            const std::string trimmedA = a.substr(std::min(a.find_first_not_of('0'), a.size()));
            const std::string trimmedB = b.substr(std::min(b.find_first_not_of('0'), b.size()));
            if (trimmedA.size() != trimmedB.size()) {
                return trimmedA.size() < trimmedB.size();
            }
            if (trimmedA != trimmedB) {
                return trimmedA < trimmedB;
            }
            // The runs are equal in value but may differ in length ("01" and "1"), so each index
            // jumps to the end of its own run.
            l = leftEnd == std::string::npos ? left.size() : leftEnd;
            r = rightEnd == std::string::npos ? right.size() : rightEnd;
            continue;
        }
        if (left[l] != right[r]) {
            return left[l] < right[r];
        }
        ++l;
        ++r;
    }
    // One name is used up here: the one with less left comes first, and equal remainders give
    // false, as std::sort requires of its comparison.
    return left.size() - l < right.size() - r;
}

std::set<std::string> ConsoleNames(const std::string& root) {
    std::ifstream file(fs::path(root.empty() ? "/" : root) / "sys/class/tty/console/active");
    std::set<std::string> names;
    // Names are split at white space, so one line may hold several. A file that cannot be opened
    // gives an empty set, and no port is then marked as a console.
    for (std::string name; file >> name;) {
        names.insert(name);
    }
    return names;
}

std::vector<SerialPort> FindSerialPorts(const std::string& root) {
    const std::set<std::string> consoles = ConsoleNames(root);
    const fs::path sys = fs::path(root.empty() ? "/" : root) / "sys";
    const fs::path dev = fs::path(root.empty() ? "/" : root) / "dev";
    // Resolved because the device paths below are resolved too; with a link left in either one,
    // Below would not match them.
    const fs::path devicesRoot = Canonical(sys / "devices");
    const auto byId = LinksIn(dev / "serial" / "by-id");
    const auto byPath = LinksIn(dev / "serial" / "by-path");

    std::vector<SerialPort> ports;
    std::map<std::string, int> portsPerUsbDevice;
    std::vector<std::string> usbDeviceOf;
    std::error_code error;
    for (fs::directory_iterator entry(sys / "class" / "tty", error), end; !error && entry != end;
         entry.increment(error)) {
        SerialPort port;
        port.name = entry->path().filename().string();
        const fs::path tty = entry->path();
        const std::string device = Canonical(tty / "device");
        const bool rfcomm = StartsWith(port.name, "rfcomm");
        if (device.empty() && !rfcomm) {
            continue;  // a virtual terminal, console, ptmx ...
        }
        const std::string type = Attribute(tty, "type");
        if (!type.empty() && type == "0") {
            continue;  // a UART slot with nothing there
        }
        port.node = (dev / port.name).string();
        port.console = consoles.count(port.name) > 0;
        std::string usbDevice;
        if (!device.empty()) {
            port.driver = DriverOf(device, devicesRoot);
            ReadUsb(device, devicesRoot, port, usbDevice);
        }
        // Has to follow ReadUsb: a port found under a USB device stays usb even if its tty has a
        // type attribute.
        if (port.kind != PortKind::usb && !type.empty()) {
            port.kind = PortKind::boardUart;
            port.uartType = UartTypeName(type);
        }
        if (rfcomm && port.driver.empty()) {
            port.driver = "rfcomm";
        }
        // The links resolve to the node itself, or to where a node that is a link leads.
        const std::string resolved = Canonical(port.node);
        // The link maps are keyed by resolved paths, so the node is looked up in that form; one
        // that cannot be resolved is tried by its plain path.
        const std::string target = resolved.empty() ? port.node : resolved;
        const std::string id = FirstLink(byId, target);
        const std::string path = FirstLink(byPath, target);
        // Identical adapters without a serial number share one by-id name (the last one plugged
        // in holds it), so for them the socket they are in is the better name.
        const bool idIsUnique = port.kind != PortKind::usb || !port.serialNumber.empty();
        // A USB port without a serial number takes its by-path link when it has one, and its by-id
        // link only when it has not.
        if (!id.empty() && (idIsUnique || path.empty())) {
            port.stableName = id;
        } else if (!path.empty()) {
            port.stableName = path;
        } else {
            port.stableName = port.node;
        }
        if (!usbDevice.empty()) {
            ++portsPerUsbDevice[usbDevice];
        }
        // Pushed for ports without a USB device too, as an empty string, so that index i means the
        // same port in both vectors.
        usbDeviceOf.push_back(usbDevice);
        ports.push_back(std::move(port));
    }
    // A second pass, because the ports of a USB device are only counted once all have been read.
    // It must come before the sort, which reorders ports but not usbDeviceOf.
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (usbDeviceOf[i].empty() || portsPerUsbDevice[usbDeviceOf[i]] < 2) {
            ports[i].interfaceNumber.clear();
        }
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPort& a, const SerialPort& b) {
        const bool aBoard = a.kind == PortKind::boardUart;
        const bool bBoard = b.kind == PortKind::boardUart;
        if (aBoard != bBoard) {
            return aBoard;
        }
        return NameBefore(a.name, b.name);
    });
    return ports;
}

std::string Describe(const SerialPort& port) {
    if (port.kind == PortKind::usb) {
        // Without a product text the ids stand in, as in "USB serial 0403:6001".
        std::string what = port.product.empty()
                               ? "USB serial " + port.vendorId + ":" + port.productId
                               : port.product;
        std::string maker = port.manufacturer;
        if (!port.interfaceNumber.empty()) {
            // Written in hex by the kernel: "0a" is interface 10.
            const std::string number =
                std::to_string(std::strtol(port.interfaceNumber.c_str(), nullptr, 16));
            // With maker "FTDI" and interface "01" this gives "FTDI, interface 1"; without a
            // maker, just "interface 1".
            maker += (maker.empty() ? "" : ", ") + std::string("interface ") + number;
        }
        return maker.empty() ? what : what + " (" + maker + ")";
    }
    if (port.kind == PortKind::boardUart) {
        return port.uartType.empty() ? "UART" : port.uartType + " UART";
    }
    if (StartsWith(port.name, "rfcomm")) {
        return "Bluetooth link";
    }
    return port.driver.empty() ? "serial port" : "serial port (" + port.driver + ")";
}

}  // namespace devices
