// The record of a real exchange: reply windows and CRC verdicts, against a Modbus
// RTU slave on libmodbus and against devices a test plays on a pseudo-terminal.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ModbusSlave.h"
#include "RecordFixture.h"
#include "checksum/CRC16.h"
#include "record/VerdictKind.h"
#include "support/Pty.h"

using namespace std::chrono_literals;
using recordtest::ModbusSlave;
using recordtest::RecordFixture;

namespace {

std::string WithCrc(std::string frame) {
    const auto crc = static_cast<std::uint16_t>(checksum::CalcCRC(frame));
    frame += static_cast<char>(crc >> 8);  // wire order: the result's high byte goes first
    frame += static_cast<char>(crc & 0xFF);
    return frame;
}

class Record : public RecordFixture {};

TEST_F(Record, VerdictsAgainstAModbusSlave) {
    struct Case {
        const char* what;
        std::vector<std::string> slave;
        const char* request;
        const char* verdict;
        std::size_t received;
        record::Summary::Closed closed;
        bool echo = false;
    };
    using Closed = record::Summary::Closed;
    const std::vector<Case> cases = {
        // Ten holding registers: 01 03 14, 20 bytes, CRC.
        // Ten holding registers: 01 03 14, 20 bytes, CRC; the window closes with its last byte.
        {"answered", {}, "01 03 00 00 00 0A C5 CD", "CRC ok", 25, Closed::complete},
        {"one byte changed",
         {"--change-byte", "5"},
         "01 03 00 00 00 0A C5 CD",
         "CRC bad",
         25,
         Closed::complete},
        {"silent", {"--silent"}, "01 03 00 00 00 0A C5 CD", "no reply", 0, Closed::timeout},
        // Function 06 is answered byte for byte with the request itself.
        // (and so counts as its echo, as the Responses counter counts it).
        {"write single register",
         {},
         "01 06 00 01 00 03 98 0B",
         "CRC ok",
         8,
         Closed::complete,
         true},
        // The slave ignores a frame without its CRC; no verdict either way.
        {"no CRC", {}, "01 03 00 00 00 0A", "", 0, Closed::timeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recordtest::KeepingSink fresh;
        ModbusSlave slave(c.slave);
        ASSERT_FALSE(slave.Path().empty());
        kept = fresh;
        if (kept.periods.empty() && &c == cases.data()) {
            OpenOn(slave.Path());
        } else {
            port.SetDevicePath(slave.Path());
            port.SetOpen(true);
        }
        window.editText = c.request;
        ex.btnGoClick();
        ASSERT_TRUE(RecordSummaries(1));
        const record::Summary& summary = kept.summaries.at(0);
        EXPECT_EQ(summary.judgement.verdict, c.verdict);
        EXPECT_EQ(summary.received, c.received);
        EXPECT_EQ(summary.echo, c.echo);
        EXPECT_EQ(summary.replyTime.has_value(), c.received > 0);
        EXPECT_EQ(summary.closed, c.closed);
        port.SetOpen(false);  // before the slave's terminal goes
    }
}

TEST_F(Record, WindowsOpenAtRequestsAndCloseAtTheNextOrOnTime) {
    testsupport::Pty device;
    recorder.SetReplyTimeout(200ms);
    OpenOn(device.path());
    port.SetReplyWindow(200ms);

    window.editText = "41 42";
    ex.btnGoClick();
    EXPECT_EQ(device.Read(2), "AB");
    device.Write("C");
    ASSERT_TRUE(RecordUntil([&] { return kept.Rx().size() == 1; }));
    ex.TerminalKeyPress('Z');  // a typed key inside the window neither closes it nor opens one
    EXPECT_EQ(device.Read(1), "Z");
    ex.btnGoClick();  // the next request closes the first window
    EXPECT_EQ(device.Read(2), "AB");
    ASSERT_TRUE(RecordSummaries(2));  // the second closes on time
    device.Write("D");
    ASSERT_TRUE(RecordUntil([&] { return kept.Rx().size() == 2; }));

    ASSERT_EQ(kept.summaries.size(), 2u);
    EXPECT_EQ(kept.summaries[0].closed, record::Summary::Closed::nextRequest);
    EXPECT_EQ(kept.summaries[0].received, 1u);
    EXPECT_EQ(kept.summaries[0].judgement.verdict, "");  // not a Modbus frame
    EXPECT_EQ(kept.summaries[1].closed, record::Summary::Closed::timeout);
    EXPECT_EQ(kept.summaries[1].received, 0u);
    EXPECT_FALSE(kept.summaries[1].replyTime);

    struct Expected {
        record::Entry::Direction direction;
        const char* bytes;
        std::uint64_t request;
        bool typed;
    };
    using D = record::Entry::Direction;
    const std::vector<Expected> expected = {
        {D::tx, "AB", 1, false}, {D::rx, "C", 1, false}, {D::tx, "Z", 0, true},
        {D::tx, "AB", 2, false}, {D::rx, "D", 0, false},  // unsolicited: after the window
    };
    ASSERT_EQ(kept.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(kept.entries[i].entry.direction, expected[i].direction) << i;
        EXPECT_EQ(kept.entries[i].bytes, expected[i].bytes) << i;
        EXPECT_EQ(kept.entries[i].entry.request, expected[i].request) << i;
        EXPECT_EQ(kept.entries[i].entry.typed, expected[i].typed) << i;
    }
    EXPECT_TRUE(kept.entries[4].entry.Unsolicited());
    ASSERT_EQ(kept.periods.size(), 1u);
    EXPECT_EQ(kept.periods[0].opening.path, device.path());
    EXPECT_EQ(kept.periods[0].opening.portName, "COM1");
}

TEST_F(Record, AnEchoAheadOfTheReplyIsLeftOutOfTheVerdict) {
    struct Case {
        const char* what;
        std::string answer;  // after the echo of the request
        const char* verdict;
    };
    const std::string request = WithCrc(std::string("\x01\x03\x00\x00\x00\x01", 6));
    const std::string reply = WithCrc(std::string("\x01\x03\x02\x12\x34", 5));
    std::string changed = reply;
    changed[3] = '\x13';
    const std::vector<Case> cases = {
        {"echo and a good reply", reply, "CRC ok"},
        {"echo and a changed reply", changed, "CRC bad"},
        {"echo alone", "", "echo only"},  // as a loop-back plug gives
        {"echo and a short tail", "\x01", "short reply (1 of 7 bytes)"},
    };
    testsupport::Pty device;
    OpenOn(device.path());
    window.editText.clear();
    for (const char ch : request) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        window.editText += kDigits[static_cast<unsigned char>(ch) >> 4];
        window.editText += kDigits[ch & 0x0F];
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kept.summaries.clear();
        ex.btnGoClick();
        ASSERT_EQ(device.Read(request.size()), request);
        device.Write(request + c.answer);
        ASSERT_TRUE(RecordSummaries(1));
        EXPECT_TRUE(kept.summaries[0].echo);
        EXPECT_EQ(kept.summaries[0].received, request.size() + c.answer.size());
        EXPECT_EQ(kept.summaries[0].judgement.verdict, c.verdict);
    }
}

}  // namespace

namespace {

// A summary tells the request it belongs to: its unit, its function and the time its last byte
// was due on the wire, on both clocks.
TEST_F(Record, ASummaryCarriesItsRequestsUnitFunctionAndTimeOnTheWire) {
    const ModbusSlave slave({});
    OpenOn(slave.Path());
    const auto before = std::chrono::system_clock::now();
    window.editText = "01 03 00 00 00 0A C5 CD";
    ex.btnGoClick();
    ASSERT_TRUE(RecordSummaries(1));
    ASSERT_EQ(kept.summaries.size(), 1u);
    const record::Summary& summary = kept.summaries[0];
    EXPECT_EQ(summary.step, nullptr);
    EXPECT_EQ(record::VerdictKind(summary), "ok");
    EXPECT_EQ(summary.unit, 1);
    EXPECT_EQ(summary.function, 3);
    EXPECT_GE(summary.onWire.wall, before);
    EXPECT_LE(summary.onWire.wall, summary.at.wall);
    EXPECT_LE(summary.onWire.steady, summary.at.steady);
    // The wall clock read beside the steady one: the same span from the close on each.
    const auto steadyGap = summary.at.steady - summary.onWire.steady;
    const auto wallGap = summary.at.wall - summary.onWire.wall;
    EXPECT_LT(
        std::chrono::abs(std::chrono::duration_cast<std::chrono::microseconds>(
            wallGap - std::chrono::duration_cast<std::chrono::system_clock::duration>(steadyGap))),
        std::chrono::milliseconds(50));
}

}  // namespace
