#pragma once
// What the record is made of: the port's open periods, one entry per block that crossed the
// port, and one summary per request when its reply window closes; and the sinks that take them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "port/PortTap.h"

namespace record {

using Clock = std::chrono::steady_clock;

// One open period of the port, as the tap told it.
struct PortPeriod {
    port::TapOpening opening;
    port::TapTime openedAt;
};

struct Entry {
    enum class Direction { tx, rx };
    Direction direction = Direction::tx;
    bool typed = false;         // TX: a key typed into the terminal
    std::uint64_t request = 0;  // TX: the request this is; RX: the request whose window it came
                                // in; 0: none (a TX that opened no window, an unsolicited RX)
    port::TapTime at;
    Clock::duration sinceOpen{};
    std::chrono::microseconds sinceRequest{};  // RX in a window: since the request's hand-off
    const PortPeriod* port = nullptr;
    std::span<const std::uint8_t> bytes;

    bool Unsolicited() const { return direction == Direction::rx && request == 0; }
};

enum class Verdict { none, crcOk, crcBad, noReply };
// "CRC ok", "CRC bad", "no reply"; empty for none.
const char* VerdictText(Verdict verdict);

// A request's reply window, closed.
struct Summary {
    enum class Closed { nextRequest, timeout, portOpened, end };
    std::uint64_t request = 0;
    port::TapTime at;  // when the window closed
    Clock::duration sinceOpen{};
    const PortPeriod* port = nullptr;
    std::size_t received = 0;  // bytes in the window, echo included
    bool echo = false;         // the request's trigger matched in the window, as Responses counts
    std::optional<std::chrono::microseconds> replyTime;  // of the window's first byte
    Verdict verdict = Verdict::none;
    Closed closed = Closed::timeout;
};

// Takes the record as it is made, on the thread that runs the recorder.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void PortOpened(const PortPeriod& period) = 0;
    virtual void Add(const Entry& entry) = 0;
    virtual void Add(const Summary& summary) = 0;
};

}  // namespace record
