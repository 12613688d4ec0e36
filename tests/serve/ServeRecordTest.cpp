// morvik --serve's records as a program on one end of a null-modem pair of pseudo-terminals,
// with libmodbus's master on the other: the map saved as the run ends and served again, its
// file checked before the port opens and a failure at the end said in the exit status.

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

#include "console/FolderFixture.h"
#include "plan/Placeless.h"
#include "plan/ReadMap.h"
#include "support/NullModem.h"
#include "support/TextFile.h"

namespace {

using consoletest::Finished;
using consoletest::Program;

// Unit 1 with every table and a field, unit 2 a few registers; the map's fault refuses unit 2's
// reads of its input registers, which it has none of.
constexpr const char* kMap = R"(name = "kept"

[[unit]]
address = 1
coils = [{ address = 0, count = 16 }]
discrete-inputs = [{ address = 0, values = [1, 0, 1] }]
holding = [{ address = 0, count = 10, values = [7, 8] },
           { name = "voltage", address = 100, type = "u16", scale = 0.1, value = 12.3 }]
input = [{ address = 0, values = [100, 200] }]

[[unit]]
address = 2
holding = [{ address = 0, count = 2, values = [21, 22] }]

[[fault]]
unit = 1
function = 4
exception = 4
)";

// A libmodbus master on a terminal, answering within 500 ms or not at all.
class Master {
  public:
    explicit Master(const std::string& path)
        : context_(modbus_new_rtu(path.c_str(), 9600, 'N', 8, 2)) {
        modbus_set_response_timeout(context_, 0, 500'000);
        connected_ = modbus_connect(context_) == 0;
    }
    ~Master() {
        modbus_close(context_);
        modbus_free(context_);
    }
    Master(const Master&) = delete;
    Master& operator=(const Master&) = delete;

    bool Connected() const { return connected_; }
    modbus_t* Unit(int unit) const {
        modbus_set_slave(context_, unit);
        return context_;
    }

  private:
    modbus_t* context_;
    bool connected_ = false;
};

class ServeRecords : public consoletest::FolderFixture {
  protected:
    ServeRecords() : FolderFixture("morvik-serve-records") {}

    std::string Write(const std::string& name, const std::string& text) const {
        const std::string path = folder.Path() + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    // morvik serving map on line's A at 9600 baud, started and listening.
    std::unique_ptr<Program> Start(const std::string& map, std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {"--serve", map, "--port", line.A(), "--baud", "9600"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        auto program = std::make_unique<Program>(MORVIK_PROGRAM, With(arguments));
        EXPECT_TRUE(program->WaitForOutput("serving 2 units on " + line.A()));
        return program;
    }

    static Finished End(Program& program, int signal = SIGTERM) {
        program.Signal(signal);
        return program.Wait();
    }

    testsupport::NullModem line;
};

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
        auto program = Start(Write("map.toml", kMap), {"--save", saved});
        Master master(line.B());
        ASSERT_TRUE(master.Connected());
        const std::uint8_t coils[5] = {1, 1, 0, 1, 1};
        ASSERT_EQ(modbus_write_bits(master.Unit(1), 3, 5, coils), 5) << modbus_strerror(errno);
        ASSERT_EQ(modbus_write_bit(master.Unit(1), 15, 1), 1);
        const std::uint16_t two[2] = {1000, 2000};
        ASSERT_EQ(modbus_write_registers(master.Unit(1), 2, 2, two), 2);
        ASSERT_EQ(modbus_write_register(master.Unit(1), 100, 150), 1);  // voltage 15.0
        ASSERT_EQ(modbus_write_register(master.Unit(2), 1, 0xBEEF), 1);
        const Finished finished = End(*program);
        EXPECT_EQ(finished.status, 0) << finished.err;
        EXPECT_NE(finished.out.find("served 5 requests"), std::string::npos) << finished.out;
    }
    const std::string text = testsupport::Slurp(saved);
    EXPECT_NE(text.find("{ name = \"voltage\", address = 100, type = \"u16\", order = \"ABCD\", "
                        "scale = 0.1, value = 15 }"),
              std::string::npos)
        << text;

    auto again = Start(saved);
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
    const std::string map = Write("map.toml", kMap);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string saved = folder.Path() + "/saved-" + std::to_string(signal) + ".toml";
        auto program = Start(map, {"--save", saved});
        const Finished finished = End(*program, signal);
        EXPECT_EQ(finished.status, 0) << finished.err;
        EXPECT_EQ(Placeless(saved), Placeless(map));
    }
}

// The saved map's file is checked before the port opens by the rule of every record: refused
// with 2 and nothing served.
TEST_F(ServeRecords, ASaveThatCannotBeKeptIsRefusedBeforeThePortOpens) {
    const std::string map = Write("map.toml", kMap);
    struct Case {
        std::vector<std::string> options;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"--save", folder.Path() + "/no/such/folder/saved.toml"}, "The map file "},
        {{"--save", "/proc/self/status"}, "The map file /proc/self/status"},
        {{"--save", folder.Path()}, "The map file " + folder.Path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[1]);
        std::vector<std::string> arguments = {"--serve", map, "--port", line.A()};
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
    auto program = Start(Write("map.toml", kMap), {"--save", into + "/saved.toml"});
    ASSERT_EQ(::rmdir(into.c_str()), 0) << std::strerror(errno);
    const Finished finished = End(*program);
    EXPECT_EQ(finished.status, 1);
    EXPECT_NE(finished.err.find("morvik: The map cannot be saved into " + into + "/saved.toml: "),
              std::string::npos)
        << finished.err;
    EXPECT_NE(finished.out.find("served 0 requests"), std::string::npos) << finished.out;
}

}  // namespace
