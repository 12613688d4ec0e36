#include "record/Recorder.h"

#include "checksum/CRC16.h"

namespace record {
namespace {

bool IsFrame(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < Recorder::MinFrame) {
        return false;
    }
    // A frame that ends in its own CRC leaves the register at zero.
    return checksum::Crc16(bytes) == 0;
}

// The same moment on the wall clock, for a time that was computed rather than taken.
port::TapTime Later(const port::TapTime& from, Clock::time_point when) {
    return {when, from.wall + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                  when - from.steady)};
}

}  // namespace

const char* VerdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::crcOk:
            return "CRC ok";
        case Verdict::crcBad:
            return "CRC bad";
        case Verdict::noReply:
            return "no reply";
        case Verdict::none:
            break;
    }
    return "";
}

void Recorder::Take(const Batch& batch) {
    for (const Crossing& crossing : batch.crossings) {
        CloseDue(crossing.at.steady);
        switch (crossing.kind) {
            case Crossing::Kind::opened:
                Opened(batch.openings[crossing.opening], crossing.at);
                break;
            case Crossing::Kind::request:
                requestPending_ = crossing.trigger;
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
    CloseDue(batch.takenAt);
}

std::optional<Clock::time_point> Recorder::NextDeadline() const {
    if (!window_) {
        return std::nullopt;
    }
    return window_->deadline;
}

void Recorder::CloseDue(Clock::time_point now) {
    if (window_ && window_->deadline <= now) {
        Close(Later(window_->handOff, window_->deadline), Summary::Closed::timeout);
    }
}

void Recorder::End() {
    if (window_) {
        Close(port::TapTime::Now(), Summary::Closed::end);
    }
}

void Recorder::Opened(const port::TapOpening& opening, port::TapTime at) {
    if (window_) {
        Close(at, Summary::Closed::portOpened);
    }
    requestPending_.reset();
    period_ = {opening, at};
    for (Sink* sink : sinks_) {
        sink->PortOpened(period_);
    }
}

void Recorder::Written(const Crossing& crossing, std::span<const std::uint8_t> bytes) {
    Entry entry = EntryAt(crossing.at, Entry::Direction::tx, bytes);
    entry.typed = crossing.kind == Crossing::Kind::typed;
    if (!entry.typed && requestPending_) {
        if (window_) {
            Close(crossing.at, Summary::Closed::nextRequest);
        }
        Window& window = window_.emplace();
        window.request = ++requests_;
        window.bytes.assign(bytes.begin(), bytes.end());
        window.handOff = crossing.at;
        window.deadline = crossing.at.steady + crossing.onWire + replyTimeout_;
        window.trigger = *requestPending_;
        window.frame = IsFrame(bytes);
        entry.request = window.request;
        requestPending_.reset();
    }
    for (Sink* sink : sinks_) {
        sink->Add(entry);
    }
}

void Recorder::Received(const Crossing& crossing, std::span<const std::uint8_t> bytes) {
    Entry entry = EntryAt(crossing.at, Entry::Direction::rx, bytes);
    if (window_) {
        Window& window = *window_;
        entry.request = window.request;
        entry.sinceRequest = std::chrono::duration_cast<std::chrono::microseconds>(
            crossing.at.steady - window.handOff.steady);
        if (!window.first) {
            window.first = entry.sinceRequest;
        }
        for (const std::uint8_t byte : bytes) {
            window.crcAll = checksum::Crc16Update(window.crcAll, byte);
            if (window.received < window.bytes.size()) {
                window.copy = window.copy && byte == window.bytes[window.received];
            } else if (window.copy) {
                window.crcAfterCopy = checksum::Crc16Update(window.crcAfterCopy, byte);
            }
            ++window.received;
        }
    }
    for (Sink* sink : sinks_) {
        sink->Add(entry);
    }
}

Verdict Recorder::Judge(const Window& window) const {
    if (!window.frame) {
        return Verdict::none;
    }
    if (window.received == 0) {
        return Verdict::noReply;
    }
    const bool echoFirst = window.copy && window.received > window.bytes.size();
    const std::size_t judged = echoFirst ? window.received - window.bytes.size() : window.received;
    const std::uint16_t crc = echoFirst ? window.crcAfterCopy : window.crcAll;
    return judged >= MinFrame && crc == 0 ? Verdict::crcOk : Verdict::crcBad;
}

void Recorder::Close(port::TapTime at, Summary::Closed why) {
    const Window& window = *window_;
    Summary summary;
    summary.request = window.request;
    summary.at = at;
    summary.sinceOpen = at.steady - period_.openedAt.steady;
    summary.port = &period_;
    summary.received = window.received;
    summary.echo = window.echo;
    summary.replyTime = window.first;
    summary.verdict = Judge(window);
    summary.closed = why;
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
