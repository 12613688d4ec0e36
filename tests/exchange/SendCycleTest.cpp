// The send cycle and the receive handlers over a real pseudo-terminal, with the window played
// by plain fields.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ExchangeFixture.h"
#include "support/Pty.h"

using namespace std::chrono_literals;
using testsupport::RxRun;
using testsupport::TxRun;

namespace {

// Four of the six bytes are zero, so the string needs its length spelled out.
const std::string kModbus("\x01\x03\x00\x00\x00\x0A", 6);

class SendCycle : public ExchangeFixture {
  protected:
    testsupport::Pty device;

    void SetUp() override {
        // The port's events are handed on to the exchange here. The test body runs with the port
        // already open on the pseudo-terminal, so a test may click Send at once.
        window.AttachPort(port);
        port.OnTriggerAvail = [this](port::TApdComPort& cp, std::uint16_t count) {
            ex.ApdComPort1TriggerAvail(cp, count);
        };
        port.OnTriggerData = [this](port::TApdComPort& cp, std::uint16_t handle) {
            ex.ApdComPort1TriggerData(cp, handle);
        };
        port.SetComNumber(1);
        // The path and the line settings are given before SetOpen, which opens the device they
        // describe.
        port.SetDevicePath(device.path());
        port.SetBaud(115200);
        port.SetParity(port::pNone);
        port.SetDataBits(8);
        port.SetStopBits(1);
        port.SetOpen(true);
    }

    // Pumps until the condition holds or a few seconds pass.
    template <typename Condition>
    bool PumpUntil(Condition done) {
        // The condition is tested before the first pump, so one that already holds costs no time.
        // Otherwise the window is pumped in slices of 20 ms, and after 5 seconds the result is
        // false.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            window.PumpFor(20ms);
        }
        return true;
    }
};

TEST_F(SendCycle, TheRoadOfOneRequest) {
    window.editText = "01 03 00 00 00 0A";
    ex.btnCRCClick();
    // The digits of the CRC are appended to the text as it stands, so the blanks between the typed
    // bytes remain and none is added.
    EXPECT_EQ(window.editText, "01 03 00 00 00 0AC5CD");

    ex.btnGoClick();

    EXPECT_EQ(device.Read(8), kModbus + "\xC5\xCD");
    EXPECT_EQ(window.status[0], "Requests: 1");
    ASSERT_EQ(terminal.LineCount(), 1u);
    EXPECT_EQ(terminal.Runs(0), std::vector{TxRun("01 03 00 00 00 0A C5 CD ")});
    EXPECT_FALSE(window.running);  // a single send gives the controls back at once

    device.Write(kModbus + "\xC5\xCD");
    ASSERT_TRUE(PumpUntil([&] { return terminal.LineCount() == 2; }));
    EXPECT_EQ(terminal.Runs(1), std::vector{RxRun("01 03 00 00 00 0A C5 CD ")});
    // No further wait is needed: the trigger is reported before the block is shown, so the count
    // is there once the second line is.
    EXPECT_EQ(window.status[1], "Responses: 1");
    EXPECT_EQ(state().Responses, 1);
    // The receive buffer is emptied after its block was shown, so the next arrival starts afresh.
    EXPECT_TRUE(state().RxStr.empty());
}

TEST_F(SendCycle, TextRequestIgnoresCaseInItsEcho) {
    window.sendTextAscii = true;
    window.editText = "AT";
    ex.btnGoClick();
    // A text request is sent with CR LF added, four bytes for "AT", and the echo has to contain
    // them too.
    EXPECT_EQ(device.Read(4), "AT\r\n");
    EXPECT_EQ(window.status[0], "Requests: 1");

    device.Write("at\r\nOK");
    ASSERT_TRUE(PumpUntil([&] { return state().Responses == 1; }));
    EXPECT_EQ(window.status[1], "Responses: 1");
}

// 41 54 are the bytes of "AT". The answer "at" is 61 74: in hex mode it is shown as received but
// does not match, so the panel keeps its label without a number.
TEST_F(SendCycle, HexRequestKeepsCaseInItsEcho) {
    window.editText = "41 54";
    ex.btnGoClick();
    EXPECT_EQ(device.Read(2), "AT");
    device.Write("at");
    ASSERT_TRUE(PumpUntil([&] { return terminal.LineCount() == 2; }));
    EXPECT_EQ(state().Responses, 0);
    EXPECT_EQ(window.status[1], "Responses:");
}

TEST_F(SendCycle, EchoSplitOverTwoArrivalsCountsOnce) {
    window.editText = "01 03 00 00 00 0A";
    ex.btnGoClick();
    device.Read(6);
    // The first half is shown as a block of its own although the trigger is not complete; the
    // match goes on over the border between the two arrivals.
    device.Write(kModbus.substr(0, 3));
    ASSERT_TRUE(PumpUntil([&] { return terminal.LineCount() == 2; }));
    device.Write(kModbus.substr(3));
    ASSERT_TRUE(PumpUntil([&] { return terminal.LineCount() == 3; }));
    // Gives a wrong second count time to appear before the total is checked.
    window.PumpFor(50ms);
    EXPECT_EQ(state().Responses, 1);
}

TEST_F(SendCycle, EchoWithAnAnswerInOneArrivalCountsFirstAndShowsOneBlock) {
    window.editText = "01 03 00 00 00 0A";
    ex.btnGoClick();
    device.Read(6);
    int responsesWhenShown = -1;
    // Replaces the fixture's handler to note the count at the moment a block is about to be read;
    // -1 would mean that the handler did not run.
    port.OnTriggerAvail = [&](port::TApdComPort& cp, std::uint16_t count) {
        responsesWhenShown = state().Responses;
        ex.ApdComPort1TriggerAvail(cp, count);
    };
    // Six echoed bytes and five of an answer, 11 in all, written at once: one count and one line
    // of 33 characters.
    device.Write(kModbus + std::string("\x01\x03\x02\x00\x07", 5));
    ASSERT_TRUE(PumpUntil([&] { return terminal.LineCount() == 2; }));
    window.PumpFor(50ms);
    EXPECT_EQ(responsesWhenShown, 1);
    EXPECT_EQ(terminal.LineCount(), 2u);
    EXPECT_EQ(terminal.Line(1), "01 03 00 00 00 0A 01 03 02 00 07 ");
}

TEST_F(SendCycle, OnlyTheCurrentTriggersHandleCountsAResponse) {
    window.editText = "01";
    ex.btnGoClick();
    const std::uint16_t current = state().TrigHandle;
    ASSERT_NE(current, 0);
    // Zero and the next handle must not count. The handle plus 0x100 has the same low byte as the
    // current one, so comparing only that byte would be caught here.
    for (const std::uint16_t other :
         {std::uint16_t(0), std::uint16_t(current + 1), std::uint16_t(current + 0x100)}) {
        ex.ApdComPort1TriggerData(port, other);
    }
    EXPECT_EQ(state().Responses, 0);
    EXPECT_EQ(window.status[1], "Responses:");
    ex.ApdComPort1TriggerData(port, current);
    EXPECT_EQ(state().Responses, 1);
}

TEST_F(SendCycle, ANewSendReplacesTheTriggerSoTheOldRequestNoLongerCounts) {
    window.editText = "01";
    ex.btnGoClick();
    EXPECT_EQ(device.Read(1), "\x01");
    window.editText = "02";
    ex.btnGoClick();
    EXPECT_EQ(device.Read(1), "\x02");
    // Two echoes of the old request come before one of the new. If the first trigger were still
    // armed, the count would go beyond 1.
    device.Write("\x01\x01\x02");
    ASSERT_TRUE(PumpUntil([&] { return state().Responses == 1; }));
    window.PumpFor(50ms);
    EXPECT_EQ(state().Responses, 1);
}

TEST_F(SendCycle, RefusedRequestsChangeNothingButShowTheirMessage) {
    window.editText = "01";
    ex.btnGoClick();
    device.Read(1);
    const auto before = state().TrigHandle;
    // A value that no Send would have left here, so that both a reset and an increase would be
    // noticed.
    state().Requests = 7;
    terminal.calls.clear();

    struct Case {
        bool ascii;
        std::string text;
        std::string message;
        int focus;
    };
    // "1" is an odd count of digits and "0G" no hex; both put the focus back into the edit box.
    // The empty text is refused without touching the focus.
    for (const Case& c : {Case{false, "0G", "Error: Could not convert string to send to binary", 1},
                          Case{false, "1", "Error: Could not convert string to send to binary", 1},
                          Case{true, "", "Error: There is not an ASCII string to send", 0}}) {
        window.messages.clear();
        window.editFocusCount = 0;
        window.sendTextAscii = c.ascii;
        window.editText = c.text;
        ex.btnGoClick();
        EXPECT_EQ(window.messages, std::vector<std::string>{c.message}) << c.text;
        EXPECT_EQ(window.editFocusCount, c.focus) << c.text;
    }
    EXPECT_EQ(state().TrigHandle, before);
    EXPECT_EQ(state().Requests, 7);
    EXPECT_EQ(state().SendBuf.view(), "\x01");
    EXPECT_TRUE(terminal.calls.empty());
    EXPECT_EQ(device.ReadAvailable(), "");
}

TEST_F(SendCycle, SendWithThePortClosedOnlyShowsTheMessage) {
    port.SetOpen(false);
    window.editText = "01";
    ex.btnGoClick();
    EXPECT_EQ(
        window.messages,
        std::vector<std::string>{
            "Error: The com port is not open yet, click the Com Parms\r\nbutton to open a port"});
    EXPECT_EQ(state().TrigHandle, 0);
    // The port is checked before the controls change, so a refused Send does not even switch them
    // to the run state and back.
    EXPECT_TRUE(window.runControlChanges.empty());
    EXPECT_TRUE(terminal.calls.empty());
}

TEST_F(SendCycle, RequestTooLongForATriggerLeavesTheRunStateUntilStop) {
    // 22 bytes are one more than a trigger takes. The error comes after the controls were switched
    // but before anything is written or counted.
    window.editText = std::string(22 * 2, 'A');
    try {
        ex.btnGoClick();
        FAIL() << "a 22-byte trigger was armed";
    } catch (const port::ETriggerTooLong& e) {
        EXPECT_STREQ(e.what(), "Data trigger too long");
    }
    EXPECT_TRUE(window.running);
    EXPECT_EQ(state().Requests, 0);
    EXPECT_EQ(device.ReadAvailable(), "");
    // The exception skipped the end of the run, so Stop has to release the controls.
    ex.btnStopClick();
    EXPECT_FALSE(window.running);

    // The next request works again.
    window.editText = "01";
    ex.btnGoClick();
    EXPECT_EQ(device.Read(1), "\x01");
}

TEST_F(SendCycle, ContinuousRunShowsRequestsOneByOne) {
    testsupport::EchoDevice echo(device);
    window.editText = "01 02";
    window.continuous = true;
    // 300 is the lowest delay that does not defer, so each block is shown as it comes.
    window.delay = 300;  // 250 ms pauses
    std::vector<std::size_t> linesAtEachPause;
    window.onPump = [&] {
        // Notes the line count once for each request, at the first pump after it was sent. Later
        // pumps of the same pause find the list as long as the request count and add nothing.
        if (linesAtEachPause.size() < static_cast<std::size_t>(state().Requests)) {
            linesAtEachPause.push_back(terminal.LineCount());
        }
        // The second condition keeps the remaining pumps of this last pause from clicking Stop
        // again.
        if (state().Requests == 3 && !state().StopSend) {
            ex.btnStopClick();
        }
    };
    ex.btnGoClick();
    window.onPump = nullptr;

    EXPECT_EQ(state().Requests, 3);
    ASSERT_EQ(linesAtEachPause.size(), 3u);
    EXPECT_GE(linesAtEachPause[0], 1u);
    EXPECT_GT(linesAtEachPause[2], linesAtEachPause[0]);
    EXPECT_FALSE(window.running);
    EXPECT_EQ(ex.RunDepth(), 0);
    EXPECT_EQ(echo.Received(), "\x01\x02\x01\x02\x01\x02");
}

TEST_F(SendCycle, DeferredRunShowsNothingUntilStopThenReplaysInOrder) {
    testsupport::EchoDevice echo(device);
    window.editText = "01 02";
    window.continuous = true;
    // Below 300 the display is deferred, while the pause is still 240 ms, long enough for the
    // echoes to come in between requests.
    window.delay = 290;
    std::size_t linesDuringRun = 0;
    window.onPump = [&] {
        // The lines are counted before Stop is clicked, because Stop replays the record into the
        // terminal at once.
        linesDuringRun = std::max(linesDuringRun, terminal.LineCount());
        if (state().Responses >= 3 && !state().StopSend) {
            ex.btnStopClick();
        }
    };
    ex.btnGoClick();
    window.onPump = nullptr;

    EXPECT_EQ(linesDuringRun, 0u);
    ASSERT_EQ(terminal.LineCount(), static_cast<std::size_t>(state().HistCount));
    // Stop is clicked after three or more responses, so at least three requests and three echoes
    // were recorded.
    ASSERT_GE(terminal.LineCount(), 6u);
    EXPECT_EQ(terminal.Runs(0), std::vector{TxRun("01 02 ")});
    // Each request comes before its echo; echoes may come in pieces.
    int requestsSeen = 0;
    // Received characters are turned back into bytes by dividing by 3. At each line the echoed
    // bytes may not exceed two for each request seen so far, so an echo replayed before its
    // request fails.
    int echoedBytes = 0;
    for (std::size_t i = 0; i < terminal.LineCount(); ++i) {
        const auto runs = terminal.Runs(i);
        ASSERT_EQ(runs.size(), 1u);
        if (runs[0].bold) {
            EXPECT_EQ(runs[0], TxRun("01 02 "));
            ++requestsSeen;
        } else {
            EXPECT_EQ(runs[0].colour, exchange::RxColour);
            echoedBytes += static_cast<int>(runs[0].text.size() / 3);
            EXPECT_LE(echoedBytes, requestsSeen * 2);
        }
    }
    EXPECT_EQ(requestsSeen, state().Requests);
    EXPECT_GE(echoedBytes, 6);
}

TEST_F(SendCycle, FullRecordEndsTheRunAndReplaysIt) {
    // Reads what is sent but does not echo it, so the record fills with requests only and the
    // device's queue does not fill up.
    testsupport::EchoDevice drain(device, false);
    window.editText = "01";
    window.continuous = true;
    window.delay = 50;  // no pause at all
    ex.btnGoClick();    // returns once the record is full

    EXPECT_EQ(state().HistCount, 1000);
    EXPECT_EQ(state().Requests, 1001);  // the 1001st was sent, found the record full and stopped
    EXPECT_FALSE(window.running);
    EXPECT_EQ(terminal.LineCount(), 1000u);
    // Even with no pause between sends the run has to let messages through, or a click on Stop
    // could not be handled.
    EXPECT_GT(window.pumps, 999);  // waiting messages were handled between sends
}

TEST_F(SendCycle, RequestLimitStopsTheRunInsteadOfItsLastPause) {
    testsupport::EchoDevice drain(device, false);
    window.editText = "01";
    window.continuous = true;
    window.delay = 50;
    // The limit must be in place before Send, which here returns only after the run.
    ex.SetRequestLimit(3);
    int pumpsAtStop = -1;
    window.onPump = [&] {
        // Stays at -1 unless a pump happens after StopSend is set, which would mean that the run
        // paused after its last request.
        if (state().StopSend && pumpsAtStop < 0) {
            pumpsAtStop = window.pumps;
        }
        if (state().Requests == 2) {
            // Set while the second request is the latest one. A pause after the third would last
            // 30000 - 50 = 29950 ms and break the 20 second bound below.
            window.delay = 30000;  // a pause after the last request would outlast the test
        }
    };
    const auto before = std::chrono::steady_clock::now();
    ex.btnGoClick();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
    EXPECT_EQ(state().Requests, 3);
    EXPECT_TRUE(state().StopSend);
    EXPECT_FALSE(window.running);
    EXPECT_EQ(pumpsAtStop, -1);  // no pause ran after the Stop handling
    // The device side reads on its own time, so its bytes are waited for.
    EXPECT_TRUE(PumpUntil([&] { return drain.Received() == "\x01\x01\x01"; }));
}

TEST_F(SendCycle, NeverDeferringShowsAFastRunAsItGoesAndNeverFillsTheRecord) {
    testsupport::EchoDevice drain(device, false);
    window.editText = "01";
    window.continuous = true;
    window.delay = 50;
    ex.SetNeverDefer(true);
    // 1500 is beyond the 1000 entries of the record, so the run could not get this far if it were
    // recording.
    ex.SetRequestLimit(1500);
    std::size_t linesDuringRun = 0;
    window.onPump = [&] { linesDuringRun = terminal.LineCount(); };
    ex.btnGoClick();
    EXPECT_FALSE(ex.DeferDisplay());
    EXPECT_EQ(state().Requests, 1500);
    EXPECT_EQ(state().HistCount, 0);
    EXPECT_EQ(terminal.LineCount(), 1500u);
    // The limit ends the run in place of the last pause, so the last pump follows request 1499 and
    // sees that many lines.
    EXPECT_GE(linesDuringRun, 1499u);  // shown before the run ended, not replayed at Stop
}

TEST_F(SendCycle, TurnsWithoutRoomForTheRequestAreSkippedNotCounted) {
    // Nobody reads the device: the kernel's queue and then the transmit buffer fill up.
    window.editText = "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15";
    window.continuous = true;
    window.delay = 50;
    ex.SetNeverDefer(true);  // so that a full record does not end the run first
    std::int32_t requestsAtFirstSkip = -1;
    window.onPump = [&] {
        // Keeps the request count as it was at the first skipped turn; the turns skipped after it
        // must leave that count alone.
        if (ex.SkippedTurns() == 1) {
            requestsAtFirstSkip = state().Requests;
        }
        if (ex.SkippedTurns() >= 5) {
            ex.btnStopClick();
        }
    };
    ex.btnGoClick();
    EXPECT_EQ(ex.SkippedTurns(), 5);
    ASSERT_GT(requestsAtFirstSkip, 0);
    EXPECT_EQ(state().Requests, requestsAtFirstSkip);  // skipped turns are not requests
    // The request has 21 bytes, so less room than that is the reason for a turn to be skipped.
    EXPECT_LT(port.TransmitRoom(), 21);

    // Reading the device empties the queue, which makes room for the next request.
    device.ReadAvailable();
    window.continuous = false;
    window.editText = "01";
    ex.btnGoClick();
    EXPECT_EQ(ex.SkippedTurns(), 0);  // each Send counts afresh
}

TEST_F(SendCycle, BlocksAfterADeferredRunStoppedAreShownAtOnce) {
    window.editText = "01";
    window.continuous = true;
    window.delay = 100;
    bool stopped = false;
    window.onPump = [&] {
        // Stop and the write must happen once only, though the pause goes on pumping afterwards
        // with the count still at 2.
        if (!stopped && state().Requests == 2) {
            stopped = true;
            ex.btnStopClick();  // replays the two requests; the last pause goes on
            device.Write("late");
        }
    };
    ex.btnGoClick();
    window.onPump = nullptr;
    // The third line comes from "late", which may arrive in the rest of the pause or after Send
    // has returned.
    ASSERT_TRUE(PumpUntil([&] { return terminal.LineCount() >= 3; }));

    EXPECT_EQ(terminal.Runs(0), std::vector{TxRun("01 ")});
    EXPECT_EQ(terminal.Runs(1), std::vector{TxRun("01 ")});
    EXPECT_EQ(terminal.Runs(2), std::vector{RxRun("6C 61 74 65 ")});
    // The controls still say continuous with a delay of 100, yet the block went straight to the
    // terminal and the record kept its two requests.
    EXPECT_EQ(state().HistCount, 2);  // not recorded

    // Outside any run too, while the controls still say "deferred".
    device.Write("x");
    ASSERT_TRUE(PumpUntil([&] { return terminal.LineCount() == 4; }));
    EXPECT_EQ(state().HistCount, 2);
}

TEST_F(SendCycle, ADelayBelowItsRangeIsPausedByItsDistanceFrom50) {
    testsupport::EchoDevice drain(device, false);
    window.editText = "01";
    window.continuous = true;
    window.delay = 20;  // typed and read before the box lost the focus
    // Stop comes at the first pump, but a pause that has begun runs to its end, which is why the
    // whole 30 ms can be measured.
    window.onPump = [&] { ex.btnStopClick(); };
    const auto before = std::chrono::steady_clock::now();
    ex.btnGoClick();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, 30ms);  // |20 - 50|
    EXPECT_LT(took, 5s);
    EXPECT_EQ(state().Requests, 1);
    EXPECT_FALSE(window.running);
}

TEST_F(SendCycle, SendDuringTheLastPauseRunsInsideTheOldRun) {
    testsupport::EchoDevice drain(device, false);
    window.editText = "01";
    window.continuous = true;
    window.delay = 100;
    int maxDepth = 0;
    int phase = 0;
    // This function is entered again from inside btnGoClick, as the inner run pumps too. The phase
    // is therefore moved on before the call, or the inner pumps would start yet another run.
    window.onPump = [&] {
        maxDepth = std::max(maxDepth, ex.RunDepth());
        if (phase == 0 && state().Requests == 2) {
            phase = 1;
            ex.btnStopClick();
            ex.btnGoClick();  // Send is enabled again in the pause
        } else if (phase == 1 && ex.RunDepth() == 2 && state().Requests == 2) {
            phase = 2;
            ex.btnStopClick();
        }
    };
    ex.btnGoClick();
    EXPECT_EQ(maxDepth, 2);
    EXPECT_EQ(phase, 2);
    // The second Stop ends the inner run, and the outer one then ends as well instead of sending
    // on.
    EXPECT_EQ(ex.RunDepth(), 0);
    EXPECT_FALSE(window.running);
}

TEST_F(SendCycle, OverrunShowsItsMessageStopsAndReadsNothing) {
    window.editText = "01";
    window.continuous = true;
    // A delay of 1000 keeps the run from being deferred, so arrivals are shown at once; running is
    // set by hand because Send is not clicked.
    window.delay = 1000;
    window.running = true;
    // Counts shown bytes from the hex text, three characters for each.
    auto shownBytes = [&] {
        std::size_t total = 0;
        for (const auto& line : terminal.Lines()) {
            total += line.size() / 3;
        }
        return total;
    };
    device.Write(std::string(300, 'x'));
    ASSERT_TRUE(PumpUntil([&] { return shownBytes() >= 300; }));
    window.PumpFor(50ms);
    // The component announces at most 255 new bytes at a time: no overrun, nothing lost.
    EXPECT_TRUE(window.messages.empty());
    EXPECT_EQ(shownBytes(), 300u);
    EXPECT_GE(terminal.LineCount(), 2u);
    for (const auto& line : terminal.Lines()) {
        EXPECT_LE(line.size(), 255u * 3);
    }

    // A handler handed 256 or more overruns, stops the run and reads nothing.
    device.Write("abc");
    const std::size_t linesBefore = terminal.LineCount();
    ASSERT_TRUE(PumpUntil([&] { return terminal.LineCount() > linesBefore; }));
    // Empties the terminal so that a line found afterwards can only come from the call below.
    terminal.Clear();
    // Called directly because the component does not announce this many bytes by itself.
    ex.ApdComPort1TriggerAvail(port, 300);
    EXPECT_EQ(window.messages, std::vector<std::string>{"Raw Buffer overrun"});
    EXPECT_TRUE(state().StopSend);
    EXPECT_FALSE(window.running);
    ASSERT_EQ(terminal.LineCount(), 1u);
    EXPECT_EQ(terminal.Line(0), "");  // the empty block is rendered
}

TEST_F(SendCycle, TypingGoesToThePortWithOrWithoutEcho) {
    struct Case {
        bool echo;
        std::uint8_t key;
    };
    for (const Case c : {Case{true, 'a'}, Case{false, 'b'}, Case{true, 13}, Case{true, 8}}) {
        window.echo = c.echo;
        terminal.calls.clear();
        // The result tells whether the terminal should show the key itself, so it follows the echo
        // box. The look is set in both cases, as the calls below show.
        EXPECT_EQ(ex.TerminalKeyPress(c.key), c.echo);
        EXPECT_EQ(device.Read(1), std::string(1, static_cast<char>(c.key)));
        EXPECT_EQ(terminal.calls, (std::vector<std::string>{"bold", "colour"}));
    }
    EXPECT_EQ(state().Requests, 0);
    EXPECT_EQ(state().HistCount, 0);

    port.SetOpen(false);
    EXPECT_TRUE(ex.TerminalKeyPress('z'));  // a closed port swallows the key silently
    EXPECT_EQ(device.ReadAvailable(), "");
}

TEST_F(SendCycle, AppendCrcMessagesAndFocus) {
    struct Case {
        std::string text;
        std::string after;
        std::vector<std::string> messages;
    };
    // The CRC covers the bytes in the box, so appending one to a request that already ends in its
    // CRC gives 0000. Blanks do not count as digits: "  " is refused as empty, while "01 0G" has
    // an even count and fails only in the conversion.
    for (const Case& c :
         {Case{"41", "417F70", {}}, Case{"01 03 00 00 00 0AC5CD", "01 03 00 00 00 0AC5CD0000", {}},
          Case{"1", "1", {"Error: No string or odd number of characters"}},
          Case{"  ", "  ", {"Error: No string or odd number of characters"}},
          Case{"01 0G", "01 0G", {"Error: Could not convert string to send to binary"}}}) {
        window.messages.clear();
        window.editFocusCount = 0;
        window.editText = c.text;
        ex.btnCRCClick();
        EXPECT_EQ(window.editText, c.after);
        EXPECT_EQ(window.messages, c.messages) << c.text;
        // The focus returns to the edit box once, whether digits were added or a message was
        // shown.
        EXPECT_EQ(window.editFocusCount, 1);
    }

    // During a run the digits go in, then the focus fails.
    window.running = true;
    window.editText = "41";
    // The text is changed before the focus is set, so the CRC stays in the box although the call
    // throws.
    EXPECT_THROW(ex.btnCRCClick(), std::runtime_error);
    EXPECT_EQ(window.editText, "417F70");
}

}  // namespace
