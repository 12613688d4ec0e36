// One recording, many consumers: every consumer gets the same entries and summaries, with the
// same stamps, the host's flush and the end.

#include <gtest/gtest.h>

#include <chrono>

#include "RecordFixture.h"
#include "record/Recording.h"
#include "support/Pty.h"

using namespace std::chrono_literals;

namespace {

// Counts calls instead of keeping a flag, so a Flush or Ended delivered twice shows up as 2.
class EndingSink : public recordtest::KeepingSink {
  public:
    int flushes = 0;
    int ends = 0;
    void Flush() override { ++flushes; }
    void Ended() override { ++ends; }
};

TEST(Recording, EveryConsumerGetsTheSameStampedRecordThenTheEnd) {
    testsupport::Pty device;
    testsupport::FakeWindow window;
    testsupport::MemoryTerminal terminal;
    port::TApdComPort port;
    // The window goes in twice: as the controls the exchange reads and as the receiver of its
    // outcomes.
    exchange::Exchange ex(window, terminal, port, window);
    record::Recording recording(200ms);
    EndingSink first;
    EndingSink second;
    recording.AddConsumer(first);
    recording.AddConsumer(second);
    // Without this the window's port pointer stays null and PumpFor dispatches no port events.
    window.AttachPort(port);
    window.onRequestSending = [&](const exchange::Request& request) {
        recording.Request(request.trigger);
    };
    port.SetDevicePath(device.path());
    port.SetBaud(115200);
    // Attached while the port is still closed, so the opening itself falls within the record; the
    // one period expected below depends on it.
    recording.Attach(port);
    port.SetOpen(true);

    for (int i = 0; i < 3; ++i) {
        window.editText = "01 02";
        ex.btnGoClick();
        EXPECT_EQ(device.Read(2), "\x01\x02");
        device.Write("\x01\x02\x03");
        // Bounds the wait: a reply that never comes ends the loop after 5 s and leaves the checks
        // below to fail.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (first.Rx().size() < static_cast<std::size_t>(i + 1) &&
               std::chrono::steady_clock::now() < deadline) {
            window.PumpFor(10ms);
            recording.Take();
        }
    }
    recording.Flush();
    EXPECT_EQ(first.flushes, 1);
    recording.End();
    record::Recording::Detach(port);

    // The sizes are asserted, not just expected, because the loops below index the second sink by
    // the first one's counts.
    ASSERT_EQ(first.summaries.size(), 3u);
    ASSERT_GE(first.entries.size(), 6u);  // three requests, their replies in one read or more
    ASSERT_EQ(second.summaries.size(), first.summaries.size());
    ASSERT_EQ(second.entries.size(), first.entries.size());
    for (std::size_t i = 0; i < first.entries.size(); ++i) {
        // Exact equality holds only if an entry is stamped once for both sinks; a clock reading
        // per sink would differ.
        EXPECT_EQ(second.entries[i].entry.at.steady, first.entries[i].entry.at.steady);
        EXPECT_EQ(second.entries[i].entry.sinceRequest, first.entries[i].entry.sinceRequest);
        EXPECT_EQ(second.entries[i].bytes, first.entries[i].bytes);
    }
    for (std::size_t i = 0; i < first.summaries.size(); ++i) {
        // Two empty reply times would also compare equal, so a value is required first.
        ASSERT_TRUE(first.summaries[i].replyTime.has_value());
        EXPECT_EQ(second.summaries[i].replyTime, first.summaries[i].replyTime);
        EXPECT_EQ(second.summaries[i].at.steady, first.summaries[i].at.steady);
    }
    EXPECT_EQ(first.periods.size(), 1u);
    EXPECT_EQ(second.periods.size(), 1u);
    EXPECT_EQ(first.ends, 1);
    EXPECT_EQ(second.ends, 1);
    // Checked after End, so it also shows that ending adds no flush of its own.
    EXPECT_EQ(second.flushes, 1);
    recording.End();  // once only
    EXPECT_EQ(first.ends, 1);
    port.SetOpen(false);
}

}  // namespace
