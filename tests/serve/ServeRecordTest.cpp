// morvik --serve's record as a program on one end of a null-modem pair of pseudo-terminals,
// with libmodbus's master on the other: its JSON Lines and its capture read back by Python's
// json (every object, in order, with what each request asked, what went back and how it was
// met), one shape in both, the text capture, a capture cut short, and a plan made of the
// capture that passes against the slave again.

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "modbus/ModbusBytes.h"
#include "serve/ServeFixture.h"
#include "support/Command.h"
#include "support/FileSizeLimit.h"
#include "support/TextFile.h"

namespace {

using servetest::Finished;
using servetest::Master;
using servetest::Program;

// Each object of a JSON Lines file as a line of its fields, or Python's error where one does
// not parse. Turnarounds are shown as whether they kept the 3.5 characters at 9600 baud.
std::vector<std::string> ReadJson(const std::string& path) {
    const std::string script = R"(import json, sys
for line in open(sys.argv[1]):
    o = json.loads(line)
    t = o["type"]
    if t == "open":
        print(t, o["baud"], o["serving"])
    elif t in ("RX", "TX"):
        print(t, o["request"], o["bytes"], o.get("echo"))
    elif t == "summary":
        print(t, o["request"], o["outcome"], "|", o["meaning"], "|", o["answer"], "|",
              o["fault"], o["exception"], o["values"],
              o["reply_us"] if o["reply_us"] is None else o["reply_us"] >= 4010)
    elif t == "result":
        print(t, o["served"], o["answered"], o["exceptions"], o["exception_codes"],
              o["broadcasts"], o["faults"], o["units"], o["ignored"])
    else:
        print(t)
)";
    const std::string file = path + ".py";
    std::ofstream(file) << script;
    return testsupport::Lines(
        testsupport::RunCommand("python3 " + file + " " + path + " 2>&1").out);
}

std::string HexOf(const modbustest::Bytes& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

class ServeRecord : public servetest::Serve {
  protected:
    // A read, a write, one refused, one for a unit the map lacks, then a broadcast write (which
    // only unit 1 has the address of).
    void Ask() {
        Master master(line.B());
        ASSERT_TRUE(master.Connected());
        std::uint16_t registers[3] = {};
        ASSERT_EQ(modbus_read_registers(master.Unit(1), 0, 2, registers), 2)
            << modbus_strerror(errno);
        ASSERT_EQ(modbus_write_register(master.Unit(1), 5, 77), 1);
        EXPECT_EQ(modbus_read_registers(master.Unit(1), 8, 3, registers), -1);
        EXPECT_EQ(errno, EMBXILADD);
        EXPECT_EQ(modbus_read_registers(master.Unit(3), 0, 1, registers), -1);
        EXPECT_EQ(errno, ETIMEDOUT);
        (void)modbus_write_register(master.Unit(MODBUS_BROADCAST_ADDRESS), 6, 66);
    }

    // What ReadJson shows of Ask's record, less the capture's first line.
    static std::vector<std::string> Asked() {
        using modbustest::Frame;
        return {
            "open 9600 True",
            "RX 1 " + HexOf(Frame("01 03 00 00 00 02")) + " False",
            "TX 1 " + HexOf(Frame("01 03 04 00 07 00 08")) + " None",
            "summary 1 answered | unit 1 read-holding 0-1 | values 7 8 | None None [7, 8] True",
            "RX 2 " + HexOf(Frame("01 06 00 05 00 4D")) + " False",
            "TX 2 " + HexOf(Frame("01 06 00 05 00 4D")) + " None",
            "summary 2 answered | unit 1 write-register 5 | written 77 | None None None True",
            "RX 3 " + HexOf(Frame("01 03 00 08 00 03")) + " False",
            "TX 3 " + HexOf(Frame("01 83 02")) + " None",
            "summary 3 exception | unit 1 read-holding 8-10 | exception 02 (illegal data "
            "address) | None 2 None True",
            "RX 4 " + HexOf(Frame("03 03 00 00 00 01")) + " False",
            "summary 4 ignored | ignored: for unit 3 | None | None None None None",
            "RX 5 " + HexOf(Frame("00 06 00 06 00 42")) + " False",
            "summary 5 broadcast | broadcast write-register 6: carried out by 1 of 2 units, not "
            "answered | None | None None None None",
        };
    }
};

// --json: the record's objects on standard output, then the result; the serving line and
// nothing else on standard error. The same objects in a .jsonl capture, after its first line.
TEST_F(ServeRecord, JsonLinesAndTheCaptureHoldTheSameObjects) {
    const std::string capture = folder.Path() + "/serve.jsonl";
    Program program(MORVIK_PROGRAM, With({"--serve", WriteMap(map), "--port", line.A(), "--baud",
                                          "9600", "--json", "--capture", capture}));
    ASSERT_TRUE(program.WaitForError("morvik: serving 2 units on " + line.A()));
    Ask();
    program.Signal(SIGTERM);
    const Finished finished = program.Wait();
    EXPECT_EQ(finished.status, 0) << finished.err;
    const std::string out = folder.Path() + "/out.jsonl";
    std::ofstream(out) << finished.out;
    std::vector<std::string> expected = Asked();
    expected.push_back(
        "result 4 2 1 {'02': 1} 1 {} [{'unit': 1, 'functions': [{'function': 'read-holding', "
        "'served': 2, 'exceptions': 1}, {'function': 'write-register', 'served': 1, "
        "'exceptions': 0}]}] {'bad_crc': 0, 'other_units': 1, 'while_answering': 0, "
        "'broadcast_reads': 0}");
    EXPECT_EQ(ReadJson(out), expected) << finished.out;

    std::vector<std::string> kept = ReadJson(capture);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.front(), "capture");
    kept.erase(kept.begin());
    EXPECT_EQ(kept, Asked());
    // Byte for byte the same objects, but for the capture's first line and the result.
    std::vector<std::string> lines = testsupport::Lines(finished.out);
    lines.pop_back();
    std::vector<std::string> captured = testsupport::Lines(testsupport::Slurp(capture));
    captured.erase(captured.begin());
    EXPECT_EQ(captured, lines);
}

// --json --quiet: the result alone, on standard output; nothing on standard error.
TEST_F(ServeRecord, QuietJsonIsTheResultAlone) {
    Program program(MORVIK_PROGRAM, With({"--serve", WriteMap(map), "--port", line.A(), "--baud",
                                          "9600", "--json", "--quiet", "--count", "2"}));
    {
        Master master(line.B());
        ASSERT_TRUE(master.Connected());
        // Nothing says when the port is open: asked until the first is answered.
        std::uint16_t registers[2] = {};
        int got = -1;
        for (int attempt = 0; attempt < 20 && got != 2; ++attempt) {
            got = modbus_read_registers(master.Unit(1), 0, 2, registers);
        }
        ASSERT_EQ(got, 2) << modbus_strerror(errno);
        ASSERT_EQ(modbus_read_registers(master.Unit(2), 0, 2, registers), 2);
    }
    const Finished finished = program.Wait();
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.err, "");
    const std::string out = folder.Path() + "/out.jsonl";
    std::ofstream(out) << finished.out;
    const std::vector<std::string> read = ReadJson(out);
    ASSERT_EQ(read.size(), 1U) << finished.out;
    EXPECT_TRUE(read[0].starts_with("result 2 2 0 {} 0 {} [{'unit': 1, ")) << read[0];
}

// A fault is in its request's summary; a reply not sent leaves its answer, exception and values
// out. The text capture shows the opening as a slave's, each request and its summary.
TEST_F(ServeRecord, TheTextCaptureAndAFaultInTheSummary) {
    const std::string capture = folder.Path() + "/serve.log";
    const std::string json = folder.Path() + "/serve.jsonl";
    {
        auto program = Start({"--fault", "silent", "--capture", json});
        Master master(line.B());
        ASSERT_TRUE(master.Connected());
        std::uint16_t registers[2] = {};
        EXPECT_EQ(modbus_read_registers(master.Unit(1), 0, 2, registers), -1);
        EXPECT_EQ(End(*program).status, 0);
    }
    EXPECT_EQ(ReadJson(json).back(),
              "summary 1 fault | unit 1 read-holding 0-1 | None | silent None None None");

    auto program = Start({"--capture", capture});
    {
        Master master(line.B());
        ASSERT_TRUE(master.Connected());
        std::uint16_t registers[2] = {};
        ASSERT_EQ(modbus_read_registers(master.Unit(2), 0, 2, registers), 2);
    }
    EXPECT_EQ(End(*program).status, 0);
    const std::string text = testsupport::Slurp(capture);
    EXPECT_EQ(testsupport::LinesWith(text, "  opened " + line.A() + "  9600 8N2  serving").size(),
              1U)
        << text;
    EXPECT_EQ(testsupport::LinesWith(text, "  RX  02 03 00 00 00 02 C4 38  request 1").size(), 1U)
        << text;
    EXPECT_EQ(testsupport::LinesWith(text, "  TX  02 03 04 00 15 00 16 ").size(), 1U) << text;
    const auto summary = testsupport::LinesWith(text, "  ==  request 1  8 bytes  echo no  reply +");
    ASSERT_EQ(summary.size(), 1U) << text;
    EXPECT_TRUE(summary[0].ends_with(" ms  answered  unit 2 read-holding 0-1: values 21 22"))
        << summary[0];
}

// A capture the disk cannot take stops with its message, the slave serves on, and the run ends
// with 1.
TEST_F(ServeRecord, ACaptureCutShortEndsWithOne) {
    const std::string capture = folder.Path() + "/serve.jsonl";
    std::unique_ptr<Program> program;
    {
        const testsupport::FileSizeLimit full(1200);  // the map fits, the capture not
        ASSERT_TRUE(full.Set());
        program = Start({"--capture", capture});
    }
    Ask();
    const Finished finished = End(*program);
    EXPECT_EQ(finished.status, 1);
    EXPECT_NE(finished.err.find("morvik: The capture into " + capture + " stopped: "),
              std::string::npos)
        << finished.err;
    EXPECT_NE(finished.out.find("served 4 requests"), std::string::npos) << finished.out;
}

// A plan made of the slave's capture asks each request again and expects what the slave sent,
// or no reply, and passes against the same map served anew.
TEST_F(ServeRecord, APlanOfItsCapturePassesAgainstTheSlave) {
    const std::string capture = folder.Path() + "/serve.jsonl";
    {
        auto program = Start({"--capture", capture});
        Ask();
        EXPECT_EQ(End(*program).status, 0);
    }
    const Finished made = Run({"--plan-from", capture});
    ASSERT_EQ(made.status, 0) << made.err;
    const auto step = [](const std::string& send, const std::string& expected) {
        std::string text;
        for (const std::uint8_t byte : modbustest::Frame(send)) {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            text += text.empty() ? "" : " ";
            text += kDigits[byte >> 4];
            text += kDigits[byte & 0x0F];
        }
        return "send = \"" + text + "\"\n" + expected + (expected.empty() ? "" : "\n");
    };
    for (const std::string& expected : {
             step("01 03 00 00 00 02", "expect = \"01 03 04 00 07 00 08 4A 34\""),
             step("01 06 00 05 00 4D", "expect = \"01 06 00 05 00 4D 59 FE\""),
             step("01 03 00 08 00 03", "expect-exception = 2"),
             step("03 03 00 00 00 01", "expect-verdict = \"no reply\""),
             step("00 06 00 06 00 42", ""),
         }) {
        EXPECT_NE(made.out.find(expected), std::string::npos) << expected << made.out;
    }
    EXPECT_EQ(made.out.find("port = "), std::string::npos) << made.out;
    EXPECT_NE(made.out.find("echo = \"auto\""), std::string::npos) << made.out;
    const std::string plan = folder.Path() + "/replay.toml";
    std::ofstream(plan) << made.out;

    auto again = Start();
    const Finished replay =
        Run({"--plan", plan, "--port", line.B(), "--baud", "9600", "--reply-timeout", "300"});
    EXPECT_EQ(replay.status, 0) << replay.out << replay.err;
    EXPECT_NE(replay.out.find("Summary: 5 steps, 5 passed, 0 failed"), std::string::npos)
        << replay.out;
    End(*again);
}

class ServeRecordOnAnEchoingLine : public servetest::Serve {
  protected:
    ServeRecordOnAnEchoingLine() : Serve(true) {}
};

// The slave's own reply heard back is an RX of that reply's request, marked as its echo; a plan
// of the capture asks the request alone. 1200 baud leaves the relay room to echo in time.
TEST_F(ServeRecordOnAnEchoingLine, ItsEchoIsTheRepliesOwnAndNoRequest) {
    const std::string capture = folder.Path() + "/serve.jsonl";
    {
        auto program = Start({"--capture", capture}, "1200");
        Master master(line.B());
        ASSERT_TRUE(master.Connected());
        std::uint16_t registers[2] = {};
        ASSERT_EQ(modbus_read_registers(master.Unit(1), 0, 2, registers), 2)
            << modbus_strerror(errno);
        ASSERT_TRUE(program->WaitForOutput("echo of the reply"));
        EXPECT_EQ(End(*program).status, 0);
    }
    const std::string reply = HexOf(modbustest::Frame("01 03 04 00 07 00 08"));
    const std::vector<std::string> kept = ReadJson(capture);
    ASSERT_EQ(kept.size(), 6U);
    EXPECT_EQ(kept[2], "RX 1 " + HexOf(modbustest::Frame("01 03 00 00 00 02")) + " False");
    EXPECT_EQ(kept[3], "TX 1 " + reply + " None");
    // Its summary is made as the reply's last byte is due, before the echo is heard.
    EXPECT_EQ(kept[5], "RX 1 " + reply + " True");
    const Finished made = Run({"--plan-from", capture});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(testsupport::LinesWith(made.out, "[[step]]").size(), 1U) << made.out;
}

}  // namespace
