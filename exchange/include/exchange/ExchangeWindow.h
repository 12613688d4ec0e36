#pragma once
// What the exchange logic reads and writes of the main window's controls. Read afresh at every
// use. What happened is told through Outcomes, not written here.

#include <chrono>
#include <string>
#include <string_view>

namespace exchange {

class ExchangeWindow {
  public:
    virtual ~ExchangeWindow() = default;

    // Reads.
    virtual std::string EditText() const = 0;      // EditBytes, one Windows-1252 byte per character
    virtual bool SendTextIsAscii() const = 0;      // radEditASCII checked
    virtual int DelayValue() const = 0;            // SpinDelay's text as a number, else its minimum
    virtual bool Continuous() const = 0;           // ckCont
    virtual bool ClearTermBeforeSend() const = 0;  // ckClearTerm
    virtual bool RefreshTerm() const = 0;          // ckRefresh
    virtual bool TermViewIsAscii() const = 0;      // radTermASCII checked
    virtual bool TermEcho() const = 0;             // ckEcho

    // Writes.
    virtual void SetEditText(std::string_view text) = 0;
    // Throws std::runtime_error("Cannot focus a disabled or invisible window") when EditBytes
    // cannot take the focus.
    virtual void FocusEditBytes() = 0;

    // Handles window messages (port events included) until the deadline; handles the waiting
    // ones once even when the deadline has passed. Sleeps while nothing comes.
    virtual void ProcessMessagesUntil(std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace exchange
