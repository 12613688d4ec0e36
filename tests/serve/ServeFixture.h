#pragma once
// morvik --serve as a program on one end of a null-modem pair of pseudo-terminals (or behind
// ser2net in front of that end), with real masters on the other: libmodbus's master in the
// test and Debian's mbpoll.

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console/FolderFixture.h"
#include "support/NullModem.h"

namespace servetest {

using consoletest::Finished;
using consoletest::Program;

// Unit 1: coils 0-15, discrete inputs 0-2, holding 0-9 (7, 8, then 0) and a voltage of 12.3 at
// 100, input 0-1; unit 2: holding 0-1 only.
constexpr const char* kMap = R"(name = "bench"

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
    modbus_t* operator->() const { return context_; }
    modbus_t* Unit(int unit) const {
        modbus_set_slave(context_, unit);
        return context_;
    }

  private:
    modbus_t* context_;
    bool connected_ = false;
};

// Every function of kMap's unit 1 read, written and read back through master: ten requests.
inline void ReadWriteAndReadBack(const Master& master) {
    std::uint16_t registers[4] = {};
    std::uint8_t bits[16] = {};
    ASSERT_EQ(modbus_read_registers(master.Unit(1), 0, 3, registers), 3) << modbus_strerror(errno);
    EXPECT_EQ(std::vector<std::uint16_t>(registers, registers + 3),
              (std::vector<std::uint16_t>{7, 8, 0}));
    ASSERT_EQ(modbus_read_registers(master.Unit(1), 100, 1, registers), 1);
    EXPECT_EQ(registers[0], 123);  // 12.3 at a scale of 0.1
    ASSERT_EQ(modbus_read_input_registers(master.Unit(1), 0, 2, registers), 2);
    EXPECT_EQ(registers[1], 200);
    ASSERT_EQ(modbus_read_input_bits(master.Unit(1), 0, 3, bits), 3);
    EXPECT_EQ(std::vector<std::uint8_t>(bits, bits + 3), (std::vector<std::uint8_t>{1, 0, 1}));

    ASSERT_EQ(modbus_write_register(master.Unit(1), 9, 0xBEEF), 1);
    const std::uint16_t two[2] = {1000, 2000};
    ASSERT_EQ(modbus_write_registers(master.Unit(1), 2, 2, two), 2);
    ASSERT_EQ(modbus_write_bit(master.Unit(1), 15, 1), 1);
    const std::uint8_t coils[10] = {1, 0, 1, 1, 0, 0, 1, 1, 1, 0};
    ASSERT_EQ(modbus_write_bits(master.Unit(1), 0, 10, coils), 10);

    std::uint16_t back[10] = {};
    ASSERT_EQ(modbus_read_registers(master.Unit(1), 0, 10, back), 10);
    EXPECT_EQ(std::vector<std::uint16_t>(back, back + 10),
              (std::vector<std::uint16_t>{7, 8, 1000, 2000, 0, 0, 0, 0, 0, 0xBEEF}));
    ASSERT_EQ(modbus_read_bits(master.Unit(1), 0, 16, bits), 16);
    EXPECT_EQ(std::vector<std::uint8_t>(bits, bits + 16),
              (std::vector<std::uint8_t>{1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1}));
}

class Serve : public consoletest::FolderFixture {
  protected:
    explicit Serve(bool echoes = false) : FolderFixture("morvik-serve"), line(echoes) {}

    std::string WriteMap(const std::string& text) const {
        const std::string path = folder.Path() + "/map.toml";
        std::ofstream(path) << text;
        return path;
    }

    // morvik serving map (kMap unless a test gives another) on port (A by default), at baud
    // (9600 by default; none when empty), started and listening.
    std::unique_ptr<Program> Start(std::vector<std::string> more = {},
                                   const std::string& baud = "9600", std::string port = {}) {
        if (port.empty()) {
            port = line.A();
        }
        std::vector<std::string> arguments = {"--serve", WriteMap(map), "--port", port};
        if (!baud.empty()) {
            arguments.insert(arguments.end(), {"--baud", baud});
        }
        arguments.insert(arguments.end(), more.begin(), more.end());
        auto program = std::make_unique<Program>(MORVIK_PROGRAM, With(arguments));
        EXPECT_TRUE(program->WaitForOutput("serving 2 units on " + port));
        return program;
    }

    // Ends it as Ctrl-C would: a clean end, with its summary.
    static Finished End(Program& program) {
        program.Signal(SIGINT);
        return program.Wait();
    }

    // One poll of Debian's mbpoll at 9600 baud 8N2 with a timeout of 0.5 s, numbers from 0.
    Finished Mbpoll(const std::vector<std::string>& more) const {
        std::vector<std::string> arguments = {"-m", "rtu", "-b", "9600", "-P", "none", "-s",
                                              "2",  "-1",  "-0", "-q",   "-o", "0.5"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        Program run("/usr/bin/mbpoll", With(arguments));
        return run.Wait(std::chrono::seconds(20));
    }

    testsupport::NullModem line;
    std::string map = kMap;
};

}  // namespace servetest
