#pragma once
// Requests paired with their replies, as a listener sees a bus: a request and the next frame from
// its unit with its function (or the function plus 0x80) are an exchange, its reply time from the
// request's last byte to the reply's first, its verdict the judge's. A request to unit 0 is a
// broadcast and waits for nothing; a request with no reply before the next request or the reply
// timeout is "no reply"; a frame that fits no exchange is unpaired.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "monitor/FrameCutter.h"

namespace monitor {

enum class Role {
    request,
    reply,
    broadcast,  // a request to every unit
    unpaired,   // a frame that fits no exchange
    noise,      // bytes that fit no frame
};

struct Exchange {
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> reply;  // empty: none came
    wire::Stamp requestEnd;
    std::optional<std::chrono::microseconds> replyTime;
    std::string verdict;  // the judge's: "CRC ok", "no reply", "exception 02 (...)", "broadcast"
    bool pass = false;
    std::optional<std::uint8_t> exception;
    std::optional<std::vector<std::uint16_t>> values;
    int port = 0;
};

// One thing to show: a frame with its role, or an exchange's end (a reply, or none).
struct Seen {
    int port = 0;  // which line it came on, 0 or 1
    Role role = Role::noise;
    CutFrame frame;                    // empty bytes for an exchange's end without a reply
    std::optional<Exchange> exchange;  // a reply, a broadcast, or "no reply" closes one
};

class Pairing {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Pairing(std::chrono::milliseconds replyTimeout);

    // A frame as the cutter gave it, on port.
    void Add(CutFrame frame, int port, std::vector<Seen>& out);
    // The reply timeout of the open request, when it passed by now.
    void Quiet(Clock::time_point now, std::vector<Seen>& out);
    // When the open request times out; max: none is open.
    Clock::time_point Deadline() const;
    // The end: an open request goes out as "no reply".
    void Finish(std::vector<Seen>& out);

  private:
    struct Open {
        CutFrame request;
        int port = 0;
    };
    void NoReply(std::vector<Seen>& out);
    static bool FitsRequest(const std::vector<std::uint8_t>& bytes);
    bool Answers(const CutFrame& frame) const;

    std::chrono::milliseconds replyTimeout_;
    std::optional<Open> open_;
};

}  // namespace monitor
