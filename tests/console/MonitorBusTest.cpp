// morvik --monitor on real traffic: a libmodbus master and the libmodbus slave talk over a
// relay that copies every byte to the monitor's line, paced at the line's rate or batched as an
// adapter's latency timer does, with noise of its own between frames; every frame must be found,
// cut and paired as they sent it, and each burst the relay logged found as it logged it.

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
  public:
    MonitorBus() : FolderFixture("morvik-monitor-bus") {}
    Program::Setup Setup(std::vector<std::string> arguments) const {
        return With(std::move(arguments));
    }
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

// Each read of the monitor holds one chunk of the relay's: a reply time lies between what the
// relay's log allows. The request's last byte was read between its writing and its taking, the
// reply's first likewise, and the monitor counts from the end of the one to the start of the
// other (a character before that byte's end).
void ExpectReplyTimesWithinTheLog(const std::vector<std::string>& exchanges,
                                  const std::vector<testsupport::BusTap::Burst>& bursts,
                                  std::chrono::microseconds character) {
    using us = std::chrono::microseconds;
    using From = testsupport::BusTap::From;
    std::size_t at = 0;
    for (const auto& exchange : exchanges) {
        const std::string reply = Field(exchange, "reply_us");
        if (reply.empty()) {
            continue;
        }
        while (at + 1 < bursts.size() && (bursts[at + 1].from != From::slave ||
                                          Hex(bursts[at + 1].bytes) != Field(exchange, "reply"))) {
            ++at;
        }
        ASSERT_LT(at + 1, bursts.size()) << exchange;
        const auto& request = bursts[at];
        const auto& answer = bursts[at + 1];
        ASSERT_EQ(Hex(request.bytes), Field(exchange, "request"));
        const auto least =
            std::chrono::duration_cast<us>(answer.firstWritten - request.lastTaken) - character;
        const auto most =
            std::chrono::duration_cast<us>(answer.firstTaken - request.lastWritten) - character;
        const auto measured = us(std::atoll(reply.c_str()));
        // What a stamp may trail its read by.
        const auto slack = 1ms;
        EXPECT_GE(measured, least - slack) << exchange;
        EXPECT_LE(measured, most + slack) << exchange;
        ++at;
    }
}

// What one run of the bus left: the monitor's output and the relay's log.
struct Played {
    Finished run;
    std::vector<testsupport::BusTap::Burst> bursts;
    std::string copied;
    // The longest pause the relay made inside a burst.
    std::chrono::steady_clock::duration longestPause{};
};

// Five reads with noise after the second, a write, a broadcast, a read again, a read of a unit
// that is not there: nine exchanges.
constexpr int kExchanges = 9;
const std::string kNoise("\xFF\x00\x55\xAA", 4);

Played PlayTheBus(const MonitorBus& fixture, int baud, bool batched) {
    // 11 bits a character at 8N2.
    const auto character = std::chrono::microseconds(11'000'000 / baud);
    const recordtest::ModbusSlave slave({"--delay-ms", "20"});
    testsupport::Pty masterLine;
    testsupport::Pty monitorLine;
    testsupport::BusTap tap(masterLine, slave.Path(), monitorLine, character, batched);
    Program monitor(MORVIK_PROGRAM, fixture.Setup({"--monitor", "--port", monitorLine.path(),
                                                   "--baud", std::to_string(baud), "--json",
                                                   "--count", std::to_string(kExchanges)}));
    EXPECT_TRUE(monitor.WaitForError("listening to " + monitorLine.path()));

    modbus_t* master = modbus_new_rtu(masterLine.path().c_str(), baud, 'N', 8, 2);
    EXPECT_NE(master, nullptr);
    if (master == nullptr || modbus_connect(master) != 0) {
        ADD_FAILURE() << "no master";
        return {};
    }
    modbus_set_response_timeout(master, 0, 300'000);
    modbus_set_slave(master, 1);
    std::uint16_t registers[10];
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(modbus_read_registers(master, i, 10, registers), 10);
        if (i == 1) {
            EXPECT_TRUE(tap.WaitCopied());
            tap.Inject(kNoise, 10);
            EXPECT_TRUE(tap.WaitCopied());
        }
    }
    EXPECT_EQ(modbus_write_register(master, 5, 0x1234), 1);
    modbus_set_slave(master, 0);
    (void)modbus_write_register(master, 0x20, 0x5678);  // nothing answers; libmodbus may wait
    EXPECT_TRUE(tap.WaitCopied());
    modbus_set_slave(master, 1);
    EXPECT_EQ(modbus_read_registers(master, 0, 2, registers), 2);
    modbus_set_slave(master, 7);
    EXPECT_EQ(modbus_read_registers(master, 0, 1, registers), -1);
    modbus_close(master);
    modbus_free(master);

    Played played;
    played.run = monitor.Wait(30s);
    played.bursts = tap.Bursts();
    played.copied = tap.Copied();
    for (const auto& burst : played.bursts) {
        played.longestPause = std::max(played.longestPause, burst.longestPause);
    }
    return played;
}

TEST_P(MonitorBus, EveryFrameIsFoundCutAndPairedAsMasterAndSlaveSentIt) {
    const auto [baud, batched] = GetParam();
    const auto character = std::chrono::microseconds(11'000'000 / baud);
    // A pause this long inside a frame lets the monitor end it: the line it saw had one. A
    // machine that held the relay up so is not the monitor's fault; the bus is played again.
    const auto heldUp = 20ms;
    Played played;
    for (int attempt = 0; attempt < 5; ++attempt) {
        played = PlayTheBus(*this, baud, batched);
        if (played.longestPause < heldUp) {
            break;
        }
        std::printf("the relay was held up for %lld us inside a burst; once more\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::microseconds>(played.longestPause)
                            .count()));
    }
    ASSERT_LT(played.longestPause, heldUp) << "the relay was held up in every attempt";
    const Finished& run = played.run;
    const auto& bursts = played.bursts;
    EXPECT_EQ(run.status, 1) << run.err;  // unit 7 did not answer

    // Every byte the relay copied is in a frame, in order: nothing lost. Each burst it logged is
    // one frame, in the same order: the master's requests, the slave's replies, its own noise.
    const auto frames = LinesWith(run.out, "{\"type\":\"frame\"");
    std::string shown;
    for (const auto& frame : frames) {
        EXPECT_NE(Field(frame, "role"), "unpaired") << frame;
        shown += (shown.empty() ? "" : " ") + Field(frame, "bytes");
    }
    EXPECT_EQ(shown, Hex(played.copied));
    using From = testsupport::BusTap::From;
    std::size_t at = 0;
    for (const auto& burst : bursts) {
        ASSERT_LT(at, frames.size()) << run.out;
        std::string role = Field(frames[at], "role");
        std::string bytes = Field(frames[at], "bytes");
        switch (burst.from) {
            case From::master:
                EXPECT_EQ(role, burst.bytes[0] == 0 ? "broadcast" : "request") << frames[at];
                break;
            case From::slave:
                EXPECT_EQ(role, "reply") << frames[at];
                break;
            case From::tap:
                // A gap inside noise (a batch that ends in it) makes two blocks of it.
                while (bytes.size() < Hex(burst.bytes).size() && at + 1 < frames.size() &&
                       Field(frames[at + 1], "role") == "noise") {
                    bytes += " " + Field(frames[++at], "bytes");
                }
                EXPECT_EQ(role, "noise") << frames[at];
                EXPECT_EQ(burst.bytes, kNoise);
                break;
        }
        EXPECT_EQ(bytes, Hex(burst.bytes)) << run.out;
        EXPECT_EQ(Field(frames[at], "crc"), burst.from == From::tap ? "" : "true") << frames[at];
        ++at;
    }
    EXPECT_EQ(at, frames.size()) << run.out;
    EXPECT_EQ(bursts.size(), 17u);
    EXPECT_EQ(LinesWith(run.out, "\"role\":\"broadcast\"").size(), 1u);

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
    EXPECT_EQ(Field(exchanges[6], "unit"), "0");
    EXPECT_EQ(Field(exchanges[6], "verdict"), "broadcast");
    EXPECT_EQ(Field(exchanges[7], "verdict"), "CRC ok");
    EXPECT_EQ(Field(exchanges[8], "unit"), "7");
    EXPECT_EQ(Field(exchanges[8], "verdict"), "no reply");

    // Byte by byte the gaps are seen.
    if (!batched) {
        ExpectReplyTimesWithinTheLog(exchanges, bursts, character);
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
