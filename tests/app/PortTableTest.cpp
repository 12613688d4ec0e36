// The --list-ports table on a fake machine: a row a number, then the ports that hold none, every
// column starting where its heading does however long the paths are.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/PortTable.h"
#include "support/FakeMachine.h"
#include "support/TempFolder.h"

namespace {

// Checks the text that porttable::PortTable makes of a devices::ComPorts refreshed against a fake
// machine. Both tests fill the machine first, then build ComPorts on its root with a number file
// in a temporary folder, and call Refresh before asking for the table. LinesOf cuts the table into
// rows, and the column offsets found in the heading row are used to cut the other rows. A cell
// that starts one character off therefore reads as the wrong text.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    // The loop leaves start just past the last newline, so it equals the size only when nothing
    // follows that newline: "a\nb" leaves 2 against a size of 3.
    EXPECT_EQ(start, text.size()) << "the last line ends with a newline";
    return lines;
}

TEST(PortTable, NumbersFirstThenThePortsWithoutOneInAlignedColumns) {
    testsupport::FakeMachine machine;
    // Five adapters are plugged in but only four of them get a number, so the fifth gives the
    // table its row without one.
    for (int n = 0; n < 5; ++n) {
        machine.Plug(testsupport::Ft232r(n, testsupport::Numbered("SERIAL", n)));
    }
    testsupport::TempFolder config;
    devices::ComPorts ports({machine.Root(), config.Path() + "/com-numbers", {}});
    ports.Refresh(1000);

    const std::vector<std::string> lines = LinesOf(porttable::PortTable(ports));
    ASSERT_EQ(lines.size(), 6u);
    const std::string& heading = lines[0];
    const std::size_t device = heading.find("Device");
    const std::size_t rule = heading.find("Chosen by");
    const std::size_t present = heading.find("Present");
    const std::size_t what = heading.find("What it is");
    EXPECT_EQ(heading.rfind("Port  Device", 0), 0u) << heading;
    const std::string longest = machine.ById("usb-FTDI_FT232R_USB_UART_SERIAL0-if00-port0");
    // The Device column is as wide as the longest path, and two blanks part it from the next
    // heading.
    EXPECT_EQ(rule, device + longest.size() + 2) << heading;

    // Numbers count from 1 and serials from 0, so COM1 must show the adapter with SERIAL0 and
    // ttyUSB0.
    for (int n = 1; n <= 4; ++n) {
        const std::string& line = lines[n];
        SCOPED_TRACE(line);
        EXPECT_EQ(line.rfind("COM" + std::to_string(n), 0), 0u);
        EXPECT_EQ(line.substr(device, longest.size()),
                  machine.ById(testsupport::Numbered("usb-FTDI_FT232R_USB_UART_SERIAL", n - 1) +
                               "-if00-port0"));
        EXPECT_EQ(line.substr(rule, 12), "kept number ");
        EXPECT_EQ(line.substr(present, 4), "yes ");
        EXPECT_EQ(line.substr(what), "FT232R USB UART (FTDI) - " +
                                         machine.Dev(testsupport::Numbered("ttyUSB", n - 1)));
    }
    const std::string& unnumbered = lines[5];
    EXPECT_EQ(unnumbered.rfind("-  ", 0), 0u) << unnumbered;
    EXPECT_EQ(unnumbered.substr(rule, 10), "no number ") << unnumbered;
    EXPECT_EQ(unnumbered.substr(what), "FT232R USB UART (FTDI) - " + machine.Dev("ttyUSB4"));
}

}  // namespace

namespace {

TEST(PortTable, AFreeNumberOpensNothingAndTheConsoleIsListedWithoutOne) {
    testsupport::FakeMachine machine;
    machine.AddUart("ttyS0", "4", 0);
    machine.SetConsoles("ttyS0");
    testsupport::TempFolder config;
    devices::ComPorts ports({machine.Root(), config.Path() + "/com-numbers", {}});
    ports.Refresh(1000);
    const std::vector<std::string> lines = LinesOf(porttable::PortTable(ports));
    ASSERT_EQ(lines.size(), 6u);
    const std::size_t device = lines[0].find("Device");
    const std::size_t rule = lines[0].find("Chosen by");
    EXPECT_EQ(lines[1].substr(0, device), "COM1  ");
    EXPECT_EQ(lines[1].substr(device, 2), "- ");
    // Padding is part of the expected text: 13 characters up to Present and 9 more up to the
    // description, the same widths as in the console's row below.
    EXPECT_EQ(lines[1].substr(rule), "-            no       free");
    EXPECT_EQ(lines[5].substr(rule),
              "no number    yes      system console - " + machine.Dev("ttyS0"));
}

}  // namespace
