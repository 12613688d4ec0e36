#pragma once
// Turns the crossings of the intake into the record: entries, reply windows and their
// summaries. Not thread-safe: one thread takes the intake's batches and runs it.
//
// Reply windows: each request (a written block announced by Intake::Request) opens one; the RX
// entries inside it are its reply, each timed from the request's hand-off. A window closes at
// the next request, at hand-off + the request's time on the wire + the reply timeout, whichever
// comes first, and when the port opens again or the record ends. RX outside every window is
// unsolicited; typed keys open and close no window.
//
// Verdict: a request of 4 bytes or more whose CRC-16/MODBUS over all its bytes is 0 is a Modbus
// RTU frame. Its reply is the window's bytes joined; when they begin with an exact copy of the
// request and more follow, the copy is the echo and the rest is judged, otherwise all of them
// are: "CRC ok" when they are 4 bytes or more and their CRC is 0, "CRC bad" otherwise, "no
// reply" when the window got nothing. Other requests get no verdict.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "checksum/CRC16.h"
#include "record/Entry.h"
#include "record/Intake.h"

namespace record {

// A request's reply window while it is open.
struct ReplyWindow {
    std::uint64_t request = 0;
    std::vector<std::uint8_t> bytes;  // the request
    port::TapTime handOff;
    Clock::time_point deadline{};
    std::uint16_t trigger = 0;
    bool frame = false;
    std::size_t received = 0;
    bool echo = false;
    std::optional<std::chrono::microseconds> first;
    // The joined reply judged as it comes: its CRC register over all of it and over what
    // follows a copy of the request, and whether it begins with that copy so far.
    std::uint16_t crcAll = checksum::kCrc16Initial;
    std::uint16_t crcAfterCopy = checksum::kCrc16Initial;
    bool copy = true;
};

class Recorder {
  public:
    static constexpr std::chrono::milliseconds DefaultReplyTimeout{1000};
    static constexpr std::size_t MinFrame = 4;  // address, function, CRC

    void AddSink(Sink& sink) { sinks_.push_back(&sink); }
    void SetReplyTimeout(std::chrono::milliseconds timeout) { replyTimeout_ = timeout; }
    std::chrono::milliseconds ReplyTimeout() const { return replyTimeout_; }

    // One batch of the intake, in order; then closes what was due by batch.takenAt.
    void Take(const Batch& batch);
    // When the open window closes unless a request closes it first; none when none is open.
    std::optional<Clock::time_point> NextDeadline() const;
    // Closes the open window if its deadline is at or before now, a time by which every
    // crossing has been taken (a batch's takenAt: Take does it).
    void CloseDue(Clock::time_point now);
    // The record ends: the open window closes now with what it has.
    void End();

    std::uint64_t Requests() const { return requests_; }

  private:
    void Opened(const port::TapOpening& opening, port::TapTime at);
    void Written(const Crossing& crossing, std::span<const std::uint8_t> bytes);
    void Received(const Crossing& crossing, std::span<const std::uint8_t> bytes);
    using Window = ReplyWindow;

    void Close(port::TapTime at, Summary::Closed why);
    Entry EntryAt(const port::TapTime& at, Entry::Direction direction,
                  std::span<const std::uint8_t> bytes) const;
    Verdict Judge(const Window& window) const;

    std::vector<Sink*> sinks_;
    std::chrono::milliseconds replyTimeout_ = DefaultReplyTimeout;
    PortPeriod period_;                            // the port's present open period
    std::optional<std::uint16_t> requestPending_;  // the next written block is a request
    std::optional<Window> window_;
    std::uint64_t requests_ = 0;
};

}  // namespace record
