#include "exchange/Exchange.h"

#include <string>

#include "checksum/CRC16.h"
#include "exchange/FormatBytes.h"
#include "exchange/SendText.h"

namespace exchange {
namespace {

constexpr int kDeferBelowMs = 300;
constexpr int kDelayAllowanceMs = 50;  // the pause is the delay value less this

std::string FourHexDigits(std::uint16_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string digits(4, '0');
    for (int i = 3; i >= 0; --i, value = static_cast<std::uint16_t>(value >> 4)) {
        digits[static_cast<std::size_t>(i)] = kDigits[value & 0x0F];
    }
    return digits;
}

std::string Counted(const char* label, std::int32_t count) {
    return std::string(label) + std::to_string(count);
}

}  // namespace

Exchange::Exchange(ExchangeWindow& window, Terminal& terminal, port::TApdComPort& port)
    : window_(window), terminal_(terminal), port_(port) {}

bool Exchange::DeferDisplay() const {
    return !neverDefer_ && window_.DelayValue() < kDeferBelowMs && window_.Continuous();
}

void Exchange::btnGoClick() {
    if (!port_.Open()) {
        window_.ShowMessage(
            "Error: The com port is not open yet, click the Com Parms\r\nbutton to open a port");
        return;
    }
    const std::string typed = window_.EditText();
    const bool textChoice = window_.SendTextIsAscii();
    if (textChoice) {
        if (!TextToBytes(typed, state_.SendBuf)) {
            window_.ShowMessage(kNoAsciiStringMessage);
            return;
        }
    } else if (!HexToBytes(typed, state_.SendBuf)) {
        window_.ShowMessage(kNotBinaryMessage);
        window_.FocusEditBytes();
        return;
    }

    state_.StopSend = false;
    state_.RxStr.clear();
    state_.RawBuf.clear();
    state_.HistCount = 0;
    state_.Responses = 0;
    state_.Requests = 0;
    skippedTurns_ = 0;

    port_.FlushTransmit();
    port_.FlushReceive();
    window_.SetRunControls(true);

    if ((state_.TrigHandle & 0xFF) != 0) {
        port_.DisarmTrigger(state_.TrigHandle);
    }
    state_.TrigHandle = textChoice ? port_.ArmDataTrigger(ShortStr255(typed).view(), true)
                                   : port_.ArmDataTrigger(state_.SendBuf.view(), false);

    if (window_.ClearTermBeforeSend()) {
        ClearTerminal();
    }

    if (window_.Continuous()) {
        // Counted so that closing the window waits for the outermost run to end.
        struct RunScope {
            int& depth;
            explicit RunScope(int& d) : depth(d) { ++depth; }
            ~RunScope() { --depth; }
            RunScope(const RunScope&) = delete;
            RunScope& operator=(const RunScope&) = delete;
        } scope(runDepth_);
        while (!state_.StopSend) {
            SendString();
            if (requestLimit_ > 0 && state_.Requests >= requestLimit_) {
                StopHandling();
                break;
            }
            Delay(std::int64_t{window_.DelayValue()} - kDelayAllowanceMs);
        }
    } else {
        SendString();
        StopHandling();
    }
}

void Exchange::SendString() {
    const ShortStr255 request = state_.SendBuf;
    if (!port_.Open() || request.empty()) {
        return;
    }
    if (port_.TransmitRoom() < static_cast<int>(request.size())) {
        ++skippedTurns_;
        return;
    }
    if (OnRequestSending) {
        OnRequestSending(state_.TrigHandle);
    }
    port_.TransmitString(request.view());
    ++state_.Requests;
    window_.SetStatusText(0, Counted("Requests: ", state_.Requests));
    if (DeferDisplay()) {
        SaveHistory(true);
    } else {
        ShowTx();
    }
}

void Exchange::StopHandling() {
    state_.StopSend = true;
    if (DeferDisplay()) {
        ReplayHistory();
    }
    window_.SetRunControls(false);
}

void Exchange::Delay(std::int64_t ms) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? -ms : ms);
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
            state_.RxStr = state_.History[slot];
            ShowRx();
        }
    }
}

void Exchange::ApdComPort1TriggerAvail(port::TApdComPort& CP, std::uint16_t Count) {
    if (state_.RawBuf.size() + Count >= 256) {
        window_.ShowMessage("Raw Buffer overrun");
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
    if (TriggerHandle != state_.TrigHandle) {
        return;
    }
    ++state_.Responses;
    window_.SetStatusText(1, Counted("Responses: ", state_.Responses));
}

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
        if (crc >= 0) {
            window_.SetEditText(text + FourHexDigits(static_cast<std::uint16_t>(crc)));
        }
    } else if (std::get<HexFailure>(parsed) == HexFailure::OddOrEmpty) {
        window_.ShowMessage("Error: No string or odd number of characters");
    } else {
        window_.ShowMessage(kNotBinaryMessage);
    }
    window_.FocusEditBytes();
}

}  // namespace exchange
