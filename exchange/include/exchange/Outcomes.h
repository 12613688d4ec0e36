#pragma once
// What the Send cycle tells its host: each thing that happened, typed, so that a host never
// reads an outcome back from a control. The window turns these into its boxes, status texts
// and control states; the console into its record, its lines on standard error and its exit
// status. Called on the host's thread, in the order they happen.

#include <cstdint>
#include <string>
#include <string_view>

namespace exchange {

// Why a click sent nothing.
enum class Refusal {
    portNotOpen,    // Send with no open port
    noAsciiString,  // Send, text choice: the edit text is empty
    notBinary,      // Send or Append CRC: the edit text is no hex byte string
    oddOrEmpty,     // Append CRC: no digits, or an odd count of them
};

// The fixed text the window's box shows for each refusal.
const char* RefusalText(Refusal reason);

// Why Send stopped with an exception, which escapes it right after Failed is told.
enum class Failure {
    triggerTooLong,  // the request is longer than a data trigger can watch for
    deviceGone,      // the device went away
    port,            // any other failure of the port: a write that did not go out
    other,           // anything else (the terminal, the pause)
};

// "Requests: N" and "Responses: N", the status strip's counts.
std::string RequestsText(std::int32_t requests);
std::string ResponsesText(std::int32_t responses);
inline constexpr const char* kRawBufferOverrunText = "Raw Buffer overrun";

// A request on its way to the port.
struct Request {
    std::string_view bytes;
    std::uint16_t trigger = 0;  // the data trigger whose matches count its responses
    std::int32_t number = 0;    // 1 for the first request of a run
};

class Outcomes {
  public:
    virtual ~Outcomes() = default;

    // Nothing was sent and no run began.
    virtual void Refused(Refusal reason) = 0;
    // A run began: the port's buffers are flushed and its trigger is armed next.
    virtual void RunStarted() = 0;
    // Right before the request's bytes go to the port (and across its tap); a turn that skips
    // for want of room tells nothing.
    virtual void RequestSending(const Request& request) = 0;
    // The port took the request; requests counts it.
    virtual void RequestSent(std::int32_t requests) = 0;
    // The request's trigger matched again.
    virtual void ResponseCounted(std::int32_t responses) = 0;
    // More came at once than the raw buffer holds; the run stops next.
    virtual void RawBufferOverrun() = 0;
    // The run ended (or Stop was clicked with none running): the run controls go back.
    virtual void RunEnded() = 0;
    // Send is about to let an exception escape; text is its message.
    virtual void Failed(Failure what, std::string_view text) = 0;
};

}  // namespace exchange
