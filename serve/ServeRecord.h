#pragma once
// The slave's record as record/ makes it for every run: each frame it heard an RX entry and a
// request of the record, its reply the TX entries of that request, and a summary of each with
// what it asked, what went back, the fault done and the outcome. Its consumers are a capture
// file and, for --json, the record's JSON Lines on standard output.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "record/Record.h"
#include "wire/Wire.h"

namespace serve {

class ServeRecord {
  public:
    using Clock = std::chrono::steady_clock;

    // A request heard, until its summary is made.
    struct Request {
        std::uint64_t number = 0;
        std::vector<std::uint8_t> bytes;
        bool good = false;                              // a frame with its CRC
        Clock::time_point end;                          // when its last byte was read
        std::chrono::system_clock::time_point endWall;  // the same on the wall clock
        record::ServedPart part;
        std::optional<std::uint8_t> exception;             // the code of an exception sent back
        std::optional<std::vector<std::uint16_t>> values;  // a read's, as sent back
    };

    // json: the JSON Lines go into lines; capture: the file (opened by the host) or none.
    // failed is called, on the capture's thread, once the capture has stopped.
    ServeRecord(bool json, std::string& lines, std::string capture, os::UniqueFd captureFile,
                record::Capture::Failed failed);
    ~ServeRecord();
    ServeRecord(const ServeRecord&) = delete;
    ServeRecord& operator=(const ServeRecord&) = delete;

    void Opened(const wire::Settings& settings, const wire::Wire& wire);
    // The frame bytes (good: with its CRC), read at stamp and ended at end, as the next
    // request.
    Request Heard(std::span<const std::uint8_t> bytes, bool good, const wire::Stamp& stamp,
                  Clock::time_point end);
    // The reply's own bytes heard back, and a part of the reply sent, as entries of request.
    void Echo(std::span<const std::uint8_t> bytes, const wire::Stamp& stamp, std::uint64_t request);
    void Sent(std::span<const std::uint8_t> bytes, const wire::Stamp& stamp, std::uint64_t request);
    // The summary of request, made at stamp: answered with its first byte turnaround after its
    // end, or with nothing sent (none), or interrupted by the run's end.
    void Close(const Request& request, const wire::Stamp& stamp,
               std::optional<Clock::duration> turnaround, bool interrupted = false);
    // Another consumer of the record (the lab's files), before Opened.
    void Feed(record::Sink& sink) { sinks_.push_back(&sink); }
    // The capture written whole and closed; false when it failed.
    bool Finish();

  private:
    void Entry(record::Entry::Direction direction, std::span<const std::uint8_t> bytes,
               const wire::Stamp& stamp, std::uint64_t request, bool echo);

    std::atomic<bool> failed_{false};  // before the capture, whose thread sets it
    std::unique_ptr<record::Capture> capture_;
    std::optional<record::LineSink> json_;
    std::vector<record::Sink*> sinks_;
    record::PortPeriod period_;
    std::uint64_t requests_ = 0;
};

}  // namespace serve
