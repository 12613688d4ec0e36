#pragma once
// The logic behind Send, Stop, receiving, rendering, deferred history and Append CRC. It owns
// the exchange state, reads and writes the window's controls through ExchangeWindow and
// Terminal, and tells its host what happened through Outcomes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ExchangeState.h"
#include "ExchangeWindow.h"
#include "Outcomes.h"
#include "Terminal.h"
#include "port/ApdComPort.h"

namespace exchange {

// The request Send makes of the edit text by the chosen way (text or hex), into sendBuf; or why
// there is none, sendBuf untouched. A host that checks a request before Send uses this too.
std::optional<Refusal> ToRequest(std::string_view editText, bool textChoice, ShortStr255& sendBuf);

class Exchange {
  public:
    Exchange(ExchangeWindow& window, Terminal& terminal, port::TApdComPort& port,
             Outcomes& outcomes);

    ExchangeState& State() { return state_; }
    const ExchangeState& State() const { return state_; }

    // Continuous run with a pause below 300 ms: traffic is recorded, not shown. Never, for a
    // host that shows every block as it comes (SetNeverDefer).
    bool DeferDisplay() const;
    void SetNeverDefer(bool never) { neverDefer_ = never; }

    // A continuous run stops by itself once this many requests went out: the Stop handling
    // runs instead of the pause after the last. 0 (the default): until stopped.
    void SetRequestLimit(std::int32_t limit) { requestLimit_ = limit; }
    // Turns of the Send cycle since the last Send that sent nothing because the transmit buffer
    // lacked room for the request.
    std::int32_t SkippedTurns() const { return skippedTurns_; }

    // Window handlers. Failures that the Send cycle does not catch escape to the caller, whose
    // guard shows them; Send tells Outcomes::Failed first.
    void btnGoClick();
    void btnStopClick() { StopHandling(); }
    void btnCRCClick();
    void ClearTerminal();
    // A character typed into the terminal (Windows-1252; Enter 13, Backspace 8). Returns whether
    // the terminal should insert it (echo on).
    bool TerminalKeyPress(std::uint8_t key);

    // Port event handlers.
    void ApdComPort1TriggerAvail(port::TApdComPort& CP, std::uint16_t Count);
    void ApdComPort1TriggerData(port::TApdComPort& CP, std::uint16_t TriggerHandle);

    // Continuous runs in progress, nested ones counted. A stopped run still counts until its
    // last pause is over.
    int RunDepth() const { return runDepth_; }
    bool RunInProgress() const { return runDepth_ > 0 && !state_.StopSend; }

    // The steps the handlers are made of.
    void SendString();
    void StopHandling();
    void Delay(std::int64_t ms);  // wide: a typed delay may be any whole number
    void ShowTx();
    void ShowRx();
    void SaveHistory(bool isTx);
    void ReplayHistory();

  private:
    void StartRun(bool textChoice, std::string_view typed);
    void Run();
    void Show(std::string_view bytes, bool bold, Rgb colour);

    ExchangeWindow& window_;
    Terminal& terminal_;
    port::TApdComPort& port_;
    Outcomes& outcomes_;
    ExchangeState state_;
    int runDepth_ = 0;
    bool neverDefer_ = false;
    std::int32_t requestLimit_ = 0;
    std::int32_t skippedTurns_ = 0;
    std::string formatted_;  // reused by Show, so rendering allocates once
};

}  // namespace exchange
