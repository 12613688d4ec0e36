/*
 * Checks the record that a fast continuous run keeps in place of showing its blocks, and the
 * replay of that record. Requests and received blocks go in through SaveHistory, which takes them
 * from SendBuf and RxStr, and StopHandling or ReplayHistory turns them into terminal lines. The
 * controls are plain fields of a fake window, so no port is opened and no Send is clicked; the
 * shared fixture sets up the state that a run in progress would have.
 */
#include <gtest/gtest.h>

#include <string>

#include "ExchangeFixture.h"

using testsupport::RxRun;
using testsupport::TxRun;

namespace {

class History : public ExchangeFixture {
  protected:
    void SetUp() override {
        window.continuous = true;
        window.delay = 100;  // a deferred run
        window.running = true;
        state().SendBuf = std::string("\x01\x03", 2);
    }
    void Receive(std::string bytes) {
        // SaveHistory takes no bytes itself: false records what RxStr holds at that moment, true
        // records SendBuf.
        state().RxStr = bytes;
        ex.SaveHistory(false);
    }
};

TEST(DeferDisplay, HoldsBelow300MillisecondsInAContinuousRunOnly) {
    struct Case {
        int delay;
        bool continuous;
        bool defer;
    };
    // The limit lies between 299 and 300. Delays under 50 still defer, and without a continuous
    // run neither 299 nor 50 does.
    for (const Case c : {Case{299, true, true}, Case{300, true, false}, Case{50, true, true},
                         Case{20, true, true}, Case{299, false, false}, Case{50, false, false}}) {
        testsupport::FakeWindow window;
        testsupport::MemoryTerminal terminal;
        port::TApdComPort port;
        exchange::Exchange ex(window, terminal, port, window);
        window.delay = c.delay;
        window.continuous = c.continuous;
        EXPECT_EQ(ex.DeferDisplay(), c.defer) << c.delay << " " << c.continuous;
    }
}

TEST_F(History, RecordsWithoutRenderingAndReplaysInOrderAndColour) {
    for (int i = 0; i < 3; ++i) {
        ex.SaveHistory(true);
        Receive(std::string("\x01\x03\x02", 3));
    }
    EXPECT_EQ(terminal.LineCount(), 0u);
    EXPECT_EQ(state().HistCount, 6);

    // The window still says continuous with a delay of 100, so stopping replays the six entries.
    ex.StopHandling();

    ASSERT_EQ(terminal.LineCount(), 6u);
    for (std::size_t i = 0; i < 6; i += 2) {
        EXPECT_EQ(terminal.Runs(i), std::vector{TxRun("01 03 ")});
        EXPECT_EQ(terminal.Runs(i + 1), std::vector{RxRun("01 03 02 ")});
    }
    EXPECT_TRUE(state().StopSend);
    EXPECT_FALSE(window.running);
    EXPECT_EQ(state().HistCount, 6);                  // kept until the next Send
    EXPECT_EQ(state().RxStr.view(), "\x01\x03\x02");  // the last replayed block stays
}

TEST_F(History, EmptyReceivedBlockReplaysAsAnEmptyLine) {
    Receive("");
    ex.ReplayHistory();
    ASSERT_EQ(terminal.LineCount(), 1u);
    EXPECT_EQ(terminal.Line(0), "");
}

TEST_F(History, ReplayUsesTheViewInForceAtReplayTime) {
    Receive("OK");
    // The record holds bytes, not rendered text: switching the view after recording gives "OK"
    // instead of "4F 4B ".
    window.termAscii = true;
    ex.ReplayHistory();
    EXPECT_EQ(terminal.Lines(), std::vector<std::string>{"OK"});
}

TEST_F(History, TheCallThatFindsItFullStopsAndReplaysAllAndRecordsNothing) {
    // The record takes 1000 entries; the loop fills it exactly, and filling the last place does
    // not yet stop the run.
    for (int i = 0; i < 1000; ++i) {
        Receive(std::to_string(i));
    }
    EXPECT_EQ(state().HistCount, 1000);
    EXPECT_EQ(terminal.LineCount(), 0u);
    ASSERT_TRUE(window.running);

    state().RxStr = "not recorded";
    ex.SaveHistory(false);

    EXPECT_TRUE(state().StopSend);
    EXPECT_FALSE(window.running);
    EXPECT_EQ(state().HistCount, 1000);
    // The place after the last entry can be read and stays empty, so the block that found the
    // record full was not stored there.
    EXPECT_TRUE(state().History[1000].empty());
    ASSERT_EQ(terminal.LineCount(), 1000u);
    EXPECT_EQ(terminal.Line(0), "30 ");
    EXPECT_EQ(terminal.Line(999), "39 39 39 ");
}

TEST_F(History, StopOutsideADeferredRunReplaysNothing) {
    ex.SaveHistory(true);
    // Stop asks for the delay in force at that moment; at 300 the run no longer counts as
    // deferred, so the entry made before stays unshown.
    window.delay = 300;
    ex.StopHandling();
    EXPECT_EQ(terminal.LineCount(), 0u);
    EXPECT_FALSE(window.running);
}

}  // namespace
