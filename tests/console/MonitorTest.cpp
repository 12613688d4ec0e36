// morvik --monitor as a program on a pseudo-terminal: the test plays the bus into the master at
// the line's pace and reads back what the monitor made of it, and that it wrote nothing.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FolderFixture.h"
#include "modbus/ModbusBytes.h"
#include "support/Command.h"
#include "support/ProcessProbe.h"
#include "support/Pty.h"
#include "support/TextFile.h"

using namespace std::chrono_literals;

namespace {

using consoletest::Finished;
using consoletest::Program;
using modbustest::Bytes;
using modbustest::Frame;
using testsupport::LinesWith;

class Monitor : public consoletest::FolderFixture {
  protected:
    Monitor() : FolderFixture("morvik-monitor") {}

    testsupport::Pty bus;

    std::chrono::milliseconds quiet = 20ms;

    // The frames one at a time, each after a quiet spell that starts once the monitor has read
    // the frame before.
    static void Play(const testsupport::Pty& line, const Bytes& frame,
                     std::chrono::milliseconds quiet) {
        line.WaitUntilTaken();
        std::this_thread::sleep_for(quiet);
        line.Write(std::string(frame.begin(), frame.end()));
    }
    void Play(const std::vector<Bytes>& frames) const {
        for (const Bytes& frame : frames) {
            Play(bus, frame, quiet);
        }
    }

    // Starts the monitor on the bus, waits until it listens, plays frames, does what else the
    // test does meanwhile and waits for the end.
    Finished Listen(std::vector<std::string> arguments, const std::vector<Bytes>& frames,
                    const std::function<void(Program&)>& meanwhile = {}) {
        arguments.insert(arguments.begin(), {"--monitor", "--port", bus.path()});
        Program program(MORVIK_PROGRAM, With(arguments));
        EXPECT_TRUE(program.WaitForError("listening to " + bus.path()));
        Play(frames);
        if (meanwhile) {
            meanwhile(program);
        }
        return program.Wait(20s);
    }
};

const Bytes kRead = Frame("01 03 00 00 00 02");
const Bytes kReadReply = Frame("01 03 04 00 01 00 02");
const Bytes kWrite = Frame("02 06 00 10 12 34");
const Bytes kException = Frame("01 83 02");
const Bytes kBroadcast = Frame("00 06 00 10 12 34");

TEST_F(Monitor, ShowsEveryFramePairedAndJudgedAndWritesNothing) {
    const Finished run = Listen({"--count", "4"}, {kRead, kReadReply, kWrite, kBroadcast,
                                                   Bytes{0xFF, 0x00, 0x55}, kRead, kException});
    EXPECT_EQ(run.status, 1) << run.err;  // a write with no reply, an exception
    const auto lines = LinesWith(run.out, "COM1  ");
    ASSERT_EQ(lines.size(), 8u) << run.out;
    EXPECT_NE(
        lines[0].find("request  unit 1  read holding 0x0000 x2  01 03 00 00 00 02 C4 0B  CRC ok"),
        std::string::npos);
    EXPECT_NE(lines[1].find("reply  unit 1  values 1 2  01 03 04 00 01 00 02 2A 32  CRC ok  +"),
              std::string::npos);
    EXPECT_NE(lines[1].find(" ms  CRC ok"), std::string::npos);
    EXPECT_NE(lines[2].find("request  unit 2  write register 0x0010 = 0x1234"), std::string::npos);
    EXPECT_NE(lines[3].find("no reply  unit 2"), std::string::npos);
    EXPECT_NE(lines[4].find("broadcast  unit 0"), std::string::npos);
    EXPECT_NE(lines[5].find("noise  FF 00 55"), std::string::npos);
    EXPECT_NE(lines[7].find("exception 02 (illegal data address)  01 83 02 C0 F1  CRC ok"),
              std::string::npos);
    EXPECT_NE(
        run.out.find("unit 1: 2 requests, 2 replies, 1 exception, 0 CRC errors, 0 no replies"),
        std::string::npos);
    EXPECT_NE(run.out.find("unit 2: 1 request, 0 replies, 0 exceptions, 0 CRC errors, 1 no reply"),
              std::string::npos);
    EXPECT_NE(run.out.find("4 exchanges, 2 failed, 0 unpaired frames, 3 bytes of noise"),
              std::string::npos);
    EXPECT_EQ(bus.ReadAvailable(), "");  // not a byte on the bus
}

TEST_F(Monitor, JsonHasAnObjectPerFrameAndPerExchange) {
    const Finished run = Listen({"--count", "1", "--json"}, {kRead, kReadReply});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto frames = LinesWith(run.out, "{\"type\":\"frame\"");
    ASSERT_EQ(frames.size(), 2u) << run.out;
    EXPECT_NE(
        frames[0].find("\"role\":\"request\",\"bytes\":\"01 03 00 00 00 02 C4 0B\",\"unit\":1,"
                       "\"function\":3,\"summary\":\"read holding 0x0000 x2\",\"crc\":true"),
        std::string::npos);
    const auto exchanges = LinesWith(run.out, "{\"type\":\"exchange\"");
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_NE(exchanges[0].find("\"reply\":\"01 03 04 00 01 00 02 2A 32\",\"reply_us\":"),
              std::string::npos);
    EXPECT_NE(exchanges[0].find("\"verdict\":\"CRC ok\",\"pass\":true,\"values\":[1,2]}"),
              std::string::npos);
    EXPECT_EQ(
        LinesWith(run.out, "{\"type\":\"unit\",\"unit\":1,\"requests\":1,\"replies\":1").size(),
        1u);
    EXPECT_EQ(LinesWith(run.out, "{\"type\":\"summary\",\"exchanges\":1,\"failed\":0").size(), 1u);
}

// The monitor has the driver mark bytes received in error; a real 0xFF, which the driver then
// doubles, still comes through as one, in a frame's values and in its CRC.
TEST_F(Monitor, FramesHoldingFFAreShownWholeWhileErrorsAreMarked) {
    const Bytes request = Frame("01 03 00 FF 00 02");
    const Bytes reply = Frame("01 03 04 FF FF 00 61");  // its CRC is 3B FF
    const Finished run = Listen({"--count", "1"}, {request, reply});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = LinesWith(run.out, "COM1  ");
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_NE(lines[0].find("request  unit 1  read holding 0x00FF x2"), std::string::npos);
    EXPECT_NE(lines[1].find("values 65535 97  01 03 04 FF FF 00 61 3B FF  CRC ok"),
              std::string::npos)
        << lines[1];
    EXPECT_EQ(run.out.find("in error  "), std::string::npos);
    EXPECT_NE(run.out.find("\nCOM1: 0 bytes received in error (framing, parity or break)\n"),
              std::string::npos)
        << run.out;
}

// Input with no gap at all, fed as fast as the line takes it: noise (0xFF and frame starts among
// it), then a write of 123 registers begun and never ended. An hour of it at a megabaud is
// 360 MB (the benchmark's); a tenth of that here. What the monitor keeps must not grow with
// what it was fed: its peak once it has read a tenth of the feed is its peak at the end, but for
// what the allocator settles into, far less than one byte kept of every eight.
TEST_F(Monitor, ItsMemoryStaysFixedUnderNoiseAndAnEndlessFrameFedAtOnce) {
    constexpr std::size_t kFeed = 36'000'000;
    constexpr long kSlackKiB = 4096;
    const int discard = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(discard, 0);
    auto setup = With({"--monitor", "--port", bus.path(), "--baud", "1000000"}, discard);
    ::close(discard);
    // AddressSanitizer keeps what is freed for a while, and moves each thread's frames through a
    // stack of its own that it touches a page more of now and then, up to 11 MB a thread: that is
    // not the program's memory.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setup.environment.emplace_back(
        "ASAN_OPTIONS",
        std::string(asan ? asan : "") + ":quarantine_size_mb=0:detect_stack_use_after_return=0");
    Program program(MORVIK_PROGRAM, setup);
    ASSERT_TRUE(program.WaitForError("listening to " + bus.path()));

    std::uint32_t noise = 1;
    std::uint8_t count = 0;
    bool begun = false;
    std::size_t fed = 0;
    long tenth = -1;
    while (fed < kFeed) {
        const bool endless = fed >= kFeed / 2;
        std::string block;
        if (endless && !begun) {
            block = std::string("\x01\x10\x00\x00\x00\x7B\xF6", 7);
            begun = true;
        }
        while (block.size() < 65536) {
            noise = noise * 1103515245u + 12345u;
            block += static_cast<char>(endless ? count++ & 0x7F : noise >> 24);
        }
        bus.Write(block);
        fed += block.size();
        if (tenth < 0 && fed >= kFeed / 10) {
            bus.WaitUntilTaken();
            tenth = testsupport::PeakResidentKilobytes(program.Pid());
        }
    }
    bus.WaitUntilTaken();
    const long whole = testsupport::PeakResidentKilobytes(program.Pid());
    program.Signal(SIGINT);
    const Finished run = program.Wait(60s);
    EXPECT_EQ(run.status, 130) << run.err;
    ASSERT_GT(tenth, 0);
    EXPECT_LE(whole, tenth + kSlackKiB) << "a tenth fed: " << tenth << " KiB, all: " << whole;
}

TEST_F(Monitor, TheCaptureKeepsTheViewInTheFormatItsNameSays) {
    const std::string text = folder.Path() + "/bus.txt";
    const std::string json = folder.Path() + "/bus.jsonl";
    const Finished shown = Listen({"--count", "1", "--capture", text}, {kRead, kReadReply});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(testsupport::Slurp(text), shown.out);  // the same lines, the summary's too
    const Finished quiet =
        Listen({"--count", "1", "--quiet", "--capture", json}, {kRead, kReadReply});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    const std::string kept = testsupport::Slurp(json);
    EXPECT_EQ(LinesWith(kept, "{\"type\":\"frame\"").size(), 2u) << kept;
    EXPECT_EQ(LinesWith(kept, "{\"type\":\"exchange\"").size(), 1u);
    EXPECT_EQ(LinesWith(kept, "{\"type\":\"summary\"").size(), 1u);
    EXPECT_EQ(LinesWith(quiet.out, "{").size(), 0u);  // standard output has the summary alone
}

TEST_F(Monitor, ASignalEndsItWithTheSummary) {
    const Bytes another = Frame("01 03 00 05 00 01");
    const Finished run = Listen({}, {kRead, kReadReply, another}, [](Program& program) {
        EXPECT_TRUE(program.WaitForOutput("read holding 0x0005 x1", 10s));
        program.Signal(SIGINT);
    });
    EXPECT_EQ(run.status, 130);
    // The request still open is told as unanswered before the summary.
    EXPECT_NE(run.out.find("no reply  unit 1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("unit 1: 2 requests, 1 reply"), std::string::npos) << run.out;
    EXPECT_EQ(bus.ReadAvailable(), "");
}

// The README's table of user link types, as tshark takes it.
constexpr const char* kUserDlts = R"x('uat:user_dlts:"User 0 (DLT=147)","mbrtu","0","","0",""')x";

TEST_F(Monitor, ThePcapFileDecodesAsModbusRtuFrameByFrameWithTheSameCrcVerdicts) {
    if (testsupport::RunCommand("command -v tshark >/dev/null").status != 0) {
        GTEST_SKIP() << "tshark is not installed";
    }
    // A read of each unit from 1 to 247 and its reply, every third reply's CRC spoilt.
    std::vector<Bytes> frames;
    for (int unit = 1; unit <= 247; ++unit) {
        char head[3];
        (void)std::snprintf(head, sizeof head, "%02X", unit);
        frames.push_back(Frame(std::string(head) + " 03 00 00 00 01"));
        Bytes reply = Frame(std::string(head) + " 03 02 00 2A");
        if (unit % 3 == 0) {
            reply[4] ^= 0x01;
        }
        frames.push_back(reply);
    }
    quiet = 3ms;
    const std::string pcap = folder.Path() + "/bus.pcap";
    const Finished run =
        Listen({"--baud", "115200", "--count", "247", "--json", "--pcap", pcap}, frames);
    EXPECT_EQ(run.status, 1) << run.err;  // the spoilt replies fail
    // The pacing lets the monitor read each frame before the next one's gap: every frame stands,
    // a spoilt reply included, and none is noise.
    const auto seen = LinesWith(run.out, "{\"type\":\"frame\"");
    EXPECT_EQ(LinesWith(run.out, "\"role\":\"noise\"").size(), 0u) << run.out;
    ASSERT_EQ(seen.size(), frames.size()) << run.err;

    const auto decoded = testsupport::RunCommand(
        "tshark -r " + pcap + " -o " + kUserDlts +
        " -o mbrtu.crc_verification:TRUE -T fields -E separator=, -e mbrtu.unit_id"
        " -e modbus.func_code -e mbrtu.crc16.status 2>/dev/null");
    ASSERT_EQ(decoded.status, 0);
    const auto rows = LinesWith(decoded.out, ",");
    ASSERT_EQ(rows.size(), seen.size()) << decoded.out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& json = seen[i];
        const auto field = [&json](const std::string& name) {
            const auto at = json.find("\"" + name + "\":") + name.size() + 3;
            return json.substr(at, json.find_first_of(",}", at) - at);
        };
        const std::string crc = field("crc") == "true" ? "1" : "0";
        EXPECT_EQ(rows[i], field("unit") + "," + field("function") + "," + crc) << "frame " << i;
    }
}

TEST_F(Monitor, TwoPortsAreTheTwoDirectionsOfOneBusEachFrameMarkedByItsPort) {
    const bool tshark = testsupport::RunCommand("command -v tshark >/dev/null").status == 0;
    testsupport::Pty replies;
    const std::string pcap = folder.Path() + "/two.pcapng";
    Program program(MORVIK_PROGRAM,
                    With({"--monitor", "--port", bus.path(), "--port2", replies.path(), "--count",
                          "2", "--json", "--pcap", pcap}));
    ASSERT_TRUE(program.WaitForError("listening to " + replies.path()));
    const auto play = [&](const testsupport::Pty& line, const Bytes& frame) {
        bus.WaitUntilTaken();
        replies.WaitUntilTaken();
        Play(line, frame, 20ms);
    };
    play(bus, kRead);
    play(replies, kReadReply);
    play(bus, kWrite);
    play(replies, kWrite);
    const Finished run = program.Wait(20s);
    EXPECT_EQ(run.status, 0) << run.err;
    const auto frames = LinesWith(run.out, "{\"type\":\"frame\"");
    ASSERT_EQ(frames.size(), 4u) << run.out;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string port = "\"port\":\"" + (i % 2 == 0 ? bus.path() : replies.path()) + "\"";
        EXPECT_NE(frames[i].find(port), std::string::npos) << frames[i];
        EXPECT_NE(frames[i].find(i % 2 == 0 ? "\"role\":\"request\"" : "\"role\":\"reply\""),
                  std::string::npos);
    }
    EXPECT_EQ(LinesWith(run.out, "\"verdict\":\"CRC ok\"").size(), 2u);
    EXPECT_EQ(bus.ReadAvailable() + replies.ReadAvailable(), "");
    if (!tshark) {
        GTEST_SKIP() << "tshark is not installed: the pcapng file is not read back";
    }
    const auto decoded = testsupport::RunCommand(
        "tshark -r " + pcap + " -o " + kUserDlts +
        " -T fields -E separator=, -e frame.interface_id -e mbrtu.unit_id -e modbus.func_code"
        " 2>/dev/null");
    EXPECT_EQ(decoded.out, "0,1,3\n1,1,3\n0,2,6\n1,2,6\n");
}

TEST_F(Monitor, OptionsThatWouldPutSomethingOnTheBusAreRefused) {
    const struct {
        std::vector<std::string> options;
        const char* said;
    } cases[] = {
        {{"--break", "100"}, "--break would put something on the bus: not with --monitor"},
        {{"--flow", "xonxoff"}, "--flow xonxoff would put XON and XOFF on the bus"},
        {{"--rs485"}, "--rs485 would put something on the bus"},
        {{"--send", "01 03 00 00 00 01"}, "--send cannot go with --monitor"},
        {{"--crc"}, "--crc cannot go with --monitor"},
    };
    EXPECT_NE(Run({"--send", "01", "--pcap", "x.pcap"}).err.find("--pcap is for --monitor"),
              std::string::npos);
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"--monitor", "--port", bus.path()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Finished run = Run(arguments);
        EXPECT_EQ(run.status, 2) << c.said;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
    EXPECT_EQ(bus.ReadAvailable(), "");
}

}  // namespace
