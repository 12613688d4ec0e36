/*
 * Follows the crossings of each batch in order and builds entries, at most one open reply window,
 * and a summary when that window closes. A request crossing arms requestPending_, the next untyped
 * handed block opens the window, its written crossing sets the real times, and received blocks
 * feed the judge. Received only marks a window as complete or waiting for quiet; Close makes the
 * summary later and hands it to the sinks. Entries and summaries point to period_, which the next
 * opening overwrites.
 */
#include "Recorder.h"

#include <algorithm>

namespace record {
namespace {

// The same moment on the wall clock, for a time that was computed rather than taken.
port::TapTime Later(const port::TapTime& from, Clock::time_point when) {
    return {when, from.wall + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                  when - from.steady)};
}

}  // namespace

void Recorder::Take(const Batch& batch) {
    ++batches_;
    for (const Crossing& crossing : batch.crossings) {
        // A match belongs to the block before it, even to one that completed its window; a
        // request's own crossing is never late for its window, however long it waited.
        const bool awaited = crossing.kind == Crossing::Kind::written && window_ &&
                             !window_->crossed && window_->block == crossing.block;
        if (crossing.kind != Crossing::Kind::matched && !awaited) {
            CloseCompleted();
            // Judged by the crossing's own time before it is handled: with the deadline at 1010
            // ms, a block read at 1015 finds the window closed as a timeout and becomes
            // unsolicited.
            CloseDue(crossing.at.steady);
        }
        switch (crossing.kind) {
            case Crossing::Kind::opened:
                Opened(batch.openings[crossing.opening], crossing.at);
                break;
            case Crossing::Kind::request:
                requestPending_ = crossing.trigger;
                break;
            case Crossing::Kind::handed:
                Handed(crossing, batch.Bytes(crossing));
                break;
            case Crossing::Kind::written:
            case Crossing::Kind::typed:
                Written(crossing, batch.Bytes(crossing));
                break;
            case Crossing::Kind::received:
                Received(crossing, batch.Bytes(crossing));
                break;
            case Crossing::Kind::matched:
                if (window_ && window_->trigger == crossing.trigger) {
                    window_->echo = true;
                }
                break;
        }
    }
    // The batch's time is used rather than the present one, since a reply that came after it may
    // still wait for the next batch.
    CloseDue(batch.takenAt);
}

std::optional<Clock::time_point> Recorder::NextDeadline() const {
    if (!window_) {
        return std::nullopt;
    }
    if (window_->completeAt) {
        // This time is already past, so a host that sleeps until then takes the next batch at once
        // and the held window closes.
        return window_->completeAt->steady;
    }
    return std::min(window_->deadline, window_->quietUntil.value_or(window_->deadline));
}

bool Recorder::CloseCompleted() {
    if (!window_ || !window_->completeAt) {
        return false;
    }
    Close(*window_->completeAt, Summary::Closed::complete);
    return true;
}

void Recorder::CloseDue(Clock::time_point now) {
    if (!window_) {
        return;
    }
    if (window_->completeAt) {
        // Held for one batch, for the matches the port tells right after the block.
        if (window_->completedIn < batches_) {
            CloseCompleted();
        }
        return;
    }
    // Closes at the moment the quiet ended, not at now. A quiet that would end at or after the
    // deadline loses to it, and the window closes as a timeout.
    if (window_->quietUntil && *window_->quietUntil <= now &&
        *window_->quietUntil < window_->deadline) {
        Close(Later(window_->handOff, *window_->quietUntil), Summary::Closed::complete);
    } else if (window_->deadline <= now) {
        Close(Later(window_->handOff, window_->deadline), Summary::Closed::timeout);
    }
}

void Recorder::End() {
    // A reply that was already whole keeps its own time and the reason complete, even when the
    // record ends before the next batch.
    if (!CloseCompleted() && window_) {
        Close(port::TapTime::Now(), Summary::Closed::end);
    }
}

void Recorder::Interrupt() {
    if (!CloseCompleted() && window_) {
        Close(port::TapTime::Now(), Summary::Closed::interrupted);
    }
}

// 3.5 characters at the line's rate, at least ShortestQuiet.
Clock::duration Recorder::Quiet() const {
    const port::TapOpening& line = period_.opening;
    const std::int64_t bits =
        1 + line.dataBits + (line.parity == port::pNone ? 0 : 1) + line.stopBits;
    // With 8 data bits, no parity and 1 stop bit a character has 10 bits: 3645 microseconds at
    // 9600 baud, while the 303 at 115200 are raised to 2 ms. A rate of 0 also gives 2 ms.
    const auto quiet = line.baud > 0 ? std::chrono::microseconds(3'500'000 * bits / line.baud)
                                     : std::chrono::microseconds(0);
    return std::max<Clock::duration>(quiet, ShortestQuiet);
}

void Recorder::Opened(const port::TapOpening& opening, port::TapTime at) {
    // The old window must close before period_ is replaced, since its summary points to period_
    // and counts from its opening time.
    if (!CloseCompleted() && window_) {
        Close(at, Summary::Closed::portOpened);
    }
    requestPending_.reset();
    period_ = {opening, at};
    for (Sink* sink : sinks_) {
        sink->PortOpened(period_);
    }
}

void Recorder::Handed(const Crossing& crossing, std::span<const std::uint8_t> bytes) {
    // A typed block leaves requestPending_ set, so the request announced before it still opens its
    // window.
    if (crossing.typed || !requestPending_) {
        return;
    }
    if (!CloseCompleted() && window_) {
        Close(crossing.at, Summary::Closed::nextRequest);
    }
    Window& window = window_.emplace(bytes, rules_);
    window.request = ++requests_;
    window.block = crossing.block;
    window.handOff = crossing.at;
    // An estimate until the block crosses: handed over at 0 with 20 ms on the wire and a timeout
    // of 1000, the deadline is 1020; a written crossing due at 9 moves it to 1009.
    window.due = crossing.at.steady + crossing.onWire;
    window.deadline = window.due + replyTimeout_;
    window.trigger = *requestPending_;
    if (bytes.size() >= 2) {
        window.unit = bytes[0];
        window.function = bytes[1];
    }
    requestPending_.reset();
}

void Recorder::Written(const Crossing& crossing, std::span<const std::uint8_t> bytes) {
    Entry entry = EntryAt(crossing.at, Entry::Direction::tx, bytes);
    entry.typed = crossing.kind == Crossing::Kind::typed;
    // Only the first written crossing of the request's block counts; it replaces the estimated
    // times and ties the entry to the request.
    if (!entry.typed && window_ && !window_->crossed && window_->block == crossing.block) {
        Window& window = *window_;
        window.crossed = true;
        window.handOff = crossing.at;
        window.due = crossing.due;
        window.deadline = crossing.due + replyTimeout_;
        entry.request = window.request;
    }
    for (Sink* sink : sinks_) {
        sink->Add(entry);
    }
}

void Recorder::Received(const Crossing& crossing, std::span<const std::uint8_t> bytes) {
    Entry entry = EntryAt(crossing.at, Entry::Direction::rx, bytes);
    // Read before its request was written: not its reply.
    const bool reply = window_ && window_->crossed && crossing.at.steady >= window_->handOff.steady;
    if (reply) {
        Window& window = *window_;
        entry.request = window.request;
        // Due is an estimate from what the driver held; a reply cannot come before it.
        entry.sinceRequest = std::chrono::duration_cast<std::chrono::microseconds>(
            std::max(crossing.at.steady - window.due, Clock::duration::zero()));
        // Later blocks leave it alone: the reply time is that of the first block.
        if (!window.first) {
            window.first = entry.sinceRequest;
        }
        window.judge.Add(bytes);
    }
    for (Sink* sink : sinks_) {
        sink->Add(entry);
    }
    if (reply) {
        switch (window_->judge.State()) {
            case modbus::ReplyJudge::Completion::complete:
                window_->completeAt = crossing.at;
                window_->completedIn = batches_;
                break;
            case modbus::ReplyJudge::Completion::afterQuiet:
                // Each further block that ends this way sets the time anew; one that leaves the
                // frame open clears it below, or the old quiet would cut the reply short.
                window_->quietUntil = crossing.at.steady + Quiet();
                break;
            case modbus::ReplyJudge::Completion::open:
                window_->quietUntil.reset();
                break;
        }
    }
}

void Recorder::Close(port::TapTime at, Summary::Closed why) {
    // Needs an open window. The reference points into window_, so what the summary takes from it
    // is read before the reset.
    const Window& window = *window_;
    Summary summary;
    summary.request = window.request;
    summary.at = at;
    summary.sinceOpen = at.steady - period_.openedAt.steady;
    summary.port = &period_;
    summary.received = window.judge.Received();
    summary.echo = window.echo;
    summary.replyTime = window.first;
    if (why != Summary::Closed::interrupted) {
        // Asked before rules_.line may change below, since the judge reads those rules.
        summary.judgement = window.judge.Verdict();
    }
    if (const auto shown = window.judge.ShowsEcho()) {
        rules_.line = *shown;  // for the lone copies of the windows after it
    }
    summary.closed = why;
    summary.onWire = Later(window.handOff, window.due);
    if (window.judge.Modbus()) {
        summary.unit = window.unit;
        summary.function = window.function;
    }
    window_.reset();
    for (Sink* sink : sinks_) {
        sink->Add(summary);
    }
}

Entry Recorder::EntryAt(const port::TapTime& at, Entry::Direction direction,
                        std::span<const std::uint8_t> bytes) const {
    Entry entry;
    entry.direction = direction;
    entry.at = at;
    entry.sinceOpen = at.steady - period_.openedAt.steady;
    entry.port = &period_;
    entry.bytes = bytes;
    return entry;
}

}  // namespace record
