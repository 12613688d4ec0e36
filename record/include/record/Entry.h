#pragma once
// What the record is made of: the port's open periods, one entry per block that crossed the
// port, and one summary per request when its reply window closes; and the sinks that take them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/ReplyJudge.h"
#include "port/PortTap.h"

namespace record {

using Clock = std::chrono::steady_clock;

// One open period of the port, as the tap told it.
struct PortPeriod {
    port::TapOpening opening;
    port::TapTime openedAt;
    // A slave's (morvik --serve): each frame it heard is an RX and a request of the record,
    // its reply the TX of that request.
    bool serving = false;
};

struct Entry {
    enum class Direction { tx, rx };
    Direction direction = Direction::tx;
    bool typed = false;         // TX: a key typed into the terminal
    std::uint64_t request = 0;  // TX: the request this is; RX: the request whose window it came
                                // in; 0: none (a TX that opened no window, an unsolicited RX)
    port::TapTime at;
    Clock::duration sinceOpen{};
    std::chrono::microseconds sinceRequest{};  // RX in a window: since the request was due
    bool echo = false;  // RX of a slave: its own reply heard back (request: the reply's)
    const PortPeriod* port = nullptr;
    std::span<const std::uint8_t> bytes;

    bool Unsolicited() const { return direction == Direction::rx && request == 0; }
};

// A value a plan's step decodes from a reply and names.
struct NamedValue {
    std::string name;
    double value = 0;
};

// What a plan adds to the summary of one of its requests, filled in by its runner before any
// consumer hears the summary.
struct StepPart {
    std::string plan;
    std::string step;
    std::vector<NamedValue> fields;
    // The kind of the step's check that failed and gave the verdict ("max_reply"), in the
    // form of VerdictKind's names; empty when the judge's verdict stands.
    std::string check;
};

// What a slave adds to the summary of a request it heard, filled in by its run.
struct ServedPart {
    std::string request;  // what it asked: "unit 1 read-holding 0-1", "ignored: for unit 3"
    std::string answer;   // what went back: "values 7 8", "exception 02 (...)"; empty: nothing
    // answered, exception, fault (one was done to its reply, or in its place), broadcast (a
    // write to every unit, carried out, not answered) or ignored
    std::string_view outcome;
    std::string fault;  // as --fault names it: "crc-bad", "delay=150"; empty: none
    // Why it was ignored, for the lab's series: crc_bad, other_unit, while_answering,
    // broadcast_read; empty for the other outcomes.
    std::string_view reason;
};

// A request's reply window, closed.
struct Summary {
    // complete: the reply was whole; interrupted: a signal ended the run while it was open.
    enum class Closed { nextRequest, timeout, portOpened, end, complete, interrupted };
    std::uint64_t request = 0;
    port::TapTime at;  // when the window closed
    Clock::duration sinceOpen{};
    const PortPeriod* port = nullptr;
    std::size_t received = 0;  // bytes in the window, echo included
    bool echo = false;         // the request's trigger matched in the window, as Responses counts
    std::optional<std::chrono::microseconds> replyTime;  // of the window's first byte
    modbus::Judgement judgement;                         // none for an interrupted window
    Closed closed = Closed::timeout;
    port::TapTime onWire;  // when the request's last byte was due on the wire
    // A Modbus request's unit and function; none for a request that is not Modbus.
    std::optional<std::uint8_t> unit;
    std::optional<std::uint8_t> function;
    const StepPart* step = nullptr;  // a plan's request; valid during the call
    // A slave's request (heard, not sent): replyTime is from its end to the reply's first
    // byte, received its own bytes, onWire its end; valid during the call.
    const ServedPart* served = nullptr;
};

// Whether the request was answered as it must be: by its verdict, or for a request without
// one, by anything at all coming back. An interrupted window neither passed nor failed.
bool Passed(const Summary& summary);
// Why it did not pass: its verdict, or "no reply".
std::string FailureText(const Summary& summary);

// A consumer of the record: takes it as it is made, on the thread that runs the recording.
// Each call has a default that ignores it, so a consumer says only what it takes.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void PortOpened(const PortPeriod& /*period*/) {}
    virtual void Add(const Entry& /*entry*/) {}
    virtual void Add(const Summary& /*summary*/) {}
    // The host asks that what was given be written now (a Stop of the run).
    virtual void Flush() {}
    // The record has ended: nothing more comes.
    virtual void Ended() {}
};

}  // namespace record
