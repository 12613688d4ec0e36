#pragma once
// The record's two written forms, chosen by the file's name: text, one line per entry that a
// person reads and grep finds, and JSON Lines (".jsonl"), one object per line for scripts.
//
// Text (a summary line is one line; shown here in two):
//   # 2026-12-21 03:20:00.981220 +00:00  capture started
//   # 2026-12-21 03:20:01.002004 +00:00  COM1  opened /dev/ttyUSB0  9600 8N2
//   2026-12-21 03:20:01.123456 +00:00  COM1  TX  01 03 00 00 00 0A C5 CD
//   2026-12-21 03:20:01.131002 +00:00  COM1  RX  01 03 14 ... 4E 1D  +7.546 ms
//   2026-12-21 03:20:01.131104 +00:00  COM1  ==  request 1  25 bytes  echo no
//       reply +7.546 ms  CRC ok
//   2026-12-21 03:20:03.500000 +00:00  COM1  TX  41  typed
//   2026-12-21 03:20:04.000000 +00:00  COM1  RX  06  unsolicited
// JSON Lines, one object each: "type" ("capture", "open", "TX", "RX", "summary"), "time",
// and by type "port", "device", "since_open_us", "bytes" (hex), "request", "typed",
// "after_us", "received", "echo", "reply_us", "verdict", "exception", "values", "closed", and
// in a slave's record "serving", and "outcome", "meaning", "answer", "fault"; see README.md.
// Times are the local wall clock to the microsecond with its UTC offset.

#include <chrono>
#include <string>
#include <string_view>

#include "record/Entry.h"

namespace record {

enum class Format { text, json };

// JSON Lines for a name ending in ".jsonl", text for anything else.
Format FormatFor(std::string_view path);

// Each appends one whole line, newline included.
void AppendCaptureStart(Format format, std::chrono::system_clock::time_point at, std::string& out);
void AppendPortOpened(Format format, const PortPeriod& period, std::string& out);
void AppendEntry(Format format, const Entry& entry, std::string& out);
void AppendSummary(Format format, const Summary& summary, std::string& out);

// "2026-12-21 03:20:01.123456 +00:00", or with iso "2026-12-21T03:20:01.123456+00:00".
void AppendWallTime(std::chrono::system_clock::time_point at, bool iso, std::string& out);

// A sink that writes the record's lines into a string its owner empties.
class LineSink final : public Sink {
  public:
    LineSink(Format format, std::string& out) : format_(format), out_(out) {}
    void PortOpened(const PortPeriod& period) override { AppendPortOpened(format_, period, out_); }
    void Add(const Entry& entry) override { AppendEntry(format_, entry, out_); }
    void Add(const Summary& summary) override { AppendSummary(format_, summary, out_); }

  private:
    Format format_;
    std::string& out_;
};

}  // namespace record
