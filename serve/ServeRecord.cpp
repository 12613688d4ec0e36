/*
 * Builds record entries and summaries from what a slave hears and sends, and hands them to each
 * sink in sinks_: capture, JSON lines and whatever was fed. Opened fills period_, from whose open
 * time later entries are measured, so it has to come before Heard, Echo, Sent and Close. Heard
 * numbers a request and returns it to the caller, who fills in the outcome and passes it to Close.
 * Finish comes last and tells whether the capture held.
 */
#include "ServeRecord.h"

namespace serve {
namespace {

port::TapTime TapTimeOf(const wire::Stamp& stamp) {
    return {stamp.steady, stamp.wall};
}

}  // namespace

ServeRecord::ServeRecord(bool json, std::string& lines, std::string capture,
                         os::UniqueFd captureFile, record::Capture::Failed failed) {
    if (!capture.empty()) {
        capture_ = std::make_unique<record::Capture>(
            record::Capture::Options{std::move(capture), std::move(captureFile)},
            [this, failed = std::move(failed)](const std::string& message) {
                failed_ = true;  // the run goes on, but cannot end clean with it cut short
                failed(message);
            });
        sinks_.push_back(capture_.get());
    }
    if (json) {
        // emplace returns the sink inside json_; its address stays good because the class cannot
        // be copied and json_ is not set again.
        sinks_.push_back(&json_.emplace(record::Format::json, lines));
    }
    period_.serving = true;
}

ServeRecord::~ServeRecord() = default;

void ServeRecord::Opened(const wire::Settings& settings, const wire::Wire& wire) {
    const line::Settings inForce = wire.InForce();
    period_.opening = {settings.portName, wire.DeviceName(), settings.path,    inForce.baud,
                       inForce.parity,    inForce.dataBits,  inForce.stopBits, inForce.control};
    period_.openedAt = port::TapTime::Now();
    for (record::Sink* sink : sinks_) {
        sink->PortOpened(period_);
    }
}

ServeRecord::Request ServeRecord::Heard(std::span<const std::uint8_t> bytes, bool good,
                                        const wire::Stamp& stamp, Clock::time_point end) {
    Request request;
    // Numbers start at 1, and a dropped frame uses one up too, with or without a sink.
    request.number = ++requests_;
    request.bytes.assign(bytes.begin(), bytes.end());
    request.good = good;
    request.end = end;
    // The steady clock's distance from end to stamp is taken off the wall time: a stamp 4 ms after
    // the end puts endWall 4 ms before stamp.wall.
    request.endWall = stamp.wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                       stamp.steady - end);
    Entry(record::Entry::Direction::rx, bytes, stamp, request.number, false);
    return request;
}

void ServeRecord::Echo(std::span<const std::uint8_t> bytes, const wire::Stamp& stamp,
                       std::uint64_t request) {
    Entry(record::Entry::Direction::rx, bytes, stamp, request, true);
}

void ServeRecord::Sent(std::span<const std::uint8_t> bytes, const wire::Stamp& stamp,
                       std::uint64_t request) {
    Entry(record::Entry::Direction::tx, bytes, stamp, request, false);
}

void ServeRecord::Entry(record::Entry::Direction direction, std::span<const std::uint8_t> bytes,
                        const wire::Stamp& stamp, std::uint64_t request, bool echo) {
    if (sinks_.empty()) {
        return;
    }
    record::Entry entry;
    entry.direction = direction;
    entry.request = request;
    entry.echo = echo;
    entry.at = TapTimeOf(stamp);
    entry.sinceOpen = stamp.steady - period_.openedAt.steady;
    entry.port = &period_;
    entry.bytes = bytes;
    for (record::Sink* sink : sinks_) {
        sink->Add(entry);
    }
}

void ServeRecord::Close(const Request& request, const wire::Stamp& stamp,
                        std::optional<Clock::duration> turnaround, bool interrupted) {
    if (sinks_.empty()) {
        return;
    }
    record::Summary summary;
    summary.request = request.number;
    summary.at = TapTimeOf(stamp);
    summary.sinceOpen = stamp.steady - period_.openedAt.steady;
    summary.port = &period_;
    summary.received = request.bytes.size();
    if (turnaround) {
        summary.replyTime = std::chrono::duration_cast<std::chrono::microseconds>(*turnaround);
    }
    summary.judgement.exception = request.exception;
    summary.judgement.values = request.values;
    summary.closed =
        interrupted ? record::Summary::Closed::interrupted : record::Summary::Closed::complete;
    summary.onWire = {request.end, request.endWall};
    // Dropped bytes may be a single one, so unit and function are read from a good frame only.
    if (request.good) {
        summary.unit = request.bytes[0];
        summary.function = request.bytes[1];
    }
    // A pointer into the caller's request, which has to outlive the Add calls below.
    summary.served = &request.part;
    for (record::Sink* sink : sinks_) {
        sink->Add(summary);
    }
}

bool ServeRecord::Finish() {
    if (capture_) {
        capture_->Finish();
        // Wait stands before the read of failed_, which the capture's thread may still be setting.
        // sinks_ keeps its pointer to the capture after the reset, so nothing may be recorded
        // after Finish.
        capture_->Wait();
        capture_.reset();
    }
    return !failed_;
}

}  // namespace serve
