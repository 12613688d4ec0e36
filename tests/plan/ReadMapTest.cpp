// A slave's map read into the value it stands for (ranges, fields in their types and orders,
// the line), and each kind of fault in a map refused with its line, column and reason.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plan/ReadMap.h"

namespace {

using plan::MapTable;
using Cells = std::map<std::uint16_t, std::uint16_t>;

// Feeds TOML text to the map reader and checks the variant it returns, which holds either a
// finished map or a fault with its place and reason. One literal document covers the good path,
// and its tables are compared whole, so an extra or missing address fails as well as a wrong
// value. Refusals run as lists of cases through ExpectRefused, shared by the tests of units and of
// faults. The last test leaves TOML aside and checks that the short form of a fault, such as
// delay=200, survives being parsed and printed again.
constexpr const char* kMeter = R"(name = "meter"
port = "COM2"
baud = 19200
parity = "even"

[[unit]]
address = 1
coils = [{ address = 0, values = [true, 0, 1] }]
discrete-inputs = [{ address = 10, count = 2 }]
holding = [{ address = 0, count = 4, values = [7, 8] },
           { name = "voltage", address = 100, type = "u16", scale = 0.1, value = 12.3 },
           { name = "energy", address = 102, type = "f32", order = "CDAB", value = -2.5 }]
input = [{ address = 5, values = [65535] }]

[[unit]]
address = 247
)";

TEST(ReadMap, EachTableAndFieldIntoItsCells) {
    const plan::MapReading reading = plan::ReadMap(kMeter, "meter.toml");
    // ASSERT ends the test here, since std::get on the wrong alternative would throw further down.
    // The streamed text is evaluated only when the check fails, so it may ask for the fault.
    ASSERT_TRUE(std::holds_alternative<plan::Map>(reading))
        << std::get<plan::PlanFault>(reading).Text();
    const plan::Map& map = std::get<plan::Map>(reading);
    EXPECT_EQ(map.name, "meter");
    EXPECT_EQ(map.line.port, "COM2");
    EXPECT_EQ(map.line.baud, 19200);
    EXPECT_EQ(map.line.parity, line::TParity::pEven);
    ASSERT_EQ(map.units.size(), 2U);
    const plan::MapUnit& unit = map.units[0];
    EXPECT_EQ(unit.address, 1);
    // The line of the [[unit]] header, not of its address key: four settings and a blank line come
    // before it. Adding a line to the top of the text moves this number.
    EXPECT_EQ(unit.line, 6U);
    EXPECT_EQ(unit.Table(MapTable::coils), (Cells{{0, 1}, {1, 0}, {2, 1}}));
    // A count without values still makes cells: count 2 from 10 gives 10 and 11, both 0. In
    // holding, count 4 with two values leaves 2 and 3 at 0 in the same way, and voltage is stored
    // unscaled, 12.3 / 0.1 = 123.
    EXPECT_EQ(unit.Table(MapTable::discreteInputs), (Cells{{10, 0}, {11, 0}}));
    // -2.5 as f32 is C020 0000, its words swapped.
    EXPECT_EQ(unit.Table(MapTable::holding),
              (Cells{{0, 7}, {1, 8}, {2, 0}, {3, 0}, {100, 123}, {102, 0x0000}, {103, 0xC020}}));
    EXPECT_EQ(unit.Table(MapTable::input), (Cells{{5, 65535}}));
    // Only the two named entries of holding become fields; the plain range leaves nothing but
    // cells. A field has its registers in the table as well.
    ASSERT_EQ(unit.fields.size(), 2U);
    EXPECT_EQ(unit.fields[0].name, "voltage");
    EXPECT_DOUBLE_EQ(unit.fields[0].value, 12.3);
    EXPECT_EQ(unit.fields[1].order, modbus::WordOrder::CDAB);
    EXPECT_EQ(map.units[1].address, 247);
    // An address alone makes a valid unit, and its tables can still be asked for.
    EXPECT_TRUE(map.units[1].Table(MapTable::holding).empty());
    // Without a name the file's.
    const auto unnamed = plan::ReadMap("[[unit]]\naddress = 3\n", "dir/bench.toml");
    EXPECT_EQ(std::get<plan::Map>(unnamed).name, "bench.toml");
}

// Line and column count from 1. In "holding = [{ count = 2 }]" the opening brace is the 12th
// character, so a fault of that whole table has column 12.
struct FaultCase {
    std::string map;
    std::uint32_t line;
    std::uint32_t column;
    const char* reason;
};

#define UNIT "[[unit]]\naddress = 1\n"

// Each map refused at its place for its reason ("": any reason).
void ExpectRefused(const std::vector<FaultCase>& cases) {
    for (const FaultCase& c : cases) {
        // The cases share the checks below, so a failure shows which one it was only through this
        // trace.
        SCOPED_TRACE(c.map);
        const plan::MapReading reading = plan::ReadMap(c.map, "faults.toml");
        const auto* fault = std::get_if<plan::PlanFault>(&reading);
        // On failure this returns from the helper, which keeps a null fault from being read but
        // also leaves the remaining cases unrun.
        ASSERT_NE(fault, nullptr);
        EXPECT_EQ(fault->file, "faults.toml");
        EXPECT_EQ(fault->line, c.line);
        EXPECT_EQ(fault->column, c.column);
        if (*c.reason != '\0') {
            EXPECT_EQ(fault->reason, c.reason);
        } else {
            EXPECT_FALSE(fault->reason.empty());
        }
    }
}

TEST(ReadMap, EachFaultWithItsPlaceAndReason) {
    // A misspelt key is marked at the key, a bad value at the value, and an overlap or a missing
    // key at the start of its table. Count 4 from 0 reaches 3, so a range at 3 collides there; a
    // u32 at 1 takes 1 and 2 and meets the range 0 to 1 at 1. With scale 0.1 the value 7000 needs
    // a raw 70000, above the 65535 of u16.
    const std::vector<FaultCase> cases = {
        {"name = \n" UNIT, 1, 8, ""},
        {"bod = 9600\n" UNIT, 1, 1, "unknown key 'bod'"},
        {UNIT "holdng = []\n", 3, 1, "unknown key 'holdng' in unit 1"},
        {UNIT "holding = [{ address = 0, cuont = 1 }]\n", 3, 27,
         "unknown key 'cuont' in a range of holding"},
        {UNIT "holding = [{ name = \"v\", address = 0, scael = 2 }]\n", 3, 39,
         "unknown key 'scael' in field \"v\""},
        {"name = \"x\"\n", 1, 1, "no [[unit]]: a map needs one unit or more"},
        {"[unit]\naddress = 1\n", 1, 1, "unit is written [[unit]], a table for each unit"},
        {"[[unit]]\n", 1, 1, "a unit needs an address (1 to 247)"},
        {"[[unit]]\naddress = 0\n", 2, 11, ""},
        {"[[unit]]\naddress = 248\n", 2, 11, ""},
        {UNIT UNIT, 4, 11, "a second unit 1, as the one at line 1"},
        {UNIT "holding = [{ count = 2 }]\n", 3, 12, "a range of holding needs an address"},
        {UNIT "holding = [{ address = 3 }]\n", 3, 12, "a range of holding needs a count or values"},
        {UNIT "holding = [7]\n", 3, 12,
         "each of holding takes a table ({ address, count, values } or { name, address, type, "
         "... }), not 7"},
        {UNIT "holding = [{ address = 0, count = 1, values = [1, 2] }]\n", 3, 47,
         "values lists 2, more than the count of 1"},
        {UNIT "holding = [{ address = 65535, count = 2 }]\n", 3, 12,
         "holding from 65535 for 2 runs past address 65535"},
        {UNIT "coils = [{ address = 0, values = [2] }]\n", 3, 35, ""},
        {UNIT "holding = [{ address = 0, count = 4 },\n  { address = 3, count = 1 }]\n", 4, 3,
         "holding 3 of unit 1 is given twice, first at line 3"},
        {UNIT "holding = [{ address = 0, count = 2 },\n  { name = \"v\", address = 1, type = "
              "\"u32\" }]\n",
         4, 3, "holding 1 of unit 1 is given twice, first at line 3"},
        {UNIT "coils = [{ name = \"v\", address = 1 }]\n", 3, 10,
         "field \"v\" is for registers (holding or input), not coils"},
        {UNIT "holding = [{ name = \"v\", address = 1, value = 70000 }]\n", 3, 47,
         "field \"v\": 70000 does not fit u16"},
        {UNIT "holding = [{ name = \"v\", address = 1, scale = 0.1, value = 7000 }]\n", 3, 60,
         "field \"v\": 7000 does not fit u16 at its scale"},
        {UNIT "holding = [{ name = \"v\", address = 1, type = \"u128\" }]\n", 3, 46,
         "type takes u16, i16, u32, i32, f32, u64, i64 or f64, not \"u128\""},
        {UNIT "holding = [{ name = \"v\", address = 1 }, { name = \"v\", address = 2 }]\n", 3, 50,
         "a second field named \"v\" in unit 1"},
    };
    ExpectRefused(cases);
}

TEST(ReadMap, FaultsWithWhatTheyMeetAndHowOften) {
    const auto reading = plan::ReadMap(R"([[unit]]
address = 1

[[fault]]
unit = 1
function = 3
address = 100
count = 10
exception = 4

[[fault]]
chance = 0.25
seed = 7
split = 20

[[fault]]
every = 3
silent = true
)",
                                       "faults.toml");
    ASSERT_TRUE(std::holds_alternative<plan::Map>(reading))
        << std::get<plan::PlanFault>(reading).Text();
    const auto& faults = std::get<plan::Map>(reading).faults;
    ASSERT_EQ(faults.size(), 3U);
    // The key that names the action gives both the kind and its number: exception = 4 becomes
    // {exception, 4}.
    EXPECT_EQ(faults[0].fault, (plan::Fault{plan::FaultKind::exception, 4}));
    EXPECT_EQ(faults[0].unit, 1);
    EXPECT_EQ(faults[0].function, 3);
    EXPECT_EQ(faults[0].address, 100);
    EXPECT_EQ(faults[0].count, 10U);
    EXPECT_EQ(faults[0].line, 4U);
    EXPECT_EQ(faults[1].fault, (plan::Fault{plan::FaultKind::split, 20}));
    // 0.25 has an exact binary form, so plain equality holds.
    EXPECT_EQ(faults[1].chance, 0.25);
    EXPECT_EQ(faults[1].seed, 7U);
    // A condition left out stays unset instead of becoming 0.
    EXPECT_EQ(faults[1].unit, std::nullopt);
    // The text says silent = true, but a kind without a number stores 0 for it.
    EXPECT_EQ(faults[2].fault, (plan::Fault{plan::FaultKind::silent, 0}));
    EXPECT_EQ(faults[2].every, 3);

    const std::vector<FaultCase> cases = {
        {UNIT "[[fault]]\nunit = 1\n", 3, 1,
         "a fault needs one of delay, silent, crc-bad, wrong-unit, exception, short, extra or "
         "split"},
        {UNIT "[[fault]]\nsilent = true\ndelay = 5\n", 5, 9,
         "a fault does one thing: delay after silent"},
        {UNIT "[[fault]]\nsilent = false\n", 4, 10, "silent is written silent = true"},
        {UNIT "[[fault]]\ndelay = 0\n", 4, 9, ""},
        {UNIT "[[fault]]\nsilent = true\nchance = 1.5\n", 5, 10,
         "chance takes 0.0 to 1.0, not 1.5"},
        {UNIT "[[fault]]\nsilent = true\nchance = 0.5\nevery = 2\n", 5, 10,
         "chance cannot go with every: each says how often"},
        {UNIT "[[fault]]\nsilent = true\nseed = 2\n", 5, 8, "seed is for chance"},
        {UNIT "[[fault]]\nsilent = true\ncount = 2\n", 5, 9,
         "count is of the addresses from address: give address"},
        {UNIT "[[fault]]\nsilent = true\nevry = 2\n", 5, 1, "unknown key 'evry' in a fault"},
        {UNIT "[fault]\nsilent = true\n", 3, 1,
         "fault is written [[fault]], a table for each fault"},
    };
    ExpectRefused(cases);
}

TEST(ReadMap, AFileThatCannotBeRead) {
    const plan::MapReading reading = plan::ReadMapFile("/nonexistent/map.toml");
    const auto& fault = std::get<plan::PlanFault>(reading);
    // The file itself is at fault, so the text has no line or column, only the path and the
    // system's wording.
    EXPECT_EQ(fault.Text(), "/nonexistent/map.toml: No such file or directory");
}

}  // namespace

namespace {

// --fault's kinds read both ways, and each refusal with its reason.
TEST(FaultNamed, EachKindAndItsRange) {
    // short=0, extra=255 and split=10000 include values at the ends of what is accepted, and each
    // text must come back from FaultText unchanged.
    for (const char* text : {"delay=200", "silent", "crc-bad", "wrong-unit", "exception=4",
                             "short=0", "extra=255", "split=10000"}) {
        const auto fault = plan::FaultNamed(text);
        ASSERT_TRUE(std::holds_alternative<plan::Fault>(fault)) << std::get<std::string>(fault);
        EXPECT_EQ(plan::FaultText(std::get<plan::Fault>(fault)), text);
    }
    EXPECT_EQ(std::get<plan::Fault>(plan::FaultNamed("exception=4")),
              (plan::Fault{plan::FaultKind::exception, 4}));
    // A missing number, one just out of range, and one with letters after it get the same form of
    // reason, which quotes the whole argument and not only the number.
    const std::vector<std::pair<const char*, const char*>> refused = {
        {"delay", "delay takes =N, N from 1 to 60000, not 'delay'"},
        {"delay=0", "delay takes =N, N from 1 to 60000, not 'delay=0'"},
        {"exception=256", "exception takes =N, N from 1 to 255, not 'exception=256'"},
        {"split=5ms", "split takes =N, N from 1 to 10000, not 'split=5ms'"},
        {"silent=1", "silent takes no value"},
        {"slow",
         "the faults are delay=MS, silent, crc-bad, wrong-unit, exception=N, short=K, "
         "extra=K and split=MS, not 'slow'"},
    };
    for (const auto& [text, reason] : refused) {
        EXPECT_EQ(std::get<std::string>(plan::FaultNamed(text)), reason);
    }
}

}  // namespace
