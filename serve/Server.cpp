/*
 * Runs a Modbus slave on one serial line in a single loop. Each Step sends a reply part whose time
 * has come, cuts what a silence has ended, writes out lines, then waits for a signal, the line or
 * the next deadline. Bytes read pass from Crossed through the echo filter and the cutter to Take
 * and Serve, which answers from map_ and keeps at most one reply in reply_. That reply's state
 * decides when parts go out, which requests come too early and when a counted run may end.
 */
#include "Server.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "Answer.h"
#include "hex/Hex.h"
#include "modbus/Exceptions.h"
#include "modbus/Frame.h"
#include "plan/Map.h"
#include "plan/WriteMap.h"
#include "posix/ErrorText.h"
#include "posix/ReplaceFile.h"
#include "posix/TimeLeft.h"
#include "record/Record.h"
#include "wire/LineTime.h"
#include "wire/Opening.h"

namespace serve {
namespace {

// A stop by signal is clean too; 1 means that the capture, the lab's files or the saved map
// failed, 3 that the port was not opened.
constexpr int kClean = 0;
constexpr int kRecordFailed = 1;
constexpr int kNotOpened = 3;

// 3.5 characters at the line's rate; above 19200 baud a fixed 1.75 ms, as the protocol says.
Server::Clock::duration QuietOf(const line::Settings& line) {
    if (line.baud > 19200) {
        return std::chrono::microseconds(1750);
    }
    // Seven characters' time halved is 3.5: where one takes 1 ms, this gives 3.5 ms.
    return wire::TimeOnLine(line, 7) / 2;
}

std::string Milliseconds(Server::Clock::duration span) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "+%.3f ms",
                        std::chrono::duration<double, std::milli>(span).count());
    return text;
}

std::string ValuesText(const char* what, const std::vector<std::uint16_t>& values) {
    std::string text = what;
    for (const std::uint16_t value : values) {
        text += ' ';
        text += std::to_string(value);
    }
    return text;
}

}  // namespace

// The callback given to record_ runs on the capture's thread, so host_.Say is called from there as
// well as from the loop. The JSON sink, the line log and the summary all add to lines_, which Emit
// empties.
Server::Server(const plan::Map& map, const wire::Settings& settings, Outputs outputs,
               planrun::Host& host)
    : map_(map),
      settings_(settings),
      outputs_(std::move(outputs)),
      host_(host),
      faults_(map.faults, outputs_.fault),
      record_(outputs_.json && !outputs_.quiet, lines_, outputs_.capture,
              std::move(outputs_.captureFile),
              [this](const std::string& message) { host_.Say("morvik: " + message); }) {
    // Read before outputs_.lab is moved away below.
    labOnStdout_ = outputs_.lab.influx == "-";
    outputs_.quiet = outputs_.quiet || labOnStdout_;  // standard output is the lab's
    record::StartLab(lab_, std::move(outputs_.lab), record::MetricsFile::Kind::served, labLines_,
                     [this](std::string_view line) { host_.Say(line); });
    if (lab_) {
        record_.Feed(*lab_);
    }
}

// Opens the line and makes the cutter and the echo filter from its settings in force. Step uses
// all three unchecked, so it may run only after a true result.
bool Server::Open() {
    try {
        // The callback leaves the signal in signal_, by which Run tells a stop on request from a
        // port that failed to open.
        wire_ = wire::OpenBeside(settings_, host_.SignalDescriptor(),
                                 [this] { return (signal_ = host_.TakeSignal()) != 0; });
        if (!wire_) {
            return false;  // given up at a signal
        }
        wire_->ReadAtOnce();  // a request's end is its last byte's stamp, not a paced read's
        wire_->HostReads();   // requests are read here: no other thread wakes for them
    } catch (const std::exception& error) {
        host_.Say(std::string("morvik: ") + error.what());
        return false;
    }
    quiet_ = QuietOf(wire_->InForce());
    cutter_.emplace(quiet_);
    echo_.emplace(quiet_);
    const line::Settings& line = wire_->InForce();
    char text[160];
    (void)std::snprintf(text, sizeof text, "serving %zu unit%s on %s at %d baud\n",
                        map_.units.size(), map_.units.size() == 1 ? "" : "s",
                        wire_->DeviceName().c_str(), line.baud);
    if (labOnStdout_ || (outputs_.json && !outputs_.quiet)) {
        text[std::strlen(text) - 1] = '\0';
        host_.Say(std::string("morvik: ") + text);  // standard output is the record's
    } else if (!outputs_.quiet) {
        lines_ += text;
    }
    record_.Opened(settings_, *wire_);
    return true;
}

// The end has an order: an unfinished reply is closed in the record as interrupted, the summary
// follows the last lines, and the capture is finished after Emit has written them.
Ended Server::Run() {
    if (!Open()) {
        host_.Ending(signal_);  // nothing served: a saved map would be the map as given
        return {signal_ != 0 ? kClean : kNotOpened, signal_};
    }
    while (Step()) {
    }
    host_.Ending(signal_);
    if (reply_ && !reply_->due) {  // a reply whose last part was written is closed already
        record_.Close(reply_->asked, wire::Stamp::Now(), reply_->turnaround, true);
    }
    wire_->Close();
    if (outputs_.json) {
        AppendSummaryJson(counts_, lines_);
    } else if (labOnStdout_) {
        std::string summary;
        AppendSummary(counts_, summary);
        // One Say for each line, without its newline. When no newline is left, end is npos: substr
        // stops at the text's end and the loop is over.
        for (std::size_t at = 0; at < summary.size();) {
            const std::size_t end = summary.find('\n', at);
            host_.Say(std::string_view(summary).substr(at, end - at));
            at = end == std::string::npos ? end : end + 1;
        }
    } else {
        AppendSummary(counts_, lines_);
    }
    bool labbed = true;
    if (lab_) {
        lab_->Ended();
        labbed = lab_->Finish(true);
    }
    Emit();
    const bool captured = record_.Finish();
    // Worked out before the results are joined, so a failed capture does not keep the map from
    // being saved.
    const bool saved = Save();
    return {captured && saved && labbed ? kClean : kRecordFailed, signal_};
}

// Writes the map with the tables as the run's writes left them; an empty name means nothing to
// save and counts as success.
bool Server::Save() {
    if (outputs_.save.empty()) {
        return true;
    }
    const std::string problem = os::ReplaceFile(outputs_.save, plan::WriteMap(map_));
    if (!problem.empty()) {
        host_.Say("morvik: The map cannot be saved into " + outputs_.save + ": " + problem);
    }
    return problem.empty();
}

// Refused requests and broadcasts count, ignored frames do not. The last reply has to be out as
// well, and a count of 0 ends the run in the first Step.
bool Server::Done() const {
    return outputs_.count && counts_.Served() >= *outputs_.count && !reply_;
}

// A reply is under way from the moment it is kept until its last byte is due, the waits before and
// between its parts included; due stays unset until the last part is written.
bool Server::Answering(Clock::time_point now) const {
    return reply_ && (!reply_->due || now < *reply_->due);
}

// Narrower than Answering: what is read before the first part is handed over cannot be the reply's
// echo.
bool Server::Sending(Clock::time_point at) const {
    return reply_ && reply_->handed > 0 && (!reply_->due || at < *reply_->due);
}

// One turn of the loop; false ends the run, at the count or at a signal.
bool Server::Step() {
    auto now = Clock::now();
    // Equal handed and told mean that no part still waits for its written crossing, so the second
    // part of a split reply cannot go before the first is out.
    if (reply_ && reply_->handed == reply_->told && reply_->handed < reply_->parts.size() &&
        now >= reply_->sendAt) {
        SendPart();
        now = Clock::now();  // a reply the driver took at once may be due already
    }
    if (reply_ && reply_->due && now >= *reply_->due) {
        reply_.reset();
    }
    // Bytes held as a possible echo whose time is up are the line's after all, and reach the
    // cutter before it is asked for a silence.
    Read(echo_->Expire(now), wire::Stamp::Now());
    std::vector<FrameCutter::Cut> cuts;
    cutter_->Quiet(now, cuts);
    for (FrameCutter::Cut& cut : cuts) {
        Take(cut, wire::Stamp::Now());
    }
    if (Done()) {
        return false;
    }
    Emit();  // what was done before the wait
    Clock::time_point wake = Clock::time_point::max();
    if (reply_ && reply_->handed == reply_->told && reply_->handed < reply_->parts.size()) {
        wake = reply_->sendAt;
    } else if (reply_ && reply_->due && outputs_.count && counts_.Served() >= *outputs_.count) {
        wake = *reply_->due;  // the run ends once the last reply is out; else none is needed
    }
    if (const auto quiet = cutter_->QuietAt()) {
        wake = std::min(wake, *quiet);
    }
    if (const auto echo = echo_->Until()) {
        wake = std::min(wake, *echo);
    }
    if (lab_) {
        // Only while no request is under way: this thread reads the requests, and the file's
        // fsync would hold a read and its stamp up. Written once the reply is out.
        const bool idle = !reply_ && !cutter_->QuietAt();
        if (idle) {
            lab_->WriteIfDue(Clock::now());
        }
        if (const auto write = lab_->NextWrite(); write && idle) {
            wake = std::min(wake, *write);
        } else if (write && reply_ && reply_->due) {
            // A file write that falls due during a reply waits for its last byte: due at 10 ms
            // with the reply out at 14, the loop wakes at 14.
            wake = std::min(wake, std::max(*write, *reply_->due));
        }
    }
    // The first entry is the host's signal descriptor, the other two are for the wire, whose Watch
    // also gives the time it wants to be woken.
    pollfd ready[3] = {{host_.SignalDescriptor(), POLLIN, 0}};
    const std::span<pollfd, 2> line(ready + 1, 2);
    wake = std::min(wake, wire_->Watch(line));
    const timespec timeout = os::TimeLeft(wake);
    // With no deadline the wait has no limit. EINTR is no failure: the turn goes on and the next
    // one waits again.
    if (::ppoll(ready, 3, wake == Clock::time_point::max() ? nullptr : &timeout, nullptr) < 0 &&
        errno != EINTR) {
        throw std::runtime_error("Cannot wait for the port: " + os::ErrorText(errno));
    }
    if ((ready[0].revents & POLLIN) != 0 && (signal_ = host_.TakeSignal()) != 0) {
        return false;
    }
    wire_->Take(line, [this](const wire::Crossing& crossing) { Crossed(crossing); });
    return true;
}

void Server::Crossed(const wire::Crossing& crossing) {
    switch (crossing.kind) {
        case wire::Crossing::Kind::written:
            // The tag keeps out a written crossing of a reply that has since been dropped or
            // replaced.
            if (reply_ && crossing.tag == reply_->tag) {
                const bool first = ++reply_->told == 1;
                std::string meaning;
                if (first) {
                    // Its first byte left when its last was due less its time on the line,
                    // and not before it was handed to the driver.
                    const auto start = std::max<Clock::time_point>(
                        crossing.due - wire::TimeOnLine(wire_->InForce(), crossing.bytes.size()),
                        reply_->sentAt);
                    // A part due at 30 ms that takes 8 on the line left at 22; with the request's
                    // end at 18 the text is +4.000 ms. Had it been handed over at 23, that would
                    // count and give +5.000 ms.
                    reply_->turnaround = start - reply_->requestEnd;
                    meaning = reply_->meaning + "  " + Milliseconds(*reply_->turnaround);
                } else {
                    meaning = "the rest of the reply";
                }
                Line(crossing.stamp, "TX", crossing.bytes, meaning);
                record_.Sent(crossing.bytes, crossing.stamp, reply_->asked.number);
                if (reply_->told < reply_->parts.size()) {
                    // The gap runs from the part's last byte on the wire, not from its hand-over.
                    reply_->sendAt = crossing.due + reply_->gap;
                } else {
                    reply_->due = crossing.due;
                    echo_->Due(crossing.due);
                    // Kept apart from reply_, as the end of the echo may be read when the reply is
                    // already gone.
                    echoOf_ = reply_->asked.number;
                    record_.Close(reply_->asked, crossing.stamp, reply_->turnaround);
                }
            }
            return;
        case wire::Crossing::Kind::read: {
            // The echo is taken out first; otherwise the slave's own reply would reach the cutter
            // as if it were a request.
            const ReplyEcho::Heard heard =
                echo_->Take(crossing.bytes, crossing.stamp.steady, Sending(crossing.stamp.steady));
            if (!heard.echo.empty()) {
                Line(crossing.stamp, "RX", heard.echo, "echo of the reply");
                record_.Echo(heard.echo, crossing.stamp, echoOf_);
            }
            Read(heard.rest, crossing.stamp);
            return;
        }
        case wire::Crossing::Kind::lost:
        case wire::Crossing::Kind::back:
        case wire::Crossing::Kind::problem:
            host_.Say("Morvik: " + std::string(crossing.text));
            return;
    }
}

void Server::Read(std::span<const std::uint8_t> bytes, const wire::Stamp& stamp) {
    if (bytes.empty()) {
        return;
    }
    // One read may complete several requests; each goes through Take in order, so the second finds
    // the first's reply, if there is one, under way and is ignored.
    std::vector<FrameCutter::Cut> cuts;
    cutter_->Add(bytes, stamp.steady, cuts);
    for (FrameCutter::Cut& cut : cuts) {
        Take(cut, stamp);
    }
}

void Server::Take(FrameCutter::Cut& cut, const wire::Stamp& stamp) {
    if (!cut.good) {
        ++counts_.badCrc;
        Unanswered(cut, stamp, "ignored: no frame with a good CRC", "ignored", "crc_bad");
        return;
    }
    // Judged by the request's last byte and not by the time now: one that ended after the reply's
    // last byte was due is served even if reply_ is not cleared yet.
    if (Answering(cut.end)) {
        ++counts_.whileAnswering;
        Unanswered(cut, stamp, "ignored: came while answering", "ignored", "while_answering");
        return;
    }
    Serve(cut, stamp);
}

ServeRecord::Request Server::Heard(const FrameCutter::Cut& cut, const wire::Stamp& stamp,
                                   const std::string& meaning) {
    Line(stamp, "RX", cut.bytes, meaning);
    ServeRecord::Request request = record_.Heard(cut.bytes, cut.good, stamp, cut.end);
    request.part.request = meaning;
    return request;
}

// For a frame that is heard and gets no reply: its request in the record is opened and closed at
// the same stamp, without a turnaround.
void Server::Unanswered(const FrameCutter::Cut& cut, const wire::Stamp& stamp,
                        const std::string& meaning, std::string_view outcome,
                        std::string_view reason) {
    ServeRecord::Request request = Heard(cut, stamp, meaning);
    request.part.outcome = outcome;
    request.part.reason = reason;
    record_.Close(request, stamp, std::nullopt);
}

void Server::Serve(const FrameCutter::Cut& cut, const wire::Stamp& stamp) {
    const std::uint8_t address = cut.bytes[0];
    const std::uint8_t function = cut.bytes[1];
    if (address == modbus::kBroadcast) {
        if (!modbus::Writes(function)) {
            ++counts_.broadcastReads;
            Unanswered(cut, stamp, "ignored: a broadcast that is no write", "ignored",
                       "broadcast_read");
            return;
        }
        std::string meaning;
        int done = 0;
        // Each unit carries the write out on its own tables and may refuse it by itself: with
        // three units, one of them lacking the address, the text says 2 of 3. The meaning kept is
        // the last unit's.
        for (plan::MapUnit& unit : map_.units) {
            const Answer answer = Respond(unit, cut.bytes);
            meaning = answer.meaning;
            done += answer.exception ? 0 : 1;
        }
        ++counts_.broadcasts;
        Unanswered(cut, stamp,
                   "broadcast " + meaning + ": carried out by " + std::to_string(done) + " of " +
                       std::to_string(map_.units.size()) + " units, not answered",
                   "broadcast");
        return;
    }
    const auto unit =
        std::find_if(map_.units.begin(), map_.units.end(),
                     [address](const plan::MapUnit& u) { return u.address == address; });
    if (unit == map_.units.end()) {
        ++counts_.otherUnits;
        Unanswered(cut, stamp, "ignored: for unit " + std::to_string(address), "ignored",
                   "other_unit");
        return;
    }
    // Asked just once for a request, because For moves its counters and random draws on.
    const plan::Fault* fault = faults_.For(cut.bytes);
    const bool refuse = fault != nullptr && fault->kind == plan::FaultKind::exception;
    // A fault of the exception kind answers without Respond, so a write leaves the tables alone;
    // with the other kinds the request is carried out before its reply is spoiled.
    Answer answer = refuse ? Refusal(cut.bytes, static_cast<std::uint8_t>(fault->value))
                           : Respond(*unit, cut.bytes);
    ServeRecord::Request asked =
        Heard(cut, stamp, "unit " + std::to_string(address) + " " + answer.meaning);
    // Counted before the reply is spoiled, so a request met with silence still counts toward the
    // run's count.
    if (answer.exception) {
        ++counts_.exceptions[{address, function}];
        ++counts_.exceptionCodes[answer.code];
    } else {
        ++counts_.answered[{address, function}];
    }
    Reply reply;
    reply.parts = {std::move(answer.reply)};
    reply.requestEnd = cut.end;
    // Measured from the request's last byte, so time spent on handling it does not lengthen the
    // silence before the reply.
    reply.sendAt = cut.end + quiet_;
    reply.meaning = answer.exception          ? modbus::ExceptionText(answer.code)
                    : modbus::Reads(function) ? ValuesText("values", answer.values)
                                              : ValuesText("written", answer.values);
    reply.tag = ++tag_;
    asked.part.outcome = fault != nullptr ? "fault" : answer.exception ? "exception" : "answered";
    asked.part.answer = reply.meaning;
    asked.part.fault = fault != nullptr ? plan::FaultText(*fault) : "";
    if (answer.exception) {
        asked.exception = answer.code;
    } else if (modbus::Reads(function)) {
        asked.values = answer.values;
    }
    reply.asked = std::move(asked);
    // Take lets a request through only when no reply is under way, so a reply_ replaced here is
    // past its due time and already closed in the record.
    if (fault == nullptr || Spoil(reply, cut, *fault)) {
        reply_ = std::move(reply);
        return;
    }
    // Nothing goes back: the summary says what was meant, and that nothing went.
    reply.asked.part.answer.clear();
    // Cleared, as the record would otherwise show an exception or values that did not go out.
    reply.asked.exception.reset();
    reply.asked.values.reset();
    record_.Close(reply.asked, stamp, std::nullopt);
}

// Changes the reply as the fault says and returns false when nothing is left to send. It expects
// the whole frame as the one part, as Serve builds it.
bool Server::Spoil(Reply& reply, const FrameCutter::Cut& cut, const plan::Fault& fault) {
    ++counts_.faults[std::string(plan::FaultKindName(fault.kind))];
    reply.meaning += "  fault " + plan::FaultText(fault);
    std::vector<std::uint8_t>& bytes = reply.parts.front();
    switch (fault.kind) {
        case plan::FaultKind::delay:
            reply.sendAt += std::chrono::milliseconds(fault.value);
            break;
        case plan::FaultKind::silent:
            bytes.clear();
            break;
        case plan::FaultKind::crcBad:
            // Flipping all eight bits makes the last CRC byte differ from the right one whatever
            // it was.
            bytes.back() ^= 0xFF;
            break;
        case plan::FaultKind::wrongUnit:
            if (bytes.size() >= modbus::kExceptionFrame) {  // every reply is, with its CRC
                // The next unit's address, the last one wrapping to 1: unit 5 replies as 6.
                bytes[0] = static_cast<std::uint8_t>(cut.bytes[0] % modbus::kLastUnit + 1);
                bytes.pop_back();  // the CRC, made again for the other unit
                bytes.pop_back();
                modbus::AppendCrc(bytes);
            }
            break;
        case plan::FaultKind::exception:
            break;
        case plan::FaultKind::shortReply:
            // A value of 3 leaves 3 of 8 bytes, one above the size leaves them all, and 0 leaves
            // nothing and so no reply.
            bytes.resize(std::min(bytes.size(), static_cast<std::size_t>(fault.value)));
            break;
        case plan::FaultKind::extra:
            bytes.insert(bytes.end(), static_cast<std::size_t>(fault.value), 0x00);
            break;
        case plan::FaultKind::split: {
            // Rounded down: 7 bytes go out as 3 and 4.
            const auto half = static_cast<std::ptrdiff_t>(bytes.size() / 2);
            std::vector<std::uint8_t> rest(bytes.begin() + half, bytes.end());
            bytes.resize(static_cast<std::size_t>(half));
            reply.parts.push_back(std::move(rest));  // bytes no longer refers to the first part
            reply.gap = std::chrono::milliseconds(fault.value);
            break;
        }
    }
    if (reply.parts.front().empty()) {
        // Nothing goes out: the request's line says what the reply would have been.
        if (!outputs_.quiet && !outputs_.json) {
            // Put in before the newline of the request's line, which Heard has just written as the
            // last of lines_; text added between the two would break this.
            lines_.insert(lines_.size() - 1, "  " + reply.meaning);
        }
        return false;
    }
    return true;
}

void Server::SendPart() {
    // A copy: a request taken with the written crossing may replace the reply meanwhile.
    const std::vector<std::uint8_t> part = reply_->parts[reply_->handed];
    const std::uint32_t tag = reply_->tag;
    // Raised before the send: Crossed can run inside it, and Sending must by then see the part as
    // handed over.
    if (reply_->handed++ == 0) {
        reply_->sentAt = Clock::now();
        std::vector<std::uint8_t> whole;
        for (const auto& each : reply_->parts) {
            whole.insert(whole.end(), each.begin(), each.end());
        }
        // Given all parts joined, and once, so the echo of a split reply is followed across its
        // gap.
        echo_->Expect(whole);
    }
    // The written crossing taken with the send, not through a wake-up of its own.
    const wire::Wire::Sent sent = wire_->SendAndTake(
        part, tag, false, [this](const wire::Crossing& crossing) { Crossed(crossing); });
    if (sent != wire::Wire::Sent::sent) {
        host_.Say("morvik: the reply could not be sent to " + wire_->DeviceName());
        // Crossings taken inside the send may have put another reply in place; the tag keeps that
        // one from being dropped.
        if (reply_ && reply_->tag == tag) {
            record_.Close(reply_->asked, wire::Stamp::Now(), reply_->turnaround);
            reply_.reset();
        }
    }
}

void Server::Line(const wire::Stamp& stamp, const char* direction,
                  std::span<const std::uint8_t> bytes, const std::string& meaning) {
    if (outputs_.quiet || outputs_.json) {
        return;
    }
    record::AppendWallTime(stamp.wall, false, lines_);
    lines_ += "  ";
    lines_ += direction;
    lines_ += "  ";
    hex::AppendHex(bytes, hex::Spacing::between, lines_);
    lines_ += "  " + meaning + "\n";
}

// Writes out and empties both buffers. Step calls it before its wait, so lines do not sit unseen
// while the line is silent.
void Server::Emit() {
    if (lab_) {
        lab_->Flush();
    }
    if (lines_.empty() && labLines_.empty()) {
        return;
    }
    host_.Write(lines_);
    lines_.clear();
    host_.Write(labLines_);
    labLines_.clear();
    host_.Flush();
}

Ended Run(const plan::Map& map, const wire::Settings& settings, Outputs outputs,
          planrun::Host& host) {
    Server server(map, settings, std::move(outputs), host);
    return server.Run();
}

}  // namespace serve
