#pragma once
// One record of the port: the one tap, which stamps each crossing once, the recorder that makes
// entries and reply windows of them, and every consumer (a Sink) fed the same entries and
// summaries, so a reply time is the same wherever it is written. Not thread-safe but for
// Request and the tap: one thread takes the crossings and runs the consumers (a host's own, or
// a RecordThread).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "modbus/ReplyJudge.h"
#include "record/Entry.h"

namespace port {
class TApdComPort;
}

namespace record {

class Intake;

class Recording {
  public:
    static constexpr std::chrono::milliseconds DefaultReplyTimeout{1000};

    explicit Recording(std::chrono::milliseconds replyTimeout = DefaultReplyTimeout);
    // Later crossings are dropped: the port may still hold the tap a moment.
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Consumers take the record from the next Take on, in the order they were added; each
    // outlives the recording.
    void AddConsumer(Sink& consumer);

    // Puts the tap on the port, its reads unpaced for the reply window; Detach takes both off.
    void Attach(port::TApdComPort& port);
    static void Detach(port::TApdComPort& port);
    // The intake the port taps, for the room's own tests.
    const std::shared_ptr<Intake>& Tap() const;

    // The next block written to the port is a request whose responses trigger counts: the
    // exchange's request sending, on the host's thread, before the block crosses the tap.
    void Request(std::uint16_t trigger);
    // Called when crossings wait after none did, from whichever thread brought them and under
    // the port's lock: it must only signal.
    void SetNotify(std::function<void()> notify);

    // Takes what crossed since the last call, hands it to the consumers and closes the windows
    // that are due. False when crossings were dropped because Take came too late for them.
    bool Take();
    // Take(), then asks each consumer to write what it was given (Sink::Flush).
    bool Flush();
    // When the open reply window closes; none when none is open.
    std::optional<Clock::time_point> NextDeadline() const;
    // A signal ends the run: what is left is taken and the open window closes now as
    // interrupted.
    void Interrupt();
    // The record ends: what is left is taken, the open window closes with what it has, then
    // each consumer hears Sink::Ended. Later crossings are dropped.
    void End();

    std::chrono::milliseconds ReplyTimeout() const;
    // How replies are judged (Recorder::SetRules); before the first Take.
    void SetRules(modbus::ReplyRules rules);

  private:
    struct Parts;  // the intake, the recorder and what was taken
    std::unique_ptr<Parts> parts_;
    std::vector<Sink*> consumers_;
    bool ended_ = false;
};

}  // namespace record
