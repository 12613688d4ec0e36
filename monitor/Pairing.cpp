/*
 * Sorts cut frames into requests, replies, broadcasts, unpaired frames and noise, and builds a
 * judged exchange when a request is answered, times out or is overtaken by the next. At most one
 * request is open at a time, across all ports, and it is held in open_. Frames must be added in
 * the order they began, with Finish called last to close what is still open.
 */
#include "monitor/Pairing.h"

#include "modbus/Frame.h"
#include "modbus/ReplyJudge.h"

namespace monitor {
namespace {

// The judge's verdict on reply (none: nothing came) to request; a listener sees no echo.
void Judge(Exchange& exchange) {
    const modbus::ReplyRules rules{modbus::EchoRule::no, {}, {}, {}, modbus::LineEcho::silent};
    modbus::ReplyJudge judge(exchange.request, rules);
    // For a missing reply or a broadcast this adds no bytes, and the verdict rests on the request
    // alone.
    judge.Add(exchange.reply);
    const modbus::Judgement judgement = judge.Verdict();
    exchange.verdict = judgement.verdict;
    exchange.pass = judgement.pass;
    exchange.exception = judgement.exception;
    exchange.values = judgement.values;
}

}  // namespace

Pairing::Pairing(std::chrono::milliseconds replyTimeout) : replyTimeout_(replyTimeout) {}

bool Pairing::FitsRequest(const std::vector<std::uint8_t>& bytes) {
    const modbus::FrameLength length = modbus::RequestLength(bytes);
    // A function of unknown length passes at any size. A read request has 8 bytes, so an 11-byte
    // reply carrying three registers is not taken for one.
    return length.kind == modbus::FrameLength::Kind::unknown ||
           (length.kind == modbus::FrameLength::Kind::whole && length.bytes == bytes.size());
}

// Needs an open request. To 01 03 both 01 03 and the exception 01 83 are answers, on any port and
// even with a bad CRC.
bool Pairing::Answers(const CutFrame& frame) const {
    const auto& request = open_->request.bytes;
    return frame.bytes.size() >= 2 && frame.bytes[0] == request[0] &&
           (frame.bytes[1] == request[1] || frame.bytes[1] == (request[1] | modbus::kExceptionBit));
}

void Pairing::Add(CutFrame frame, int port, std::vector<Seen>& out) {
    // Timeouts are judged by when this frame began, so a late frame cannot answer an overdue
    // request.
    Quiet(frame.first.steady, out);
    if (frame.kind == CutFrame::Kind::noise) {
        out.push_back({port, Role::noise, std::move(frame), {}});
        return;
    }
    if (open_ && Answers(frame)) {
        Exchange exchange;
        exchange.request = std::move(open_->request.bytes);
        exchange.requestEnd = open_->request.last;
        exchange.reply = frame.bytes;
        exchange.replyTime = std::chrono::duration_cast<std::chrono::microseconds>(
            frame.first.steady - exchange.requestEnd.steady);
        exchange.port = open_->port;
        Judge(exchange);
        open_.reset();
        out.push_back({port, Role::reply, std::move(frame), std::move(exchange)});
        return;
    }
    // A stray or damaged frame leaves the open request waiting.
    if (frame.kind != CutFrame::Kind::frame || !FitsRequest(frame.bytes)) {
        out.push_back({port, Role::unpaired, std::move(frame), {}});
        return;
    }
    NoReply(out);  // the master has gone on
    // Nobody answers a broadcast, so its exchange is closed at once.
    if (frame.bytes[0] == modbus::kBroadcast) {
        Exchange exchange;
        exchange.request = frame.bytes;
        exchange.requestEnd = frame.last;
        exchange.port = port;
        Judge(exchange);
        out.push_back({port, Role::broadcast, std::move(frame), std::move(exchange)});
        return;
    }
    out.push_back({port, Role::request, frame, {}});
    open_ = Open{std::move(frame), port};
}

void Pairing::Quiet(Clock::time_point now, std::vector<Seen>& out) {
    // Exactly at the deadline the request is still open.
    if (open_ && now > Deadline()) {
        NoReply(out);
    }
}

Pairing::Clock::time_point Pairing::Deadline() const {
    return open_ ? open_->request.last.steady + replyTimeout_ : Clock::time_point::max();
}

void Pairing::Finish(std::vector<Seen>& out) {
    NoReply(out);
}

void Pairing::NoReply(std::vector<Seen>& out) {
    if (!open_) {
        return;
    }
    Exchange exchange;
    exchange.request = std::move(open_->request.bytes);
    exchange.requestEnd = open_->request.last;
    exchange.port = open_->port;
    Judge(exchange);
    Seen seen{open_->port, Role::request, {}, std::move(exchange)};
    // The empty frame borrows the request's end time, so that the result has a time to show.
    seen.frame.first = seen.frame.last = seen.exchange->requestEnd;
    open_.reset();
    out.push_back(std::move(seen));
}

}  // namespace monitor
