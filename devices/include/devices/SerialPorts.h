#pragma once
// The serial devices present, read from sysfs and /dev/serial.
//
// A tty counts when /sys/class/tty lists it with a device behind it, or when it is a Bluetooth
// rfcomm link (which has no device until it connects). A UART the serial core registered counts
// only when the kernel knows its type: the 8250 driver registers ports that are not there.

#include <set>
#include <string>
#include <vector>

namespace devices {

enum class PortKind { boardUart, usb, other };

struct SerialPort {
    std::string name;        // "ttyUSB0"
    std::string node;        // "/dev/ttyUSB0", under the root
    std::string stableName;  // a /dev/serial/by-id or by-path link to it; node when neither
    PortKind kind = PortKind::other;
    std::string vendorId, productId;  // "0403", "6001": USB only
    std::string manufacturer, product, serialNumber;
    std::string interfaceNumber;  // "01" when its USB device has more than one port
    std::string driver;           // "ftdi_sio", "cdc_acm", "serial", ...
    std::string uartType;         // "16550A": UARTs of the serial core only
    bool console = false;         // the kernel writes its messages here (console=ttyS0)
};

// root "" is this machine; tests pass a folder laid out like it (root/sys, root/dev). The order
// is the one in which new ports get numbers: board UARTs first, each group in name order
// (ttyS2 before ttyS10).
std::vector<SerialPort> FindSerialPorts(const std::string& root);

// The ttys the kernel names in /sys/class/tty/console/active (under the root): "ttyS0", "tty0".
std::set<std::string> ConsoleNames(const std::string& root);

// What the port is, for people: "FT232R USB UART (FTDI)", "16550A UART", "Bluetooth link".
std::string Describe(const SerialPort& port);

// Name order with numbers compared as numbers: "ttyS2" < "ttyS10" < "ttyUSB0".
bool NameBefore(const std::string& left, const std::string& right);

}  // namespace devices
