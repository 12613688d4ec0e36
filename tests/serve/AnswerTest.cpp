// A unit's answers in the protocol's order of checks (function, then the request's own values,
// then the map's addresses), each function's reply bytes, writes that change the map, and
// requests cut out of what is read by their structure and CRC.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Answer.h"
#include "FrameCutter.h"
#include "modbus/ModbusBytes.h"
#include "plan/ReadMap.h"

namespace {

using modbustest::Bytes;
using modbustest::Frame;
using modbustest::Hex;

// Coils 0-15, inputs 0-2, holding 0-9 (7, 8, then 0), input 0-1 (100, 200); unit 2 holds only
// holding registers.
plan::Map TwoUnits() {
    auto reading = plan::ReadMap(R"([[unit]]
address = 1
coils = [{ address = 0, count = 16 }]
discrete-inputs = [{ address = 0, values = [1, 0, 1] }]
holding = [{ address = 0, count = 10, values = [7, 8] }]
input = [{ address = 0, values = [100, 200] }]

[[unit]]
address = 2
holding = [{ address = 0, count = 2 }]
)",
                                 "map.toml");
    return std::get<plan::Map>(reading);
}

std::string Zeros(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += " 00";
    }
    return text;
}

struct AnswerCase {
    const char* what;
    std::size_t unit;
    Bytes request;
    Bytes reply;
};

TEST(Answer, EachFunctionInTheOrderOfChecks) {
    const std::vector<AnswerCase> cases = {
        {"read holding", 0, Frame("01 03 00 00 00 03"), Frame("01 03 06 00 07 00 08 00 00")},
        {"read input", 0, Frame("01 04 00 01 00 01"), Frame("01 04 02 00 C8")},
        {"read inputs", 0, Frame("01 02 00 00 00 03"), Frame("01 02 01 05")},
        {"read coils", 0, Frame("01 01 00 00 00 10"), Frame("01 01 02 00 00")},
        {"write coil", 0, Frame("01 05 00 03 FF 00"), Frame("01 05 00 03 FF 00")},
        {"write register", 0, Frame("01 06 00 09 12 34"), Frame("01 06 00 09 12 34")},
        {"write coils", 0, Frame("01 0F 00 00 00 0A 02 CD 01"), Frame("01 0F 00 00 00 0A")},
        {"write registers", 0, Frame("01 10 00 01 00 02 04 00 0A 01 02"),
         Frame("01 10 00 01 00 02")},
        // 01: a function of no table, or of a table the unit's map leaves out.
        {"function 07", 0, Frame("01 07"), Frame("01 87 01")},
        {"function 2B", 0, Frame("01 2B 0E 01 00"), Frame("01 AB 01")},
        {"coils of a unit with none", 1, Frame("02 01 00 00 00 01"), Frame("02 81 01")},
        // 03 before 02: the request's own values first, even outside the map.
        {"no registers", 0, Frame("01 03 00 00 00 00"), Frame("01 83 03")},
        {"126 registers", 0, Frame("01 03 FF 00 00 7E"), Frame("01 83 03")},
        {"2001 coils", 0, Frame("01 01 00 00 07 D1"), Frame("01 81 03")},
        {"a coil's value 1234", 0, Frame("01 05 00 00 12 34"), Frame("01 85 03")},
        {"a byte count of another quantity", 0, Frame("01 10 00 00 00 02 02 00 01"),
         Frame("01 90 03")},
        {"coils' byte count", 0, Frame("01 0F 00 00 00 09 01 FF"), Frame("01 8F 03")},
        {"124 registers written", 0, Frame("01 10 00 00 00 7C F8" + Zeros(248)), Frame("01 90 03")},
        // 02: an address the map does not give, anywhere in the range.
        {"past the holding", 0, Frame("01 03 00 08 00 03"), Frame("01 83 02")},
        {"a coil past the map", 0, Frame("01 05 00 10 FF 00"), Frame("01 85 02")},
        {"past the last address", 0, Frame("01 03 FF FF 00 02"), Frame("01 83 02")},
        {"write past the map", 0, Frame("01 10 00 09 00 02 04 00 01 00 02"), Frame("01 90 02")},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.what);
        plan::Map map = TwoUnits();
        const serve::Answer answer = serve::Respond(map.units[c.unit], c.request);
        EXPECT_EQ(answer.reply, c.reply);
        EXPECT_EQ(answer.exception, c.reply[1] >= 0x80);
        if (answer.exception) {
            EXPECT_EQ(answer.code, c.reply[2]);
        }
    }
}

TEST(Answer, WritesChangeTheMapAndReadBack) {
    plan::Map map = TwoUnits();
    plan::MapUnit& unit = map.units[0];
    serve::Respond(unit, Frame("01 10 00 02 00 02 04 00 0A 01 02"));
    serve::Respond(unit, Frame("01 05 00 0F FF 00"));
    serve::Respond(unit, Frame("01 0F 00 00 00 03 01 05"));
    EXPECT_EQ(serve::Respond(unit, Frame("01 03 00 01 00 03")).values,
              (std::vector<std::uint16_t>{8, 10, 0x0102}));
    EXPECT_EQ(serve::Respond(unit, Frame("01 01 00 00 00 10")).reply, Frame("01 01 02 05 80"));
    // A refused write changes nothing.
    serve::Respond(unit, Frame("01 10 00 09 00 02 04 00 01 00 02"));
    EXPECT_EQ(serve::Respond(unit, Frame("01 03 00 09 00 01")).values,
              (std::vector<std::uint16_t>{0}));
}

using Cut = serve::FrameCutter::Cut;
using Clock = serve::FrameCutter::Clock;

TEST(FrameCutter, FramesByTheirStructureAndBadOnesAtTheSilence) {
    const auto quiet = std::chrono::milliseconds(4);
    const Clock::time_point t0{};
    serve::FrameCutter cutter(quiet);
    std::vector<Cut> cuts;
    // Two requests in one read, the second in two pieces.
    const Bytes first = Frame("01 03 00 00 00 02");
    const Bytes second = Frame("01 10 00 00 00 01 02 00 07");
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.begin() + 4);
    cutter.Add(both, t0, cuts);
    ASSERT_EQ(cuts.size(), 1U);
    EXPECT_TRUE(cuts[0].good);
    EXPECT_EQ(cuts[0].bytes, first);
    EXPECT_EQ(cutter.QuietAt(), t0 + quiet);
    cutter.Add(std::span(second).subspan(4), t0 + std::chrono::milliseconds(1), cuts);
    ASSERT_EQ(cuts.size(), 2U);
    EXPECT_EQ(cuts[1].bytes, second);
    EXPECT_EQ(cuts[1].end, t0 + std::chrono::milliseconds(1));
    EXPECT_FALSE(cutter.Waiting());

    // A bad CRC, and what follows it before the silence, dropped as one at the silence.
    cuts.clear();
    Bytes bad = first;
    bad.back() ^= 1;
    cutter.Add(bad, t0, cuts);
    cutter.Add(first, t0 + std::chrono::milliseconds(1), cuts);
    EXPECT_TRUE(cuts.empty());
    cutter.Quiet(t0 + std::chrono::milliseconds(4), cuts);
    EXPECT_TRUE(cuts.empty());  // not yet 4 ms after the last byte
    cutter.Quiet(t0 + std::chrono::milliseconds(5), cuts);
    ASSERT_EQ(cuts.size(), 1U);
    EXPECT_FALSE(cuts[0].good);
    EXPECT_EQ(cuts[0].bytes.size(), 16U);

    // A function whose length is not fixed: taken at the silence with its CRC good, or a
    // silence noticed only when the next bytes come.
    cuts.clear();
    const Bytes other = Frame("01 2B 0E 01 00");
    cutter.Add(other, t0, cuts);
    EXPECT_TRUE(cuts.empty());
    cutter.Add(first, t0 + std::chrono::milliseconds(10), cuts);
    ASSERT_EQ(cuts.size(), 2U);
    EXPECT_TRUE(cuts[0].good);
    EXPECT_EQ(cuts[0].bytes, other);
    EXPECT_EQ(cuts[1].bytes, first);
}

}  // namespace
