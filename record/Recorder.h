#pragma once
// Turns the crossings of the intake into the record: entries, reply windows and their
// summaries. Not thread-safe: one thread takes the intake's batches and runs it.
//
// Reply windows: each request (a written block announced by Intake::Request) opens one when it
// is handed over; once it crossed, the window counts from the time its last byte was due on the
// wire, and the RX entries inside it are its reply, each timed from then (a block read before
// the request was written is none of it). A window closes when its reply is complete
// (ReplyJudge: the cut frame whole, or for a frame of unknown length a valid CRC followed by 3.5
// characters of quiet at the line's rate, at least 2 ms), at the next request, at the due time +
// the reply timeout (for a request that never crossed: its hand-off + the longest it could take
// to the wire + the reply timeout), whichever comes first, and when the port opens again or the
// record ends. RX outside every window is
// unsolicited; typed keys open and close no window. Each summary carries the judge's verdict.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "record/Entry.h"
#include "Intake.h"

namespace record {

// A request's reply window while it is open.
struct ReplyWindow {
    ReplyWindow(std::span<const std::uint8_t> request, const modbus::ReplyRules& rules)
        : judge(request, rules) {}

    std::uint64_t request = 0;
    std::uint32_t block = 0;  // the request's block, as the tap numbers it
    bool crossed = false;     // its written crossing came: handOff and due are the wire's
    port::TapTime handOff;    // its write (its hand-off until it crossed)
    Clock::time_point due{};  // its last byte due on the wire: replies count from here
    Clock::time_point deadline{};
    std::optional<Clock::time_point> quietUntil;  // complete if nothing comes before then
    std::optional<port::TapTime> completeAt;      // the reply became whole
    std::uint64_t completedIn = 0;                // in this batch
    std::uint16_t trigger = 0;
    std::uint8_t unit = 0;  // the request's first two bytes
    std::uint8_t function = 0;
    bool echo = false;
    std::optional<std::chrono::microseconds> first;
    modbus::ReplyJudge judge;
};

class Recorder {
  public:
    static constexpr std::chrono::milliseconds DefaultReplyTimeout{1000};
    static constexpr std::chrono::milliseconds ShortestQuiet{2};

    Recorder() = default;
    Recorder(const Recorder&) = delete;  // its open window's judge reads its rules
    Recorder& operator=(const Recorder&) = delete;

    void AddSink(Sink& sink) { sinks_.push_back(&sink); }
    void SetReplyTimeout(std::chrono::milliseconds timeout) { replyTimeout_ = timeout; }
    std::chrono::milliseconds ReplyTimeout() const { return replyTimeout_; }
    // The echo rule and the expected reply the judge applies; set before the first request.
    void SetRules(modbus::ReplyRules rules) { rules_ = std::move(rules); }

    // One batch of the intake, in order; then closes what was due by batch.takenAt.
    void Take(const Batch& batch);
    // When the open window closes unless a request closes it first; none when none is open.
    std::optional<Clock::time_point> NextDeadline() const;
    // Closes the open window if its deadline is at or before now, a time by which every
    // crossing has been taken (a batch's takenAt: Take does it).
    void CloseDue(Clock::time_point now);
    // The record ends: the open window closes now with what it has.
    void End();
    // A signal ends the run: the open window closes now as interrupted.
    void Interrupt();

    std::uint64_t Requests() const { return requests_; }

  private:
    void Opened(const port::TapOpening& opening, port::TapTime at);
    void Handed(const Crossing& crossing, std::span<const std::uint8_t> bytes);
    void Written(const Crossing& crossing, std::span<const std::uint8_t> bytes);
    void Received(const Crossing& crossing, std::span<const std::uint8_t> bytes);
    using Window = ReplyWindow;

    void Close(port::TapTime at, Summary::Closed why);
    bool CloseCompleted();
    Entry EntryAt(const port::TapTime& at, Entry::Direction direction,
                  std::span<const std::uint8_t> bytes) const;
    Clock::duration Quiet() const;

    std::vector<Sink*> sinks_;
    std::chrono::milliseconds replyTimeout_ = DefaultReplyTimeout;
    modbus::ReplyRules rules_;
    PortPeriod period_;                            // the port's present open period
    std::optional<std::uint16_t> requestPending_;  // the next handed block is a request
    std::optional<Window> window_;
    std::uint64_t requests_ = 0;
    std::uint64_t batches_ = 0;
};

}  // namespace record
