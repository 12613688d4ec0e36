#pragma once
// Each request of the run as one line of InfluxDB's line protocol when its reply window
// closes, for InfluxDB's /write or Telegraf's execd input: measurement morvik; tags station,
// port, plan and step (a plan's request), unit and function (a Modbus request, in decimal), verdict
// (its VerdictKind); fields reply_s (when a reply came), ok, exception (its code, 0 for none) and a
// plan's named fields, always floats; the time, in nanoseconds since the Unix epoch, of the
// request's last byte on the wire. A listener's exchanges are lines of the same measurement
// with the same tags and fields; its frames are lines of morvik_frame (tags station, port, unit,
// function, role, crc; field bytes) at their first byte. A slave's requests are lines of
// morvik_served (tags station, port, unit, function, outcome, fault, reason; fields exception
// and, when a reply went, turnaround_s) at the request's last byte. Units and functions are
// tagged from fixed sets, as the metrics label them. Tag keys and values and field keys are
// escaped by the protocol's rules; a tag with an empty value is left out and no line ends
// inside a value.

#include <functional>
#include <string>
#include <string_view>

#include "record/Entry.h"
#include "record/Heard.h"

namespace record {

class InfluxLines final : public Sink {
  public:
    struct Labels {
        std::string station;
        std::string port;
    };
    // write takes each whole line, newline included; it returns false when it could not, and
    // is then given no more.
    InfluxLines(Labels labels, std::function<bool(std::string_view)> write);

    using Sink::Add;  // the entries, ignored
    void Add(const Summary& summary) override;
    void Add(const HeardFrame& frame);
    void Add(const HeardExchange& exchange);

    // The line of one summary; empty for an interrupted window.
    std::string Line(const Summary& summary) const;
    std::string Line(const HeardFrame& frame) const;
    std::string Line(const HeardExchange& exchange) const;
    bool Failed() const { return failed_; }

    // Whether a plan's field of this name would land on one of a request line's own fields.
    static bool IsOwnField(std::string_view name);

  private:
    std::string ServedLine(const Summary& summary) const;
    void Write(const std::string& line);

    Labels labels_;
    std::function<bool(std::string_view)> write_;
    bool failed_ = false;
};

}  // namespace record
