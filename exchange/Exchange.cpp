/*
 * Sends a request once or over and over and shows and counts what comes back. btnGoClick turns the
 * typed text into SendBuf, StartRun resets the counters and arms a trigger, and Run sends until
 * StopSend is set. Between sends Delay lets the window process its messages, so the state in
 * state_ can change while Run is still looping. Fast continuous runs record their traffic in
 * History instead of drawing it, and StopHandling replays it at the end.
 */
#include "exchange/Exchange.h"

#include <exception>
#include <string>

#include "checksum/CRC16.h"
#include "exchange/FormatBytes.h"
#include "exchange/SendText.h"
#include "hex/Hex.h"
#include "port/ComErrors.h"

namespace exchange {
namespace {

constexpr int kDeferBelowMs = 300;
constexpr int kDelayAllowanceMs = 50;  // the pause is the delay value less this

// The first match wins, so a type that derives from another has to be tested ahead of it.
Failure Classify(const std::exception& error) {
    if (dynamic_cast<const port::ETriggerTooLong*>(&error) != nullptr) {
        return Failure::triggerTooLong;
    }
    if (dynamic_cast<const port::EDeviceGone*>(&error) != nullptr) {
        return Failure::deviceGone;
    }
    if (dynamic_cast<const port::EAPDException*>(&error) != nullptr) {
        return Failure::port;
    }
    return Failure::other;
}

}  // namespace

Exchange::Exchange(ExchangeWindow& window, Terminal& terminal, port::TApdComPort& port,
                   Outcomes& outcomes)
    : window_(window), terminal_(terminal), port_(port), outcomes_(outcomes) {}

// A continuous run with a delay of 299 is deferred, one of 300 is drawn as it goes. The window is
// asked at each call, so the answer can change during a run.
bool Exchange::DeferDisplay() const {
    return !neverDefer_ && window_.DelayValue() < kDeferBelowMs && window_.Continuous();
}

void Exchange::btnGoClick() {
    try {
        if (!port_.Open()) {
            outcomes_.Refused(Refusal::portNotOpen);
            return;
        }
        const std::string typed = window_.EditText();
        const bool textChoice = window_.SendTextIsAscii();
        // A refusal ends the click before StartRun, so the counters and the armed trigger of the
        // last run stay as they were.
        if (const auto refusal = ToRequest(typed, textChoice, state_.SendBuf)) {
            outcomes_.Refused(*refusal);
            if (*refusal == Refusal::notBinary) {
                window_.FocusEditBytes();
            }
            return;
        }
        StartRun(textChoice, typed);
        Run();
    } catch (const std::exception& error) {
        // The outcome is reported first, then the exception goes on to the caller, which still has
        // to handle it.
        outcomes_.Failed(Classify(error), error.what());
        throw;
    }
}

void Exchange::StartRun(bool textChoice, std::string_view typed) {
    state_.StopSend = false;
    state_.RxStr.clear();
    state_.RawBuf.clear();
    state_.HistCount = 0;
    state_.Responses = 0;
    state_.Requests = 0;
    skippedTurns_ = 0;

    // Bytes left over from before are dropped ahead of arming the trigger, so they are not taken
    // for traffic of this run.
    port_.FlushTransmit();
    port_.FlushReceive();
    outcomes_.RunStarted();

    // The old trigger must be disarmed before its handle is overwritten below. A handle whose low
    // byte is 0 is passed over.
    if ((state_.TrigHandle & 0xFF) != 0) {
        port_.DisarmTrigger(state_.TrigHandle);
    }
    state_.TrigHandle = textChoice ? port_.ArmDataTrigger(ShortStr255(typed).view(), true)
                                   : port_.ArmDataTrigger(state_.SendBuf.view(), false);

    if (window_.ClearTermBeforeSend()) {
        ClearTerminal();
    }
}

void Exchange::Run() {
    if (!window_.Continuous()) {
        SendString();
        StopHandling();
        return;
    }
    // Counted so that closing the window waits for the outermost run to end.
    struct RunScope {
        int& depth;
        explicit RunScope(int& d) : depth(d) { ++depth; }
        // Also runs when a send throws, so the depth does not stay raised after a failed run.
        ~RunScope() { --depth; }
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;
    } scope(runDepth_);
    while (!state_.StopSend) {
        SendString();
        // A limit of 0 or less means no limit. Turns skipped for lack of room do not raise
        // Requests, so they do not use up the limit.
        if (requestLimit_ > 0 && state_.Requests >= requestLimit_) {
            StopHandling();
            break;
        }
        // A delay value of 200 pauses for 150 ms. A value of 20 gives -30, which Delay turns into
        // 30 ms. The 64-bit type keeps the subtraction from overflowing.
        Delay(std::int64_t{window_.DelayValue()} - kDelayAllowanceMs);
    }
}

void Exchange::SendString() {
    const ShortStr255 request = state_.SendBuf;
    if (!port_.Open() || request.empty()) {
        return;
    }
    // A request goes out whole or not at all: 10 bytes with room for 8 skip this turn, and the
    // loop tries again after its pause.
    if (port_.TransmitRoom() < static_cast<int>(request.size())) {
        ++skippedTurns_;
        return;
    }
    // Announced as Requests + 1 because the count is raised only after TransmitString returns; if
    // that throws, the request is not counted.
    outcomes_.RequestSending({request.view(), state_.TrigHandle, state_.Requests + 1});
    port_.TransmitString(request.view());
    ++state_.Requests;
    outcomes_.RequestSent(state_.Requests);
    if (DeferDisplay()) {
        SaveHistory(true);
    } else {
        ShowTx();
    }
}

void Exchange::StopHandling() {
    // Set before the replay, so the loop in Run ends at its next test whoever called this.
    state_.StopSend = true;
    if (DeferDisplay()) {
        ReplayHistory();
    }
    outcomes_.RunEnded();
}

void Exchange::Delay(std::int64_t ms) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? -ms : ms);
    // Waits by handling messages rather than sleeping, which keeps the window usable and lets a
    // stop take effect during a run.
    window_.ProcessMessagesUntil(deadline);
}

void Exchange::ClearTerminal() {
    terminal_.Clear();
}

void Exchange::Show(std::string_view bytes, bool bold, Rgb colour) {
    terminal_.SetSelBold(bold);
    terminal_.SetSelColour(colour);
    const bool textView = window_.TermViewIsAscii();
    formatted_.clear();
    FormatBytesInto(bytes, textView ? TermView::Text : TermView::Hex, formatted_);
    if (textView) {
        // SetSelText writes at the selection, so it is moved to the end first. Text blocks follow
        // one another directly, while in hex view each block gets a line of its own.
        terminal_.SetSelStart(terminal_.TextLength());
        terminal_.SetSelText(formatted_);
    } else {
        terminal_.AddLine(formatted_);
    }
    if (window_.RefreshTerm()) {
        terminal_.Repaint();
    }
}

void Exchange::ShowTx() {
    Show(state_.SendBuf.view(), true, TxColour);
}

void Exchange::ShowRx() {
    Show(state_.RxStr.view(), false, RxColour);
}

void Exchange::SaveHistory(bool isTx) {
    // A full record ends the run, which replays what was recorded if display is still deferred;
    // the block that found it full is not added.
    if (state_.HistCount >= ExchangeState::HistoryCapacity) {
        StopHandling();
        return;
    }
    const auto slot = static_cast<std::size_t>(state_.HistCount);
    state_.History[slot] = isTx ? state_.SendBuf : state_.RxStr;
    state_.HistIsTx[slot] = isTx;
    ++state_.HistCount;
}

void Exchange::ReplayHistory() {
    for (std::int32_t i = 0; i < state_.HistCount; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        if (state_.HistIsTx[slot]) {
            ShowTx();
        } else {
            // ShowRx draws from RxStr alone, so each received block is copied there first,
            // replacing what it held.
            state_.RxStr = state_.History[slot];
            ShowRx();
        }
    }
}

void Exchange::ApdComPort1TriggerAvail(port::TApdComPort& CP, std::uint16_t Count) {
    // The buffer takes at most 255 bytes: with RawBuf empty, a Count of 255 is read, while 256 is
    // reported as an overrun and ends the run.
    if (state_.RawBuf.size() + Count >= 256) {
        outcomes_.RawBufferOverrun();
        StopHandling();
    } else {
        for (std::uint16_t i = 0; i < Count; ++i) {
            state_.RawBuf += CP.ReadChar();
        }
    }
    state_.RxStr = state_.RawBuf;
    state_.RawBuf.clear();
    // Blocks that come after a deferred run has stopped are shown at once: recording them would
    // hide them, and once the record is full each would replay the whole record again.
    if (DeferDisplay() && RunInProgress()) {
        SaveHistory(false);
    } else {
        ShowRx();
    }
    state_.RxStr.clear();
}

void Exchange::ApdComPort1TriggerData(port::TApdComPort& /*CP*/, std::uint16_t TriggerHandle) {
    // Only the trigger armed for the current run counts as a response; any other handle is
    // ignored.
    if (TriggerHandle != state_.TrigHandle) {
        return;
    }
    ++state_.Responses;
    outcomes_.ResponseCounted(state_.Responses);
}

// Returns whether the key should be echoed. A closed port or a full transmit buffer drops the key
// without changing that answer; bold and colour are set so that an echo looks like sent bytes.
bool Exchange::TerminalKeyPress(std::uint8_t key) {
    if (port_.Open() && port_.TransmitRoom() >= 1) {
        port_.TransmitChar(static_cast<char>(key));
    }
    terminal_.SetSelBold(true);
    terminal_.SetSelColour(TxColour);
    return window_.TermEcho();
}

void Exchange::btnCRCClick() {
    const std::string text = window_.EditText();
    const HexParse parsed = ParseHexPairs(text);
    if (const auto* bytes = std::get_if<ShortStr255>(&parsed)) {
        const std::int32_t crc = checksum::CalcCRC(bytes->view());
        // A negative result leaves the text alone. Otherwise four hex digits are added to the text
        // as typed, so a second click computes over the first checksum as well.
        if (crc >= 0) {
            window_.SetEditText(text + hex::FourDigits(static_cast<std::uint16_t>(crc)));
        }
    } else if (std::get<HexFailure>(parsed) == HexFailure::OddOrEmpty) {
        outcomes_.Refused(Refusal::oddOrEmpty);
    } else {
        outcomes_.Refused(Refusal::notBinary);
    }
    window_.FocusEditBytes();
}

}  // namespace exchange
