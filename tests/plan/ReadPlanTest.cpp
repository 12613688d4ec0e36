// A plan that uses every request kind and every check, read into the value it stands for; the
// defaults of what it leaves out; and a plan read from its file.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "plan/ReadPlan.h"

namespace {

using modbus::FieldType;
using modbus::Function;
using modbus::WordOrder;

// Reads one long plan and compares it with the same plan built by hand in Expected(), where
// StepOf, Modbus and Frame make the steps. Text and value must change together, since each step
// also carries the line of its [[step]] header. PlanFile writes that same text to a temporary
// folder and expects the same value from the file reader, then tries files that must be refused.
// Two smaller plans cover what is left out and how strings are written.
constexpr const char* kStation = R"(name = "pump station"
port = "COM2"
baud = 19200
parity = "even"
data-bits = 8
stop-bits = 1
flow = "none"
dtr = "on"
break = 20
rs485 = true
rs485-rts-on-send = false
rs485-rts-after-send = true
rs485-delay-before = 5
rs485-delay-after = 7
rs485-rx-during-tx = "off"
echo = "no"
reply-timeout = 500
unit = 17
delay = 20
stop-on-failure = true

[[step]]
name = "identity"
send = "11 11"
crc = true
expect = "11 11 ?? ??"
max-reply = 50

[[step]]
name = "hello"
text = "AT\r"
expect-verdict = "as expected"
echo = "yes"

[[step]]
name = "voltage"
read-holding = { address = 100, count = 4 }
fields = [
  { name = "voltage", offset = 0, type = "u16", scale = 0.1, min = 11.5, max = 12.5 },
  { name = "energy", offset = 1, type = "f32", order = "CDAB", equals = 3 },
  { name = "mode", offset = 3 },
]
repeat = 10
pause = 1000
delay = 0
reply-timeout = 200

[[step]]
name = "inputs"
read-input = { address = 0, count = 2 }
values = [1, 65535]

[[step]]
name = "coils"
read-coils = { address = 0x13, count = 3 }
values = [true, 0, 1]

[[step]]
name = "switches"
read-discrete-inputs = { address = 0, count = 1 }
unit = 2

[[step]]
name = "relay on"
write-coil = { address = 5, value = true }

[[step]]
name = "setpoint"
write-register = { address = 1, value = 3 }

[[step]]
name = "relays"
write-coils = { address = 0, values = [true, false, 1] }

[[step]]
name = "table"
write-registers = { address = 10, values = [10, 258] }

[[step]]
name = "refused address"
read-holding = { address = 9999, count = 1 }
expect-exception = 2

[[step]]
name = "silent unit"
unit = 9
read-holding.address = 0
read-holding.count = 1
expect-verdict = "no reply"
)";

// The expected bytes come from modbus::Build, so comparing them shows that the right unit and
// request were encoded. The encoding itself is checked once against bytes written out in the test
// below.
std::vector<std::uint8_t> Frame(std::int64_t unit, const modbus::Request& request) {
    return modbus::Build(unit, request).frame;
}

// Whatever is not passed in stays at the defaults of plan::Step, so a step in Expected() sets only
// what its text sets. The line is counted from the name line of kStation as 1; a line added there
// moves every step after it.
plan::Step StepOf(std::string name, std::uint32_t line, plan::Request request) {
    plan::Step step;
    step.name = std::move(name);
    step.line = line;
    step.request = std::move(request);
    return step;
}

// The request is copied, not moved, because the frame is built from it in the same expression.
plan::ModbusRequest Modbus(std::uint8_t unit, modbus::Request request) {
    return {unit, request, Frame(unit, request)};
}

plan::Plan Expected() {
    plan::Plan plan;
    plan.name = "pump station";
    plan.line.port = "COM2";
    plan.line.baud = 19200;
    plan.line.parity = line::pEven;
    plan.line.dataBits = 8;
    plan.line.stopBits = 1;
    plan.line.flow = line::Flow::none;
    plan.line.dtr = true;
    plan.line.breakMs = 20;
    // In the order of the rs485 keys in the text: on, RTS on send, RTS after send, delay before,
    // delay after, receive during send. The last is false from the string "off".
    plan.line.rs485 = line::Rs485Mode{true, false, true, 5, 7, false};
    // The order is echo, reply timeout, delay, unlike the text, where unit stands between the last
    // two; 500 and 20 are easily swapped.
    plan.pacing = {modbus::EchoRule::no, 500, 20};
    plan.unit = 17;
    plan.stopOnFailure = true;

    // With crc = true the stored bytes already include the checksum: "11 11" becomes 11 11 CD EC,
    // and the flag is kept beside them.
    plan::Step identity = StepOf("identity", 22, plan::RawRequest{{0x11, 0x11, 0xCD, 0xEC}, true});
    identity.checks.expect = modbus::ReplyPattern::Parse("11 11 ?? ??");
    identity.checks.maxReplyMs = 50;
    plan.steps.push_back(identity);

    // The text is a raw literal, so the TOML reader receives a backslash and an r and must turn
    // them into the one carriage return expected here.
    plan::Step hello = StepOf("hello", 29, plan::TextRequest{"AT\r"});
    hello.checks.expectVerdict = "as expected";
    hello.pacing.echo = modbus::EchoRule::yes;
    plan.steps.push_back(hello);

    // Unit 17 is the plan's own, already worked into the step's request and frame. Pacing is not
    // merged like that: a step holds only the pacing it sets itself.
    plan::Step voltage =
        StepOf("voltage", 35, Modbus(17, modbus::ReadRequest{Function::readHolding, 100, 4}));
    // Offsets count registers: voltage takes 0, the f32 takes 1 and 2, and mode takes 3, which
    // fills the count of 4. Mode gives only name and offset, so it shows the defaults u16, ABCD
    // and scale 1.
    voltage.checks.fields = {
        {"voltage", 0, FieldType::u16, WordOrder::ABCD, 0.1, 11.5, 12.5, std::nullopt},
        {"energy", 1, FieldType::f32, WordOrder::CDAB, 1.0, std::nullopt, std::nullopt, 3.0},
        {"mode", 3, FieldType::u16, WordOrder::ABCD, 1.0, std::nullopt, std::nullopt, std::nullopt},
    };
    voltage.repeat = 10;
    voltage.pauseMs = 1000;
    // A delay of 0 is given in the text and must be kept as a value of its own, beside the plan's
    // 20.
    voltage.pacing.delayMs = 0;
    voltage.pacing.replyTimeoutMs = 200;
    plan.steps.push_back(voltage);

    plan::Step inputs =
        StepOf("inputs", 48, Modbus(17, modbus::ReadRequest{Function::readInput, 0, 2}));
    inputs.checks.values = std::vector<std::uint16_t>{1, 65535};
    plan.steps.push_back(inputs);

    plan::Step coils =
        StepOf("coils", 53, Modbus(17, modbus::ReadRequest{Function::readCoils, 0x13, 3}));
    coils.checks.values = std::vector<std::uint16_t>{1, 0, 1};
    plan.steps.push_back(coils);

    plan.steps.push_back(
        StepOf("switches", 58, Modbus(2, modbus::ReadRequest{Function::readDiscreteInputs, 0, 1})));
    plan.steps.push_back(
        StepOf("relay on", 63, Modbus(17, modbus::WriteOne{Function::writeCoil, 5, 1})));
    plan.steps.push_back(
        StepOf("setpoint", 67, Modbus(17, modbus::WriteOne{Function::writeRegister, 1, 3})));
    plan.steps.push_back(
        StepOf("relays", 71, Modbus(17, modbus::WriteMany{Function::writeCoils, 0, {1, 0, 1}})));
    plan.steps.push_back(StepOf(
        "table", 75, Modbus(17, modbus::WriteMany{Function::writeRegisters, 10, {10, 258}})));

    plan::Step refused = StepOf("refused address", 79,
                                Modbus(17, modbus::ReadRequest{Function::readHolding, 9999, 1}));
    refused.checks.expectException = 2;
    plan.steps.push_back(refused);

    // The text writes this request with dotted keys, read-holding.address and read-holding.count,
    // which TOML treats as the same table as the inline form. Its own unit 9 takes the place of
    // 17.
    plan::Step silent =
        StepOf("silent unit", 84, Modbus(9, modbus::ReadRequest{Function::readHolding, 0, 1}));
    silent.checks.expectVerdict = "no reply";
    plan.steps.push_back(silent);
    return plan;
}

TEST(ReadPlan, EveryRequestKindAndEveryCheckIntoItsValue) {
    const plan::PlanReading reading = plan::ReadPlan(kStation, "plans/station.toml");
    if (const auto* fault = std::get_if<plan::PlanFault>(&reading)) {
        FAIL() << fault->Text();
    }
    const plan::Plan& read = std::get<plan::Plan>(reading);
    const plan::Plan expected = Expected();
    // Must hold before the loop, which indexes both lists by the same number.
    ASSERT_EQ(read.steps.size(), expected.steps.size());
    // Comparing step by step names the one that differs; the comparison of whole plans below
    // covers the remaining settings.
    for (std::size_t i = 0; i < read.steps.size(); ++i) {
        EXPECT_EQ(read.steps[i], expected.steps[i]) << expected.steps[i].name;
    }
    EXPECT_EQ(read.line, expected.line);
    EXPECT_EQ(read, expected);
    // The frames as a master puts them on the wire.
    EXPECT_EQ(std::get<plan::ModbusRequest>(read.steps[2].request).frame,
              (std::vector<std::uint8_t>{0x11, 0x03, 0x00, 0x64, 0x00, 0x04, 0x07, 0x46}));
}

TEST(ReadPlan, WhatAPlanLeavesOutStaysOpenAndTheSuiteIsNamedAfterTheFile) {
    const plan::PlanReading reading =
        plan::ReadPlan("[[step]]\nname = \"one\"\nsend = \"01 02\"\n", "plans/bench.toml");
    ASSERT_TRUE(std::holds_alternative<plan::Plan>(reading))
        << std::get<plan::PlanFault>(reading).Text();
    const plan::Plan& read = std::get<plan::Plan>(reading);
    EXPECT_EQ(read.name, "bench.toml");
    EXPECT_EQ(read.line, plan::LineSettings{});
    EXPECT_EQ(read.pacing, plan::Pacing{});
    EXPECT_EQ(read.unit, std::nullopt);
    EXPECT_FALSE(read.stopOnFailure);
    ASSERT_EQ(read.steps.size(), 1U);
    EXPECT_EQ(read.steps[0].repeat, 1);
    EXPECT_EQ(read.steps[0].pauseMs, 0);
    EXPECT_EQ(read.steps[0].checks, plan::Checks{});
    // Without crc the bytes stay as written. A raw step needs no unit either, so the plan's may
    // remain unset.
    EXPECT_EQ(read.steps[0].request, (plan::Request{plan::RawRequest{{0x01, 0x02}, false}}));
}

// A byte order mark first, as some editors write one.
TEST(ReadPlan, CharactersBeyondAsciiInStringsAndComments) {
    const plan::PlanReading reading = plan::ReadPlan(
        "\xEF\xBB\xBF# Pr\u00fcfplan f\u00fcr Halle 2\n"
        "name = \"Pr\u00fcfung \u00a7 4\"  # \u00e9t\u00e9\n"
        "[[step]]\nname = '\u00d6l \\ Druck'\ntext = \"\"\"\u00e9\\\"\"\"\"\"\n"
        "[[step]]\nname = \"\"\"\\\n   zwei \u00e9\"\"\"\nsend = \"01\"\n"
        "[[step]]\nname = '''drei \u00e9'''\nsend = \"02\"\n",
        "umlaut.toml");
    ASSERT_TRUE(std::holds_alternative<plan::Plan>(reading))
        << std::get<plan::PlanFault>(reading).Text();
    const plan::Plan& read = std::get<plan::Plan>(reading);
    EXPECT_EQ(read.name, "Pr\u00fcfung \u00a7 4");
    ASSERT_EQ(read.steps.size(), 3U);
    EXPECT_EQ(read.steps[0].name, "\u00d6l \\ Druck");
    // In the text the é is followed by an escaped quote and four plain ones: the last three close
    // the string, and the first belongs to it, which makes two quotes.
    EXPECT_EQ(read.steps[0].request, (plan::Request{plan::TextRequest{"\u00e9\"\""}}));
    // A backslash at the end of a line drops the line break and the spaces that follow, so the
    // name starts at "zwei".
    EXPECT_EQ(read.steps[1].name, "zwei \u00e9");
    EXPECT_EQ(read.steps[2].name, "drei \u00e9");
}

// Gives each test a new folder and removes it afterwards, so files from one run cannot meet those
// of another.
class PlanFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // six X.
        char folder[] = "/tmp/morvik-plan-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        folder_ = folder;
    }
    // GoogleTest calls this even when an ASSERT in the body has failed. The result is dropped, so
    // a failed removal does not fail the test.
    void TearDown() override { (void)std::system(("rm -rf '" + folder_ + "'").c_str()); }

    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = folder_ + "/" + name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::string folder_;
};

TEST_F(PlanFile, ReadFromItsFileOrRefusedWithTheFilesReason) {
    const std::string path = Write("line.toml", kStation);
    const plan::PlanReading reading = plan::ReadPlanFile(path);
    ASSERT_TRUE(std::holds_alternative<plan::Plan>(reading))
        << std::get<plan::PlanFault>(reading).Text();
    // The text names its plan, so the path does not show in the value and the same Expected()
    // fits.
    EXPECT_EQ(std::get<plan::Plan>(reading), Expected());

    const std::string missing = folder_ + "/none.toml";
    EXPECT_EQ(std::get<plan::PlanFault>(plan::ReadPlanFile(missing)).Text(),
              missing + ": No such file or directory");
    EXPECT_EQ(std::get<plan::PlanFault>(plan::ReadPlanFile(folder_)).Text(),
              folder_ + ": Is a directory");

    // Three bytes over the limit, counting "# " and the line break. It is a single comment, so
    // size is what must refuse it, before any complaint about missing steps.
    const std::string large =
        Write("large.toml", "# " + std::string(plan::kLargestPlan, 'x') + "\n");
    EXPECT_EQ(std::get<plan::PlanFault>(plan::ReadPlanFile(large)).Text(),
              large + ": larger than 4 MiB, too large for a plan");

    const std::string broken = Write("broken.toml", "name = \"a\"\n[[step]]\nname = \n");
    // Taken by value, since the reading it comes from is a temporary that ends with this
    // statement.
    const auto fault = std::get<plan::PlanFault>(plan::ReadPlanFile(broken));
    EXPECT_EQ(fault.file, broken);
    EXPECT_EQ(fault.line, 3U);
}

}  // namespace
