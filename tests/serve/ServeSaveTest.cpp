// morvik --serve --save as a program on one end of a null-modem pair of pseudo-terminals, with
// libmodbus's master on the other: the map saved as the run ends and served again, its file
// checked before the port opens and a failure at the end said in the exit status.

#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plan/Placeless.h"
#include "plan/ReadMap.h"
#include "serve/ServeFixture.h"
#include "support/TextFile.h"

namespace {

using servetest::Finished;
using servetest::Master;
using servetest::Program;

// The bench map with a fault of its own: unit 1's input registers refused with exception 04.
const std::string kFaulty = std::string(servetest::kMap) + R"(
[[fault]]
unit = 1
function = 4
exception = 4
)";

using ServeRecords = servetest::Serve;

plan::Map Placeless(const std::string& path) {
    plan::MapReading reading = plan::ReadMapFile(path);
    if (const auto* fault = std::get_if<plan::PlanFault>(&reading)) {
        ADD_FAILURE() << fault->Text();
        return {};
    }
    return plantest::Placeless(std::get<plan::Map>(std::move(reading)));
}

// What a master wrote (coils, registers, the named field) is in the saved map, which serves it
// again to the next run, its fault with it.
TEST_F(ServeRecords, TheSavedMapServesWhatTheMasterWrote) {
    const std::string saved = folder.Path() + "/saved.toml";
    {
        map = kFaulty;
        auto program = Start({"--save", saved});
        Master master(line.B());
        ASSERT_TRUE(master.Connected());
        const std::uint8_t coils[5] = {1, 1, 0, 1, 1};
        ASSERT_EQ(modbus_write_bits(master.Unit(1), 3, 5, coils), 5) << modbus_strerror(errno);
        ASSERT_EQ(modbus_write_bit(master.Unit(1), 15, 1), 1);
        const std::uint16_t two[2] = {1000, 2000};
        ASSERT_EQ(modbus_write_registers(master.Unit(1), 2, 2, two), 2);
        ASSERT_EQ(modbus_write_register(master.Unit(1), 100, 150), 1);  // voltage 15.0
        ASSERT_EQ(modbus_write_register(master.Unit(2), 1, 0xBEEF), 1);
        program->Signal(SIGTERM);
        const Finished finished = program->Wait();
        EXPECT_EQ(finished.status, 0) << finished.err;
        EXPECT_NE(finished.out.find("served 5 requests"), std::string::npos) << finished.out;
    }
    const std::string text = testsupport::Slurp(saved);
    EXPECT_NE(text.find("{ name = \"voltage\", address = 100, type = \"u16\", order = \"ABCD\", "
                        "scale = 0.1, value = 15 }"),
              std::string::npos)
        << text;

    map = text;
    auto again = Start();
    Master master(line.B());
    ASSERT_TRUE(master.Connected());
    std::uint8_t bits[16] = {};
    ASSERT_EQ(modbus_read_bits(master.Unit(1), 0, 16, bits), 16) << modbus_strerror(errno);
    EXPECT_EQ(std::vector<std::uint8_t>(bits, bits + 16),
              (std::vector<std::uint8_t>{0, 0, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
    std::uint16_t registers[10] = {};
    ASSERT_EQ(modbus_read_registers(master.Unit(1), 0, 10, registers), 10);
    EXPECT_EQ(std::vector<std::uint16_t>(registers, registers + 10),
              (std::vector<std::uint16_t>{7, 8, 1000, 2000, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(modbus_read_registers(master.Unit(1), 100, 1, registers), 1);
    EXPECT_EQ(registers[0], 150);
    ASSERT_EQ(modbus_read_registers(master.Unit(2), 0, 2, registers), 2);
    EXPECT_EQ(registers[1], 0xBEEF);
    ASSERT_EQ(modbus_read_input_bits(master.Unit(1), 0, 3, bits), 3);
    EXPECT_EQ(std::vector<std::uint8_t>(bits, bits + 3), (std::vector<std::uint8_t>{1, 0, 1}));
    EXPECT_EQ(modbus_read_input_registers(master.Unit(1), 0, 1, registers), -1);
    EXPECT_EQ(errno, MODBUS_ENOBASE + 4);  // the fault, saved as given
    EXPECT_EQ(End(*again).status, 0);
}

// A run that wrote nothing leaves the map it was given, whichever signal ends it cleanly.
TEST_F(ServeRecords, AnUnchangedMapIsSavedAsTheSameMap) {
    map = kFaulty;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string saved = folder.Path() + "/saved-" + std::to_string(signal) + ".toml";
        auto program = Start({"--save", saved});
        program->Signal(signal);
        const Finished finished = program->Wait();
        EXPECT_EQ(finished.status, 0) << finished.err;
        EXPECT_EQ(Placeless(saved), Placeless(folder.Path() + "/map.toml"));
    }
}

// The map saved over itself keeps its writes: renewed whole at the end, renamed over the old
// one, never written into it (a second name of the old file keeps it as it was given).
TEST_F(ServeRecords, TheMapSavedOverItselfIsRenewedWhole) {
    const std::string given = folder.Path() + "/map.toml";
    const std::string old = folder.Path() + "/old.toml";
    auto program = Start({"--save", given});
    ASSERT_EQ(::link(given.c_str(), old.c_str()), 0) << std::strerror(errno);
    {
        Master master(line.B());
        ASSERT_TRUE(master.Connected());
        ASSERT_EQ(modbus_write_register(master.Unit(2), 1, 0xBEEF), 1) << modbus_strerror(errno);
    }
    program->Signal(SIGTERM);
    const Finished finished = program->Wait();
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(testsupport::Slurp(old), servetest::kMap);
    struct stat saved {};
    struct stat kept {};
    ASSERT_EQ(::stat(given.c_str(), &saved), 0);
    ASSERT_EQ(::stat(old.c_str(), &kept), 0);
    EXPECT_NE(saved.st_ino, kept.st_ino);

    map = testsupport::Slurp(given);
    auto again = Start();
    Master master(line.B());
    ASSERT_TRUE(master.Connected());
    std::uint16_t registers[2] = {};
    ASSERT_EQ(modbus_read_registers(master.Unit(2), 0, 2, registers), 2) << modbus_strerror(errno);
    EXPECT_EQ(std::vector<std::uint16_t>(registers, registers + 2),
              (std::vector<std::uint16_t>{21, 0xBEEF}));
    EXPECT_EQ(End(*again).status, 0);
}

// The saved map's file is checked before the port opens by the rule of every record: refused
// with 2 and nothing served.
TEST_F(ServeRecords, ASaveThatCannotBeKeptIsRefusedBeforeThePortOpens) {
    const std::string given = WriteMap(kFaulty);
    const std::string capture = folder.Path() + "/capture.log";
    struct Case {
        std::vector<std::string> options;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"--save", folder.Path() + "/no/such/folder/saved.toml"}, "The map file "},
        {{"--save", "/proc/self/status"}, "The map file /proc/self/status"},
        {{"--save", folder.Path()}, "The map file " + folder.Path()},
        {{"--save", capture, "--capture", capture}, capture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[1]);
        std::vector<std::string> arguments = {"--serve", given, "--port", line.A()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Finished finished = Run(arguments);
        EXPECT_EQ(finished.status, 2) << finished.err;
        EXPECT_NE(finished.err.find(c.said), std::string::npos) << finished.err;
        EXPECT_EQ(finished.out.find("serving"), std::string::npos) << finished.out;
    }
    const Finished send = Run({"--send", "01 03 00 00 00 01", "--save", "x.toml"});
    EXPECT_EQ(send.status, 2);
    EXPECT_NE(send.err.find("--save is for --serve"), std::string::npos) << send.err;
}

// A save that fails at the end (its folder gone meanwhile) is said, and the run ends with 1.
TEST_F(ServeRecords, ASaveThatFailsAtTheEndEndsWithOne) {
    const std::string into = folder.Path() + "/into";
    ASSERT_EQ(::mkdir(into.c_str(), 0755), 0);
    auto program = Start({"--save", into + "/saved.toml"});
    ASSERT_EQ(::rmdir(into.c_str()), 0) << std::strerror(errno);
    program->Signal(SIGTERM);
    const Finished finished = program->Wait();
    EXPECT_EQ(finished.status, 1);
    EXPECT_NE(finished.err.find("morvik: The map cannot be saved into " + into + "/saved.toml: "),
              std::string::npos)
        << finished.err;
    EXPECT_NE(finished.out.find("served 0 requests"), std::string::npos) << finished.out;
}

}  // namespace
