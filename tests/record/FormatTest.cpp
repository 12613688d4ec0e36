// The capture's two written forms, line by line.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "record/Format.h"

using namespace std::chrono_literals;

namespace {

// 2026-12-21 03:20:01 UTC
constexpr std::int64_t kSeconds = 1797823201;

// Moves both clocks by the same amount: the steady one from its epoch, the wall one from kSeconds.
// At(123456) is thus written as 03:20:01.123456, and 1123999 carries into the next second as
// 03:20:02.123999.
port::TapTime At(std::int64_t micros) {
    return {record::Clock::time_point(std::chrono::microseconds(micros)),
            std::chrono::system_clock::time_point(std::chrono::seconds(kSeconds) +
                                                  std::chrono::microseconds(micros))};
}

// The formatter is given verdicts ready-made in a Summary, so these bytes matter here just for how
// they are written. They stand at namespace scope and so outlive each entry built from them.
const std::vector<std::uint8_t> kRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};
const std::vector<std::uint8_t> kReply{0x01, 0x03, 0x02, 0x01, 0x00, 0xB9, 0xD4};
const std::vector<std::uint8_t> kKey{0x41};

// Builds entries and summaries that point at one shared period. A test changes the period before
// it appends, and the change shows in the output. GoogleTest makes a new fixture for each test, so
// no change reaches the next one.
class Formats : public testing::Test {
  protected:
    // Wall times are written in local time with their offset, so the zone is fixed to get the same
    // text on each machine. tzset makes the C library take up the changed variable.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // The record names the port by the first value and the device by the third, "/dev/pts/7";
        // the second, with the name in brackets, appears in none of the expected lines.
        period.opening = {"COM1", "/dev/pts/7 (COM1)", "/dev/pts/7", 9600, port::pNone, 8, 2, {}};
        period.openedAt = At(0);
    }
    // The environment belongs to the whole process, so the zone is taken out again for the tests
    // that follow.
    void TearDown() override {
        ::unsetenv("TZ");
        ::tzset();
    }

    // The stamp and the time since opening come from the same number, as the period opens at
    // At(0). A request of 0 stands for none and is null in JSON. The entry points at the fixture's
    // period, so it must not outlive the fixture.
    record::Entry Tx(std::int64_t micros, const std::vector<std::uint8_t>& bytes,
                     std::uint64_t request) const {
        record::Entry entry;
        entry.direction = record::Entry::Direction::tx;
        entry.at = At(micros);
        entry.sinceOpen = std::chrono::microseconds(micros);
        entry.port = &period;
        entry.bytes = bytes;
        entry.request = request;
        return entry;
    }
    // The delay is passed in, not worked out from the stamps. The reply case keeps the two in step
    // by hand: 131002 less the request's 123456 is 7546 µs, written as +7.546 ms. With request 0
    // the delay is left out, and the text says "unsolicited" instead.
    record::Entry Rx(std::int64_t micros, const std::vector<std::uint8_t>& bytes,
                     std::uint64_t request, std::chrono::microseconds after) const {
        record::Entry entry = Tx(micros, bytes, request);
        entry.direction = record::Entry::Direction::rx;
        entry.sinceRequest = after;
        return entry;
    }
    // Every summary has request 3 and closes 1.123999 s after opening, which puts its wall time at
    // 03:20:02.123999. The closing reason stays at its default, which JSON writes as "timeout",
    // unless the case sets another. An empty verdict becomes null in JSON and leaves no trace in
    // the text.
    record::Summary Closed(std::optional<std::chrono::microseconds> reply, std::size_t received,
                           bool echo, const char* verdict) const {
        record::Summary summary;
        summary.request = 3;
        summary.at = At(1'123'999);
        summary.sinceOpen = 1'123'999us;
        summary.port = &period;
        summary.received = received;
        summary.echo = echo;
        summary.replyTime = reply;
        summary.judgement.verdict = verdict;
        return summary;
    }

    record::PortPeriod period;
};

TEST_F(Formats, EntriesAndSummariesAsTextAndJson) {
    // One event and its expected line in each form. A null text or json means that this form is
    // not checked for the case.
    struct Case {
        const char* what;
        // Called once for each checked form, with a string that starts out empty, so the expected
        // value is the whole output, including its line break.
        std::function<void(record::Format, std::string&)> append;
        const char* text;
        const char* json;
    };
    // The Append functions are called without their namespace: they are found through their record
    // arguments. The expected times rest on the UTC zone from SetUp.
    const std::vector<Case> cases = {
        {"request", [&](auto f, auto& out) { AppendEntry(f, Tx(123456, kRequest, 3), out); },
         "2026-12-21 03:20:01.123456 +00:00  COM1  TX  01 03 00 00 00 0A C5 CD\n",
         R"({"type":"TX","time":"2026-12-21T03:20:01.123456+00:00","since_open_us":123456,)"
         R"("port":"COM1","device":"/dev/pts/7","bytes":"01030000000AC5CD","request":3,)"
         R"("typed":false})"
         "\n"},
        {"typed key",
         [&](auto f, auto& out) {
             // A typed key belongs to no request, so JSON has a null request beside "typed":true.
             // In text the word "typed" follows the bytes.
             auto entry = Tx(500000, kKey, 0);
             entry.typed = true;
             AppendEntry(f, entry, out);
         },
         "2026-12-21 03:20:01.500000 +00:00  COM1  TX  41  typed\n",
         R"({"type":"TX","time":"2026-12-21T03:20:01.500000+00:00","since_open_us":500000,)"
         R"("port":"COM1","device":"/dev/pts/7","bytes":"41","request":null,"typed":true})"
         "\n"},
        {"reply", [&](auto f, auto& out) { AppendEntry(f, Rx(131002, kReply, 3, 7546us), out); },
         "2026-12-21 03:20:01.131002 +00:00  COM1  RX  01 03 02 01 00 B9 D4  +7.546 ms\n",
         R"({"type":"RX","time":"2026-12-21T03:20:01.131002+00:00","since_open_us":131002,)"
         R"("port":"COM1","device":"/dev/pts/7","bytes":"0103020100B9D4","request":3,)"
         R"("after_us":7546})"
         "\n"},
        {"reply after a second",
         [&](auto f, auto& out) { AppendEntry(f, Rx(999, kKey, 3, 1'000'020us), out); },
         "2026-12-21 03:20:01.000999 +00:00  COM1  RX  41  +1000.020 ms\n", nullptr},
        {"unsolicited", [&](auto f, auto& out) { AppendEntry(f, Rx(2, kKey, 0, 0us), out); },
         "2026-12-21 03:20:01.000002 +00:00  COM1  RX  41  unsolicited\n",
         R"({"type":"RX","time":"2026-12-21T03:20:01.000002+00:00","since_open_us":2,)"
         R"("port":"COM1","device":"/dev/pts/7","bytes":"41","request":null,"after_us":null})"
         "\n"},
        {"CRC ok",
         [&](auto f, auto& out) { AppendSummary(f, Closed(7546us, 25, false, "CRC ok"), out); },
         "2026-12-21 03:20:02.123999 +00:00  COM1  ==  request 3  25 bytes  echo no  "
         "reply +7.546 ms  CRC ok\n",
         R"({"type":"summary","time":"2026-12-21T03:20:02.123999+00:00",)"
         R"("since_open_us":1123999,"port":"COM1","device":"/dev/pts/7","request":3,)"
         R"("received":25,"echo":false,"reply_us":7546,"verdict":"CRC ok","exception":null,"values":null,)"
         R"("closed":"timeout"})"
         "\n"},
        {"CRC bad",
         [&](auto f, auto& out) { AppendSummary(f, Closed(12000us, 1, true, "CRC bad"), out); },
         "2026-12-21 03:20:02.123999 +00:00  COM1  ==  request 3  1 byte  echo yes  "
         "reply +12.000 ms  CRC bad\n",
         R"({"type":"summary","time":"2026-12-21T03:20:02.123999+00:00",)"
         R"("since_open_us":1123999,"port":"COM1","device":"/dev/pts/7","request":3,)"
         R"("received":1,"echo":true,"reply_us":12000,"verdict":"CRC bad","exception":null,)"
         R"("values":null,"closed":"timeout"})"
         "\n"},
        {"no reply",
         [&](auto f, auto& out) {
             // Without a reply time, JSON has a null reply_us and the text drops the "reply +"
             // part. The words "no reply" at the end of the line are the verdict passed in here.
             AppendSummary(f, Closed(std::nullopt, 0, false, "no reply"), out);
         },
         "2026-12-21 03:20:02.123999 +00:00  COM1  ==  request 3  0 bytes  echo no  no reply\n",
         R"({"type":"summary","time":"2026-12-21T03:20:02.123999+00:00",)"
         R"("since_open_us":1123999,"port":"COM1","device":"/dev/pts/7","request":3,)"
         R"("received":0,"echo":false,"reply_us":null,"verdict":"no reply","exception":null,)"
         R"("values":null,"closed":"timeout"})"
         "\n"},
        {"no verdict",
         [&](auto f, auto& out) {
             // With no verdict the text line ends at the reply time, where 800 µs is padded to
             // +0.800 ms. The closing reason, "next request", is seen in JSON but not in the text.
             auto summary = Closed(800us, 4, true, "");
             summary.closed = record::Summary::Closed::nextRequest;
             AppendSummary(f, summary, out);
         },
         "2026-12-21 03:20:02.123999 +00:00  COM1  ==  request 3  4 bytes  echo yes  "
         "reply +0.800 ms\n",
         R"({"type":"summary","time":"2026-12-21T03:20:02.123999+00:00",)"
         R"("since_open_us":1123999,"port":"COM1","device":"/dev/pts/7","request":3,)"
         R"("received":4,"echo":true,"reply_us":800,"verdict":null,"exception":null,"values":null,)"
         R"("closed":"next request"})"
         "\n"},
        {"exception",
         [&](auto f, auto& out) {
             // The words of the verdict and the exception number are separate fields, and JSON
             // carries both. The verdict ends in a bracket followed by a quote, which would close
             // a plain raw string, so the expected line uses the delimiter x.
             auto summary = Closed(3100us, 5, false, "exception 02 (illegal data address)");
             summary.judgement.exception = 2;
             summary.closed = record::Summary::Closed::complete;
             AppendSummary(f, summary, out);
         },
         "2026-12-21 03:20:02.123999 +00:00  COM1  ==  request 3  5 bytes  echo no  "
         "reply +3.100 ms  exception 02 (illegal data address)\n",
         R"({"type":"summary","time":"2026-12-21T03:20:02.123999+00:00",)"
         R"("since_open_us":1123999,"port":"COM1","device":"/dev/pts/7","request":3,)"
         R"("received":5,"echo":false,"reply_us":3100,)"
         R"x("verdict":"exception 02 (illegal data address)","exception":2,"values":null,)x"
         R"("closed":"complete"})"
         "\n"},
        {"values",
         [&](auto f, auto& out) {
             // Register values are unsigned 16-bit numbers: 65535 must be written as such and not
             // as -1. Text is not checked in this case.
             auto summary = Closed(2000us, 9, false, "CRC ok");
             summary.judgement.values = std::vector<std::uint16_t>{256, 65535};
             summary.closed = record::Summary::Closed::complete;
             AppendSummary(f, summary, out);
         },
         nullptr,
         R"({"type":"summary","time":"2026-12-21T03:20:02.123999+00:00",)"
         R"("since_open_us":1123999,"port":"COM1","device":"/dev/pts/7","request":3,)"
         R"("received":9,"echo":false,"reply_us":2000,"verdict":"CRC ok","exception":null,)"
         R"("values":[256,65535],"closed":"complete"})"
         "\n"},
        {"interrupted",
         [&](auto f, auto& out) {
             // Unlike the timeout, next request and complete cases, an interrupted request shows
             // its closing reason in the text too, in the place where a verdict would stand.
             auto summary = Closed(std::nullopt, 0, false, "");
             summary.closed = record::Summary::Closed::interrupted;
             AppendSummary(f, summary, out);
         },
         "2026-12-21 03:20:02.123999 +00:00  COM1  ==  request 3  0 bytes  echo no  "
         "interrupted\n",
         R"({"type":"summary","time":"2026-12-21T03:20:02.123999+00:00",)"
         R"("since_open_us":1123999,"port":"COM1","device":"/dev/pts/7","request":3,)"
         R"("received":0,"echo":false,"reply_us":null,"verdict":null,"exception":null,)"
         R"("values":null,"closed":"interrupted"})"
         "\n"},
        {"port opened", [&](auto f, auto& out) { AppendPortOpened(f, period, out); },
         "# 2026-12-21 03:20:01.000000 +00:00  COM1  opened /dev/pts/7  9600 8N2\n",
         R"({"type":"open","time":"2026-12-21T03:20:01.000000+00:00","since_open_us":0,)"
         R"("port":"COM1","device":"/dev/pts/7","baud":9600,"parity":"none","data_bits":8,)"
         R"("stop_bits":2})"
         "\n"},
        {"capture started", [&](auto f, auto& out) { AppendCaptureStart(f, At(981220).wall, out); },
         "# 2026-12-21 03:20:01.981220 +00:00  capture started\n",
         R"({"type":"capture","time":"2026-12-21T03:20:01.981220+00:00"})"
         "\n"},
    };
    // The checks are EXPECTs, so one wrong line does not hide the cases after it; c.what tells
    // which case failed.
    for (const Case& c : cases) {
        if (c.text != nullptr) {
            std::string text;
            c.append(record::Format::text, text);
            EXPECT_EQ(text, c.text) << c.what;
        }
        if (c.json != nullptr) {
            std::string json;
            c.append(record::Format::json, json);
            EXPECT_EQ(json, c.json) << c.what;
        }
    }
}

// Flow, modem lines and RS-485 appear where they were asked for, as they are in force.
TEST_F(Formats, PortOpenedShowsTheLineControlInForce) {
    // The plain "port opened" case leaves the line control at its defaults and expects none of
    // these parts, so each part below appears because of a value set here.
    period.opening.baud = 250000;
    period.opening.control.flow = port::Flow::rtsCts;
    period.opening.control.dtr = false;
    // Six values but five parts in the output: the first switches RS-485 on and has no field of
    // its own. The rest follow in order: RTS on while sending, off after it, 100 ms before, 5 ms
    // after, and receiving during sending.
    period.opening.control.rs485 = {true, true, false, 100, 5, true};
    std::string text;
    AppendPortOpened(record::Format::text, period, text);
    EXPECT_EQ(text,
              "# 2026-12-21 03:20:01.000000 +00:00  COM1  opened /dev/pts/7  250000 8N2  flow "
              "rtscts  DTR off  RS-485 rts-on-send on rts-after-send off delay-before 100 "
              "delay-after 5 rx-during-tx on\n");
    std::string json;
    AppendPortOpened(record::Format::json, period, json);
    EXPECT_EQ(json, R"({"type":"open","time":"2026-12-21T03:20:01.000000+00:00","since_open_us":0,)"
                    R"("port":"COM1","device":"/dev/pts/7","baud":250000,"parity":"none",)"
                    R"("data_bits":8,"stop_bits":2,"flow":"rtscts","dtr":false,)"
                    R"("rs485":{"rts_on_send":true,"rts_after_send":false,"delay_before_ms":100,)"
                    R"("delay_after_ms":5,"rx_during_tx":true}})"
                    "\n");
}

// A raw TCP port carries no line settings: whatever the host was given, the record shows none.
TEST_F(Formats, PortOpenedOverRawTcpShowsNoLineSettings) {
    period.opening.path = "tcp://127.0.0.1:4001";
    period.opening.baud = 115200;
    period.opening.parity = port::pEven;
    std::string text;
    AppendPortOpened(record::Format::text, period, text);
    EXPECT_EQ(
        text,
        "# 2026-12-21 03:20:01.000000 +00:00  COM1  opened tcp://127.0.0.1:4001  raw bytes\n");
    std::string json;
    AppendPortOpened(record::Format::json, period, json);
    EXPECT_EQ(json, R"({"type":"open","time":"2026-12-21T03:20:01.000000+00:00","since_open_us":0,)"
                    R"("port":"COM1","device":"tcp://127.0.0.1:4001","raw_bytes":true})"
                    "\n");
}

// POSIX zone strings count hours west of UTC, so their sign is the reverse of the written offset:
// "IST-5:30" gives +05:30. 03:20:01 UTC is then 08:50:01. Half-hour zones also show that the
// minutes of the offset are kept.
TEST_F(Formats, WallTimeCarriesTheLocalOffset) {
    ::setenv("TZ", "IST-5:30", 1);
    ::tzset();
    std::string text;
    record::AppendWallTime(At(42).wall, false, text);
    EXPECT_EQ(text, "2026-12-21 08:50:01.000042 +05:30");
    ::setenv("TZ", "NST3:30", 1);
    ::tzset();
    // The Append functions add to what the string holds, so it is emptied between the two forms.
    text.clear();
    record::AppendWallTime(At(42).wall, true, text);
    // Three and a half hours west takes 03:20:01 back over midnight to 23:50:01, so the date must
    // go back to the 20th as well. The flag passed as true gives the JSON form, with a T and no
    // space before the offset.
    EXPECT_EQ(text, "2026-12-20T23:50:01.000042-03:30");
}

TEST_F(Formats, DevicePathsAreEscapedInJson) {
    period.opening.path = "/tmp/a \"b\"\\c\n";
    std::string json;
    AppendEntry(record::Format::json, Tx(0, kKey, 0), json);
    EXPECT_NE(json.find(R"("device":"/tmp/a \"b\"\\c\u000A")"), std::string::npos) << json;
}

// A text line stays one line whatever a name holds: a line break, an ESC and the backslash
// are written as \xNN, each byte else as it is.
TEST_F(Formats, ControlCharactersAreEscapedInText) {
    period.opening.portName = "/dev/a\nb";
    // DEL is escaped like the control characters below 0x20, while C3 A9, the UTF-8 for é, passes
    // through. The backslash becomes \x5C so that a name which really contains the four characters
    // \x0A cannot be taken for an escaped line break.
    period.opening.path = "/dev/a\nb\x1B[2J\\c\x7F\xC3\xA9";
    std::string text;
    AppendPortOpened(record::Format::text, period, text);
    AppendEntry(record::Format::text, Tx(0, kKey, 0), text);
    // The verdict goes through the same escaping as the names; its CR and LF would otherwise split
    // the summary into more lines.
    AppendSummary(record::Format::text, Closed(std::nullopt, 0, false, "expected 01\r\n"), text);
    EXPECT_EQ(text,
              "# 2026-12-21 03:20:01.000000 +00:00  /dev/a\\x0Ab  opened "
              "/dev/a\\x0Ab\\x1B[2J\\x5Cc\\x7F\xC3\xA9  9600 8N2\n"
              "2026-12-21 03:20:01.000000 +00:00  /dev/a\\x0Ab  TX  41\n"
              "2026-12-21 03:20:02.123999 +00:00  /dev/a\\x0Ab  ==  request 3  0 bytes  echo no"
              "  expected 01\\x0D\\x0A\n");
}

// A path is bytes: JSON gets valid UTF-8 with U+FFFD for each byte that is not UTF-8, and the
// bytes themselves as hex beside it; a path that is UTF-8 gets no copy.
TEST_F(Formats, DevicePathsStayValidUtf8InJsonAndKeepTheirBytesBeside) {
    struct Case {
        const char* what;
        std::string path;
        std::string shown;
        std::string hex;  // empty: no device_hex
    };
    // The UTF-8 form of U+FFFD.
    const std::string kReplacement = "\xEF\xBF\xBD";
    // Each bad sequence gives one replacement for every byte, not one for the sequence: C0 AF, a
    // slash in two bytes, gives two, and the cut E2 82 also gives two. ED A0 80 would be U+D800
    // and F4 90 80 80 would be U+110000, which have the shape of UTF-8 but are not allowed in it.
    // The hex covers the whole path, its good bytes included.
    const std::vector<Case> cases = {
        {"UTF-8 of two, three and four bytes", "/dev/\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x8C",
         "/dev/\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x8C", ""},
        {"Latin-1", "/dev/caf\xE9", "/dev/caf" + kReplacement, "2F6465762F636166E9"},
        {"a stray continuation byte", "/d\x80", "/d" + kReplacement, "2F6480"},
        {"an overlong slash", "/\xC0\xAF", "/" + kReplacement + kReplacement, "2FC0AF"},
        {"a surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement, "EDA080"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80",
         kReplacement + kReplacement + kReplacement + kReplacement, "F4908080"},
        {"a sequence cut short", "/x\xE2\x82", "/x" + kReplacement + kReplacement, "2F78E282"},
        {"0xFF", "\xFF", kReplacement, "FF"},
    };
    for (const Case& c : cases) {
        period.opening.path = c.path;
        // Entries and summaries are written by different functions, so each path is tried in both.
        for (const bool summary : {false, true}) {
            std::string json;
            if (summary) {
                AppendSummary(record::Format::json, Closed(std::nullopt, 0, false, ""), json);
            } else {
                AppendEntry(record::Format::json, Tx(0, kKey, 0), json);
            }
            std::string expected = R"("device":")" + c.shown + '"';
            if (!c.hex.empty()) {
                expected += R"(,"device_hex":")" + c.hex + '"';
            }
            // The comma after the expected text shows that the value ends there and the next field
            // follows. The line below checks the other direction: device_hex must be absent when
            // the path is valid UTF-8.
            EXPECT_NE(json.find(expected + ','), std::string::npos) << c.what << ": " << json;
            EXPECT_EQ(json.find("device_hex") != std::string::npos, !c.hex.empty()) << c.what;
        }
    }
}

// The choice rests on the ending ".jsonl" with its dot: "run.json" and a bare "jsonl" both give
// text, as do the other names tried here.
TEST(FormatChoice, ByTheFileName) {
    EXPECT_EQ(record::FormatFor("run.jsonl"), record::Format::json);
    EXPECT_EQ(record::FormatFor("/tmp/x.jsonl"), record::Format::json);
    EXPECT_EQ(record::FormatFor("run.log"), record::Format::text);
    EXPECT_EQ(record::FormatFor("run.txt"), record::Format::text);
    EXPECT_EQ(record::FormatFor("run.json"), record::Format::text);
    EXPECT_EQ(record::FormatFor("jsonl"), record::Format::text);
}

}  // namespace
