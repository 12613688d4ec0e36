// morvik --monitor on real traffic: a libmodbus master and the libmodbus slave talk over a
// relay that copies every byte to the monitor's line, paced at the line's rate or batched as an
// adapter's latency timer does; every frame must be found, cut and paired as they sent it.

#include <modbus/modbus.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "FolderFixture.h"
#include "record/ModbusSlave.h"
#include "support/BusTap.h"
#include "support/Pty.h"
#include "support/TextFile.h"

using namespace std::chrono_literals;

namespace {

using consoletest::Finished;
using consoletest::Program;
using testsupport::LinesWith;

struct BusCase {
    int baud;
    bool batched;
};

void PrintTo(const BusCase& c, std::ostream* os) {
    *os << c.baud << (c.batched ? " batched" : " byte by byte");
}

class MonitorBus : public consoletest::FolderFixture, public testing::WithParamInterface<BusCase> {
  protected:
    MonitorBus() : FolderFixture("morvik-monitor-bus") {}
};

// The value of "name" in a JSON line, as it stands there.
std::string Field(const std::string& json, const std::string& name) {
    const auto key = json.find("\"" + name + "\":");
    if (key == std::string::npos) {
        return "";
    }
    const auto at = key + name.size() + 3;
    if (json[at] == '"') {
        return json.substr(at + 1, json.find('"', at + 1) - at - 1);
    }
    if (json[at] == '[') {
        return json.substr(at, json.find(']', at) - at + 1);
    }
    return json.substr(at, json.find_first_of(",}", at) - at);
}

std::string Hex(const std::string& bytes) {
    std::string text;
    char digits[4];
    for (const char byte : bytes) {
        (void)std::snprintf(digits, sizeof digits, "%s%02X", text.empty() ? "" : " ",
                            static_cast<unsigned char>(byte));
        text += digits;
    }
    return text;
}

TEST_P(MonitorBus, EveryFrameIsFoundCutAndPairedAsMasterAndSlaveSentIt) {
    const auto [baud, batched] = GetParam();
    // 11 bits a character at 8N2.
    const auto character = std::chrono::microseconds(11'000'000 / baud);
    const recordtest::ModbusSlave slave({"--delay-ms", "20"});
    testsupport::Pty masterLine;
    testsupport::Pty monitorLine;
    testsupport::BusTap tap(masterLine, slave.Path(), monitorLine, character, batched);

    // Five reads, a write, a read again, a read of a unit that is not there: eight exchanges.
    constexpr int kExchanges = 8;
    Program monitor(MORVIK_PROGRAM,
                    With({"--monitor", "--port", monitorLine.path(), "--baud", std::to_string(baud),
                          "--json", "--count", std::to_string(kExchanges)}));
    ASSERT_TRUE(monitor.WaitForError("listening to " + monitorLine.path()));

    modbus_t* master = modbus_new_rtu(masterLine.path().c_str(), baud, 'N', 8, 2);
    ASSERT_NE(master, nullptr);
    ASSERT_EQ(modbus_connect(master), 0);
    modbus_set_response_timeout(master, 0, 300'000);
    modbus_set_slave(master, 1);
    std::uint16_t registers[10];
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(modbus_read_registers(master, i, 10, registers), 10);
    }
    EXPECT_EQ(modbus_write_register(master, 5, 0x1234), 1);
    EXPECT_EQ(modbus_read_registers(master, 0, 2, registers), 2);
    modbus_set_slave(master, 7);
    EXPECT_EQ(modbus_read_registers(master, 0, 1, registers), -1);
    modbus_close(master);
    modbus_free(master);

    const Finished run = monitor.Wait(30s);
    EXPECT_EQ(run.status, 1) << run.err;  // unit 7 did not answer

    // Every byte the relay copied is in a frame, in order: nothing lost, nothing noise.
    const auto frames = LinesWith(run.out, "{\"type\":\"frame\"");
    std::string shown;
    for (const auto& frame : frames) {
        EXPECT_EQ(Field(frame, "crc"), "true") << frame;
        EXPECT_NE(Field(frame, "role"), "noise");
        EXPECT_NE(Field(frame, "role"), "unpaired");
        shown += (shown.empty() ? "" : " ") + Field(frame, "bytes");
    }
    EXPECT_EQ(shown, Hex(tap.Copied()));
    EXPECT_EQ(frames.size(), 15u);

    const auto exchanges = LinesWith(run.out, "{\"type\":\"exchange\"");
    ASSERT_EQ(exchanges.size(), static_cast<std::size_t>(kExchanges)) << run.out;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Field(exchanges[i], "verdict"), "CRC ok");
        std::string values = "[";
        for (int n = 0; n < 10; ++n) {
            values += (n == 0 ? "" : ",") + std::to_string(0x0100 + i + n);
        }
        EXPECT_EQ(Field(exchanges[i], "values"), values + "]");
    }
    EXPECT_EQ(Field(exchanges[5], "function"), "6");
    EXPECT_EQ(Field(exchanges[5], "verdict"), "CRC ok");
    EXPECT_EQ(Field(exchanges[6], "verdict"), "CRC ok");
    EXPECT_EQ(Field(exchanges[7], "unit"), "7");
    EXPECT_EQ(Field(exchanges[7], "verdict"), "no reply");

    // Byte by byte the gaps are seen: each reply time is a silence the relay made before a
    // reply, within a few characters and the scheduler's delays.
    if (!batched) {
        const auto silences = tap.Silences();
        for (const auto& exchange : exchanges) {
            const std::string reply = Field(exchange, "reply_us");
            if (reply.empty()) {
                continue;
            }
            const auto us = std::chrono::microseconds(std::atoll(reply.c_str()));
            bool matched = false;
            for (const auto silence : silences) {
                matched = matched || (us > silence - 5ms && us < silence + 5ms);
            }
            EXPECT_TRUE(matched) << "no silence of the relay near " << us.count() << " us";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, MonitorBus,
                         testing::Values(BusCase{9600, false}, BusCase{9600, true},
                                         BusCase{19200, false}, BusCase{19200, true},
                                         BusCase{115200, false}, BusCase{115200, true}),
                         [](const testing::TestParamInfo<BusCase>& info) {
                             return std::to_string(info.param.baud) +
                                    (info.param.batched ? "Batched" : "ByteByByte");
                         });

}  // namespace
