// Discovery on fake machines laid out as real ones show them: which ttys count, the stable name
// each gets, and what is said about it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "devices/SerialPorts.h"
#include "support/FakeMachine.h"

using devices::FindSerialPorts;
using devices::PortKind;
using devices::SerialPort;
using testsupport::FakeMachine;

namespace {

// One chip with one port and a serial number. The last string is the name of the link under
// /dev/serial/by-id, and the first case expects it back as the stable name.
const FakeMachine::Usb kFt232r{"ttyUSB0",
                               "1-1",
                               "00",
                               "0403",
                               "6001",
                               "FTDI",
                               "FT232R USB UART",
                               "A10KXYZ",
                               "ftdi_sio",
                               "usb-FTDI_FT232R_USB_UART_A10KXYZ-if00-port0"};
// Maker, serial number and by-id name are all empty. So the stable name has to come from the
// socket, 1-2 giving usb-0:2:1.0 in the by-path name, and the description is the product alone,
// with no maker in brackets after it.
const FakeMachine::Usb kCh340{"ttyUSB0", "1-2",        "00", "1a86",  "7523",
                              "",        "USB Serial", "",   "ch341", ""};
const FakeMachine::Usb kCp2102 = testsupport::Cp2102();
// Its by-id name ends at if00, without the -port0 the USB serial adapters here have. The maker's
// own text contains brackets, so the expected description nests them.
const FakeMachine::Usb kAcmBoard{
    "ttyACM0",     "1-4",
    "00",          "2341",
    "0043",        "Arduino (www.arduino.cc)",
    "Arduino Uno", "75833353035351F0B1C1",
    "cdc_acm",     "usb-Arduino__www.arduino.cc__0043_75833353035351F0B1C1-if00",
    true};

// Port n of one four-port adapter. Socket and serial number are the same for all four, so only the
// interface tells them apart: n = 2 gives ttyUSB2, interface 02 and a by-id name ending in
// if02-port0. The "0" prefix makes two digits only while n is below 10.
FakeMachine::Usb Ft4232hPort(int n) {
    const std::string interface = testsupport::Numbered("0", n);
    return {testsupport::Numbered("ttyUSB", n),
            "1-5",
            interface,
            "0403",
            "6011",
            "FTDI",
            "Quad RS232-HS",
            "FT5XYZ",
            "ftdi_sio",
            "usb-FTDI_Quad_RS232-HS_FT5XYZ-if" + interface + "-port0"};
}

// What one found port must look like. The description is compared with what Describe makes of the
// port, not with a field of it.
struct Expected {
    std::string name;
    std::string stable;  // under the root
    PortKind kind;
    std::string driver;
    std::string description;
};

// The ports stand in the order discovery must return them, since they are compared index by index.
struct Case {
    const char* machine;
    std::function<void(FakeMachine&)> build;
    std::vector<Expected> ports;
};

// Built at the first call, from within a test, when the constants above are already initialised;
// the expected names read byId from them.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"FT232R with a serial number: its by-id name",
         [](FakeMachine& m) { m.Plug(kFt232r); },
         {{"ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ-if00-port0",
           PortKind::usb, "ftdi_sio", "FT232R USB UART (FTDI)"}}},
        {"CH340 without a serial number: by-path only",
         [](FakeMachine& m) { m.Plug(kCh340); },
         {{"ttyUSB0", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", PortKind::usb,
           "ch341", "USB Serial"}}},
        {"CP2102",
         [](FakeMachine& m) { m.Plug(kCp2102); },
         {{"ttyUSB1", "/dev/serial/by-id/" + kCp2102.byId, PortKind::usb, "cp210x",
           "CP2102 USB to UART Bridge Controller (Silicon Labs)"}}},
        {"cdc_acm board",
         [](FakeMachine& m) { m.Plug(kAcmBoard); },
         {{"ttyACM0", "/dev/serial/by-id/" + kAcmBoard.byId, PortKind::usb, "cdc_acm",
           "Arduino Uno (Arduino (www.arduino.cc))"}}},
        {"FT4232H: four ports, each named by its interface",
         [](FakeMachine& m) {
             // With several ports on one adapter the description has to name the interface,
             // written without its leading zero: 02 is shown as interface 2.
             for (int n = 0; n < 4; ++n) {
                 m.Plug(Ft4232hPort(n));
             }
         },
         {{"ttyUSB0", "/dev/serial/by-id/" + Ft4232hPort(0).byId, PortKind::usb, "ftdi_sio",
           "Quad RS232-HS (FTDI, interface 0)"},
          {"ttyUSB1", "/dev/serial/by-id/" + Ft4232hPort(1).byId, PortKind::usb, "ftdi_sio",
           "Quad RS232-HS (FTDI, interface 1)"},
          {"ttyUSB2", "/dev/serial/by-id/" + Ft4232hPort(2).byId, PortKind::usb, "ftdi_sio",
           "Quad RS232-HS (FTDI, interface 2)"},
          {"ttyUSB3", "/dev/serial/by-id/" + Ft4232hPort(3).byId, PortKind::usb, "ftdi_sio",
           "Quad RS232-HS (FTDI, interface 3)"}}},
        {"16550A ttyS0 with phantom ttyS1 to ttyS3",
         [](FakeMachine& m) {
             // The "4" and "0" are what separates a real UART from a phantom: ttyS1 to ttyS3 have
             // nodes like ttyS0 but must not be listed.
             m.AddUart("ttyS0", "4", 0);
             for (int n = 1; n <= 3; ++n) {
                 m.AddUart(testsupport::Numbered("ttyS", n), "0", n);
             }
         },
         {{"ttyS0", "/dev/ttyS0", PortKind::boardUart, "serial", "16550A UART"}}},
        {"Bluetooth rfcomm, bound and not connected",
         [](FakeMachine& m) { m.AddRfcomm("rfcomm0"); },
         {{"rfcomm0", "/dev/rfcomm0", PortKind::other, "rfcomm", "Bluetooth link"}}},
        {"two identical CH340s sharing one by-id name: each by its socket",
         [](FakeMachine& m) {
             FakeMachine::Usb first = kCh340;
             first.socket = "1-6";
             FakeMachine::Usb second = kCh340;
             second.socket = "1-7";
             second.tty = "ttyUSB1";
             m.Plug(first);
             m.Plug(second);
             // The one shared link can point at only one of the two, here ttyUSB1. Even that one
             // must not be named by it, so both are expected under by-path, sockets 1-6 and 1-7
             // giving 0:6 and 0:7.
             m.LinkById("usb-1a86_USB_Serial-if00-port0", "ttyUSB1");
         },
         {{"ttyUSB0", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:6:1.0-port0", PortKind::usb,
           "ch341", "USB Serial"},
          {"ttyUSB1", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:7:1.0-port0", PortKind::usb,
           "ch341", "USB Serial"}}},
        {"nothing but virtual terminals", [](FakeMachine&) {}, {}},
    };
    return cases;
}

}  // namespace

TEST(Discovery, FindsWhatRealMachinesShow) {
    // Each case gets a new machine, so no device of one is seen in the next.
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.machine);
        FakeMachine machine;
        c.build(machine);
        const std::vector<SerialPort> found = FindSerialPorts(machine.Root());
        // Has to be an ASSERT: the loop below indexes both lists with the same i. A wrong count
        // ends the whole test, so later cases do not run.
        ASSERT_EQ(found.size(), c.ports.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            const Expected& expected = c.ports[i];
            EXPECT_EQ(found[i].name, expected.name);
            EXPECT_EQ(found[i].node, machine.Root() + "/dev/" + expected.name);
            // Both the node and the stable name carry the root in front, so the expected paths can
            // be written as on a real machine.
            EXPECT_EQ(found[i].stableName, machine.Root() + expected.stable);
            EXPECT_EQ(found[i].kind, expected.kind);
            EXPECT_EQ(found[i].driver, expected.driver);
            EXPECT_EQ(devices::Describe(found[i]), expected.description);
        }
    }
}

// The board is plugged in second but found first, because ttyACM0 sorts before ttyUSB0.
TEST(Discovery, ReadsTheUsbDeviceOfEachPort) {
    FakeMachine machine;
    machine.Plug(kFt232r);
    machine.Plug(kAcmBoard);
    const std::vector<SerialPort> found = FindSerialPorts(machine.Root());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "ttyACM0");
    EXPECT_EQ(found[0].vendorId, "2341");
    EXPECT_EQ(found[0].productId, "0043");
    EXPECT_EQ(found[0].serialNumber, "75833353035351F0B1C1");
    EXPECT_EQ(found[1].vendorId, "0403");
    EXPECT_EQ(found[1].productId, "6001");
    EXPECT_EQ(found[1].manufacturer, "FTDI");
    EXPECT_EQ(found[1].serialNumber, "A10KXYZ");
    EXPECT_EQ(found[1].interfaceNumber, "");  // one port on that adapter
}

// Plugged in out of order on purpose, 10 before 2 and ttyS1 before ttyS0, so that the order of
// arrival cannot pass for the sorted one.
TEST(Discovery, BoardUartsComeFirstThenNameOrderWithNumbersAsNumbers) {
    FakeMachine machine;
    for (int n : {10, 2}) {
        machine.Plug(testsupport::Ft232r(n, testsupport::Numbered("S", n)));
    }
    machine.Plug(kAcmBoard);
    machine.AddUart("ttyS1", "4", 1);
    machine.AddUart("ttyS0", "4", 0);
    machine.AddRfcomm("rfcomm0");
    std::vector<std::string> names;
    for (const SerialPort& port : FindSerialPorts(machine.Root())) {
        names.push_back(port.name);
    }
    // By name alone the ttyS ports would fall between ttyACM0 and ttyUSB2, and compared as text
    // ttyUSB10 would come before ttyUSB2.
    EXPECT_EQ(names, (std::vector<std::string>{"ttyS0", "ttyS1", "rfcomm0", "ttyACM0", "ttyUSB2",
                                               "ttyUSB10"}));
}

// A root that does not exist gives an empty list rather than an exception.
TEST(Discovery, AMissingTreeHasNoPorts) {
    EXPECT_TRUE(FindSerialPorts("/nonexistent/morvik-root").empty());
}

// Many ports of one make: each found once, under its own name (bench/devices times this).
TEST(Discovery, SixtyFourAdaptersBesideSixtyFourTerminals) {
    FakeMachine machine;
    for (int n = 0; n < 64; ++n) {
        machine.Plug(testsupport::Ft232r(n, testsupport::Numbered("S", n)));
    }
    const std::vector<SerialPort> found = FindSerialPorts(machine.Root());
    ASSERT_EQ(found.size(), 64u);
    // Index n holds ttyUSBn only because numbers sort as numbers; as text, index 2 would hold
    // ttyUSB10. The serial number in the stable name shows that each port got its own link and not
    // a neighbour's.
    for (int n = 0; n < 64; ++n) {
        EXPECT_EQ(found[n].name, testsupport::Numbered("ttyUSB", n));
        EXPECT_EQ(found[n].stableName, machine.ById("usb-FTDI_FT232R_USB_UART_" +
                                                    testsupport::Numbered("S", n) + "-if00-port0"));
    }
}
