// Reply times as the record takes them: against a Modbus RTU slave that answers after a known
// delay, in a deferred run, and while the port would otherwise pace its reading. Run alone
// (RUN_SERIAL): they measure milliseconds.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ModbusSlave.h"
#include "RecordFixture.h"
#include "support/Pty.h"
#include "wire/WireImpl.h"

using namespace std::chrono_literals;
using recordtest::ModbusSlave;
using recordtest::RecordFixture;

namespace {

std::chrono::microseconds Ms(int ms) {
    return std::chrono::milliseconds(ms);
}

class ReplyTime : public RecordFixture {
  protected:
    // One Modbus request to the slave, which answers delay after it; the record's reply time is
    // that delay, plus the two ways across the slave's relay and the pty: a few ms on an idle
    // machine, but the wake-ups of three processes can wait over 80 ms on a machine loaded past
    // its cores. The bound is generous for that and well inside the 1000 ms timeout.
    void ExpectTheReplyTimeOf(std::chrono::microseconds delay) {
        window.editText = "01 04 00 00 00 02 71 CB";
        ex.btnGoClick();
        ASSERT_TRUE(RecordSummaries(1));
        const record::Summary& summary = kept.summaries[0];
        EXPECT_EQ(summary.judgement.verdict, "CRC ok");
        ASSERT_TRUE(summary.replyTime);
        EXPECT_GE(*summary.replyTime, delay);
        EXPECT_LT(*summary.replyTime, delay + Ms(250));
        const auto rx = kept.Rx();
        ASSERT_FALSE(rx.empty());
        EXPECT_EQ(rx[0].entry.sinceRequest, *summary.replyTime);
        EXPECT_EQ(rx[0].entry.request, 1u);
    }
};

TEST_F(ReplyTime, ReplyTimeIsTheDelayOfTheSlave) {
    ModbusSlave slave({"--delay-ms", "50"});
    OpenOn(slave.Path());
    ExpectTheReplyTimeOf(Ms(50));
}

// A device that sends a byte every 10 ms keeps the port's read pacing at its slowest, so that a
// read waits some 30 ms after each byte; a reply window reads at once all the same. The reply
// comes 3 ms after such a byte.
TEST_F(ReplyTime, ReplyTimeIsNotHeldBackByReadPacing) {
    using Clock = std::chrono::steady_clock;
    testsupport::Pty device;
    OpenOn(device.path());
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop) {
            device.Write("\xEE");
            std::this_thread::sleep_for(10ms);
        }
    });
    window.PumpFor(400ms);  // the pacer learns the slow rate
    window.editText = "41 42";
    ex.btnGoClick();
    std::string request;
    while (request.find("AB") == std::string::npos) {
        request += device.Read(1, 2s);
        ASSERT_FALSE(request.empty());
    }
    const auto seen = Clock::now();
    stop = true;
    trickle.join();
    while (Clock::now() - seen < 50ms) {
        device.Write("\xEE");
        std::this_thread::sleep_for(10ms);
    }
    device.Write("\xEE");
    std::this_thread::sleep_for(3ms);
    device.Write("\x06\x07");
    const auto answered = Clock::now() - seen;
    const auto hasReply = [](const recordtest::Kept& rx) {
        return rx.bytes.find('\x06') != std::string::npos;
    };
    ASSERT_TRUE(RecordUntil([&] {
        const auto rx = kept.Rx();
        return std::any_of(rx.begin(), rx.end(), hasReply);
    }));
    for (const auto& rx : kept.Rx()) {
        if (hasReply(rx)) {
            EXPECT_EQ(rx.entry.request, 1u);
            EXPECT_GE(rx.entry.sinceRequest, answered);
            // Only the two ways across the pty on top; a paced read would add some 27 ms.
            EXPECT_LT(rx.entry.sinceRequest - answered, Ms(15));
        }
    }
}

// The wire's worker held up between the hand-off and the write, as on a machine loaded far past
// its cores: the reply time counts from when the request was on the wire, so it is the slave's
// delay and not the hold-up's on top.
TEST_F(ReplyTime, AWorkerHeldUpBeforeTheWriteDoesNotMoveTheReplyTime) {
    struct HeldUp {
        explicit HeldUp(std::chrono::microseconds hold) {
            wire::Wire::Impl::holdUpMicroseconds = hold.count();
        }
        ~HeldUp() { wire::Wire::Impl::holdUpMicroseconds = 0; }
    };
    ModbusSlave slave({"--delay-ms", "20"});
    OpenOn(slave.Path());
    const HeldUp held(Ms(300));
    const auto handedAt = std::chrono::steady_clock::now();
    ExpectTheReplyTimeOf(Ms(20));  // counted from the hand-off it would be over 320 ms
    const auto tx = std::find_if(kept.entries.begin(), kept.entries.end(), [](const auto& kept) {
        return kept.entry.direction == record::Entry::Direction::tx;
    });
    ASSERT_NE(tx, kept.entries.end());
    EXPECT_GE(tx->entry.at.steady - handedAt, Ms(300));  // stamped at the write
}

TEST_F(ReplyTime, DeferredRunIsRecordedAsItHappens) {
    ModbusSlave slave({"--delay-ms", "20"});
    OpenOn(slave.Path());
    window.editText = "01 03 00 00 00 0A C5 CD";
    window.continuous = true;
    // A pause of 249 ms, the longest of a run that writes the terminal only at Stop: long next
    // to the slave's 20 ms, so that a reply late on a loaded machine still comes within it.
    window.delay = 299;
    const auto pause = Ms(299 - 50);
    auto stoppedAt = std::chrono::steady_clock::time_point::max();
    window.onPump = [&] {
        if (ex.State().Requests >= 5 && !ex.State().StopSend) {
            stoppedAt = std::chrono::steady_clock::now();
            ex.btnStopClick();
        }
    };
    ex.btnGoClick();
    window.onPump = nullptr;
    ASSERT_TRUE(RecordSummaries(5));
    for (const record::Summary& summary : kept.summaries) {
        EXPECT_EQ(summary.judgement.verdict, "CRC ok");
        ASSERT_TRUE(summary.replyTime);
        EXPECT_GE(*summary.replyTime, Ms(20));
        EXPECT_LT(*summary.replyTime, pause);  // the wire's, not the pause's or Stop's
    }
    // Four requests and their replies came before the Stop that wrote them into the terminal.
    std::size_t before = 0;
    for (const auto& kept : kept.entries) {
        before += kept.entry.at.steady < stoppedAt ? 1 : 0;
    }
    EXPECT_GE(before, 9u);
    EXPECT_EQ(terminal.LineCount(), kept.entries.size());
}

}  // namespace
