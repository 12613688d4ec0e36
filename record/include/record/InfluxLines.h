#pragma once
// Each request of the run as one line of InfluxDB's line protocol when its reply window
// closes, for InfluxDB's /write or Telegraf's execd input: measurement morvik; tags station,
// port, plan and step (a plan's request), unit and function (a Modbus request, in decimal), verdict
// (its VerdictKind); fields reply_s (when a reply came), ok, exception (its code, 0 for none) and a
// plan's named fields, always floats; the time, in nanoseconds since the Unix epoch, of the
// request's last byte on the wire. Tag keys and values and field keys are escaped by the
// protocol's rules; a tag with an empty value is left out and no line ends inside a value.

#include <functional>
#include <string>
#include <string_view>

#include "record/Entry.h"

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

    void Add(const Summary& summary) override;

    // The line of one summary; empty for an interrupted window.
    std::string Line(const Summary& summary) const;
    bool Failed() const { return failed_; }

  private:
    Labels labels_;
    std::function<bool(std::string_view)> write_;
    bool failed_ = false;
};

}  // namespace record
