// A slave's map written back as TOML and read again: the same map (but for the lines its
// tables start at), the values a run wrote in place of the given ones, fields decoded from
// their registers, and strings TOML cannot hold as they are.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Placeless.h"
#include "plan/ReadMap.h"
#include "plan/TomlText.h"
#include "plan/WriteMap.h"

namespace {

using plan::MapTable;
using Cells = std::map<std::uint16_t, std::uint16_t>;

// Every line setting, every table, a field of each width, an empty unit, a fault of each kind
// and each way of meeting a request.
constexpr const char* kEverything = R"(name = "meter \"A\""
port = "/dev/ttyUSB0"
baud = 19200
parity = "even"
data-bits = 7
stop-bits = 1
flow = "xonxoff"
dtr = false
break = 25
rs485 = true
rs485-rts-on-send = false
rs485-rts-after-send = true
rs485-delay-before = 3
rs485-delay-after = 4
rs485-rx-during-tx = true

[[unit]]
address = 1
coils = [{ address = 0, values = [true, 0, 1] }, { address = 3, count = 5 }]
discrete-inputs = [{ address = 10, count = 2, values = [1] }]
holding = [{ address = 0, count = 4, values = [7, 8] },
           { name = "voltage", address = 100, type = "u16", scale = 0.1, value = 12.3 },
           { name = "energy", address = 102, type = "f32", order = "CDAB", value = -2.5 },
           { name = "count", address = 110, type = "u64", order = "DCBA", value = 123456789012 },
           { name = "temperature", address = 120, type = "i16", scale = 0.01, value = -7.25 }]
input = [{ address = 5, values = [65535] },
         { name = "flow", address = 6, type = "f64", value = 0.1 }]

[[unit]]
address = 247

[[fault]]
unit = 1
function = 3
address = 100
count = 2
every = 3
exception = 4

[[fault]]
chance = 0.25
seed = 7
crc-bad = true

[[fault]]
silent = true

[[fault]]
delay = 150

[[fault]]
wrong-unit = true

[[fault]]
short = 0

[[fault]]
extra = 2

[[fault]]
split = 30
)";

plan::Map Read(const std::string& text) {
    plan::MapReading reading = plan::ReadMap(text, "saved.toml");
    if (const auto* fault = std::get_if<plan::PlanFault>(&reading)) {
        ADD_FAILURE() << fault->Text() << "\n" << text;
        return {};
    }
    return std::get<plan::Map>(std::move(reading));
}

TEST(WriteMap, AMapWrittenReadsBackAsTheSameMap) {
    const plan::Map map = Read(kEverything);
    ASSERT_EQ(map.faults.size(), 8U);
    const std::string written = plan::WriteMap(map);
    const plan::Map back = Read(written);
    EXPECT_EQ(plantest::Placeless(back), plantest::Placeless(map)) << written;
    EXPECT_EQ(plan::WriteMap(back), written);
}

TEST(WriteMap, TheRunsWritesStandInTheTablesAndTheFields) {
    plan::Map map = Read(kEverything);
    plan::MapUnit& unit = map.units[0];
    unit.Table(MapTable::coils)[7] = 1;
    unit.Table(MapTable::holding)[3] = 4242;
    unit.Table(MapTable::holding)[100] = 150;     // voltage 15.0
    unit.Table(MapTable::holding)[102] = 0x0000;  // energy 1.5: C020 0000 became 3FC0 0000,
    unit.Table(MapTable::holding)[103] = 0x3FC0;  // its words swapped
    unit.Table(MapTable::holding)[120] = 0xFFFF;  // temperature -0.01
    const std::string written = plan::WriteMap(map);
    const plan::Map back = Read(written);
    ASSERT_EQ(back.units.size(), 2U);
    EXPECT_EQ(back.units[0].tables, unit.tables) << written;
    ASSERT_EQ(back.units[0].fields.size(), 5U);
    EXPECT_DOUBLE_EQ(back.units[0].fields[0].value, 15.0);
    EXPECT_DOUBLE_EQ(back.units[0].fields[1].value, 1.5);
    EXPECT_DOUBLE_EQ(back.units[0].fields[2].value, 123456789012.0);  // untouched
    EXPECT_DOUBLE_EQ(back.units[0].fields[3].value, -0.01);
    EXPECT_DOUBLE_EQ(back.units[0].fields[4].value, 0.1);
    // The two ranges of coils, one run of addresses, as one.
    EXPECT_NE(written.find("{ address = 0, count = 8, values = [1, 0, 1, 0, 0, 0, 0, 1] }"),
              std::string::npos)
        << written;
}

// A float's NaN that its type would not encode the same way again: the registers stay as they
// are, as a range, and the field is named in a comment.
TEST(WriteMap, AFieldThatHoldsNoValueOfItsTypeKeepsItsRegisters) {
    plan::Map map = Read(kEverything);
    plan::MapUnit& unit = map.units[0];
    unit.Table(MapTable::holding)[102] = 0x0001;
    unit.Table(MapTable::holding)[103] = 0x7FC0;
    const std::string written = plan::WriteMap(map);
    EXPECT_NE(written.find("# field energy (f32 at 102) holds no value of its type"),
              std::string::npos)
        << written;
    const plan::Map back = Read(written);
    ASSERT_EQ(back.units.size(), 2U);
    EXPECT_EQ(back.units[0].tables, unit.tables);
    EXPECT_EQ(back.units[0].fields.size(), 4U);
}

TEST(TomlText, StringsAndNumbersReadBackAsTheyWere) {
    struct Case {
        std::string given;
        std::string read;  // what TOML holds of it
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"quote \" and \\ backslash", "quote \" and \\ backslash"},
        {"tab\tnew\nline\x7F", "tab\tnew\nline\x7F"},
        {"UTF-8 \xC3\xA9 \xE2\x82\xAC", "UTF-8 \xC3\xA9 \xE2\x82\xAC"},
        {"not UTF-8 \xFF\xC3", "not UTF-8 \xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        const plan::Map map =
            Read("name = " + plan::TomlString(c.given) + "\n[[unit]]\naddress = 1\n");
        EXPECT_EQ(map.name, c.read);
    }
    for (const double value : {12.3, -7.25, 0.1, 1e20, 1e-7, 7.0, 123456789012.0}) {
        const std::string text = plan::TomlNumber(value);
        const plan::Map map = Read(
            "[[unit]]\naddress = 1\nholding = [{ name = \"x\", address = 0, type = \"f64\", "
            "value = " +
            text + " }]\n");
        ASSERT_EQ(map.units.size(), 1U);
        ASSERT_EQ(map.units[0].fields.size(), 1U) << text;
        EXPECT_EQ(map.units[0].fields[0].value, value) << text;
    }
}

}  // namespace
