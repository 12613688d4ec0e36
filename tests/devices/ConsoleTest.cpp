// The system console (console=ttyS0 on the kernel's command line) is never handed a COM number:
// it gets none of its own accord, a number it kept is freed, and no number falls back on it.
// Asked for by name it is still opened, with a warning.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "devices/ComNumberFile.h"
#include "devices/ComPorts.h"
#include "support/FakeMachine.h"
#include "support/TempFolder.h"

using devices::ComPorts;
using devices::PathRule;
using testsupport::FakeMachine;

namespace {

struct ConsoleMachine {
    ConsoleMachine() {
        machine.AddUart("ttyS0", "4", 0);
        machine.AddUart("ttyS1", "4", 1);
        machine.SetConsoles("tty0 ttyS0");
    }
    ComPorts::Options Options() const {
        ComPorts::Options options;
        options.root = machine.Root();
        options.numberFile = file;
        return options;
    }
    FakeMachine machine;
    testsupport::TempFolder config;
    std::string file = config.Path() + "/com-numbers";
};

TEST(Console, GetsNoNumberAndIsListedAsTheSystemConsole) {
    ConsoleMachine m;
    ComPorts ports(m.Options());
    ports.Refresh(100);
    const ComPorts::Row com1 = ports.RowFor(1);
    EXPECT_EQ(com1.path.path, m.machine.Dev("ttyS1"));  // the first UART that is not the console
    EXPECT_EQ(com1.what, "16550A UART - " + m.machine.Dev("ttyS1"));
    EXPECT_FALSE(com1.console);
    const auto unnumbered = ports.Unnumbered();
    ASSERT_EQ(unnumbered.size(), 1u);
    EXPECT_EQ(unnumbered[0].what, "system console - " + m.machine.Dev("ttyS0"));
    EXPECT_TRUE(unnumbered[0].console);
}

TEST(Console, ANumberItKeptIsFreedAndNoNumberFallsBackOnIt) {
    ConsoleMachine m;
    // From a boot without console=ttyS0.
    std::ofstream(m.file) << "COM1\t" << m.machine.Dev("ttyS0") << "\t5\t16550A UART\t\n"
                          << "COM2\t" << m.machine.Dev("ttyS1") << "\t5\t16550A UART\t\n";
    ComPorts ports(m.Options());
    ports.Refresh(100);
    // The last rule would give COM1 /dev/ttyS0: the console.
    const ComPorts::Row com1 = ports.RowFor(1);
    EXPECT_EQ(com1.path.rule, PathRule::none);
    EXPECT_EQ(com1.path.path, "");
    EXPECT_EQ(com1.what, "free");
    EXPECT_FALSE(com1.present);
    EXPECT_EQ(ports.RowFor(2).path.path, m.machine.Dev("ttyS1"));
    EXPECT_EQ(ports.RowFor(2).path.rule, PathRule::kept);
    const devices::LoadedNumbers kept = devices::LoadNumbers(m.file);
    EXPECT_EQ(kept.numbers[0].stableName, "");  // freed in the file too
    EXPECT_EQ(kept.numbers[1].stableName, m.machine.Dev("ttyS1"));
}

TEST(Console, ALastRuleThatWouldNameAnotherNumbersDeviceGivesNone) {
    FakeMachine machine;
    machine.AddUart("ttyS1", "4", 1);
    testsupport::TempFolder config;
    const std::string file = config.Path() + "/com-numbers";
    std::ofstream(file) << "COM3\t" << machine.Dev("ttyS1") << "\t5\t16550A UART\t\n";
    ComPorts ports({machine.Root(), file, {}});
    ports.Refresh(100);
    EXPECT_EQ(ports.RowFor(2).path.rule, PathRule::none);  // ttyS1 is COM3's
    EXPECT_EQ(ports.RowFor(3).path.path, machine.Dev("ttyS1"));
    EXPECT_EQ(ports.RowFor(4).path.path, machine.Dev("ttyS3"));  // not there, not anybody's
    EXPECT_EQ(ports.RowFor(4).what, "free");
}

TEST(Console, AskedForByNameItIsChosenAndWarnedOf) {
    ConsoleMachine m;
    ComPorts::Options options = m.Options();
    options.commandLine[2] = m.machine.Dev("ttyS0");
    ComPorts ports(options);
    ports.Refresh(100);
    const ComPorts::Row com3 = ports.RowFor(3);
    EXPECT_EQ(com3.path.rule, PathRule::commandLine);
    EXPECT_EQ(com3.path.path, m.machine.Dev("ttyS0"));
    EXPECT_TRUE(com3.console);
    EXPECT_EQ(com3.what, "system console - " + m.machine.Dev("ttyS0"));
    EXPECT_EQ(devices::ConsoleWarning(com3),
              "Morvik: COM3 opens " + m.machine.Dev("ttyS0") +
                  ", the system console: the kernel writes its messages there too, and what is "
                  "sent goes to whatever reads the console");
    EXPECT_EQ(devices::ConsoleWarning(ports.RowFor(1)), "");
}

}  // namespace
