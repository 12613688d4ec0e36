/*
 * Counts a run's records in Prometheus series held in memory and writes them out as text. The Add
 * overloads only update series; WriteIfDue and Finish render them anew through Text and hand the
 * result to os::ReplaceFile, so a write carries running totals rather than changes. options_.kind
 * picks the families that Text writes: requests sent, requests served or traffic heard. Label
 * values are given by position, in the order the constructor names the labels, so a change to a
 * label list must be made in the Add code as well.
 */
#include "record/MetricsFile.h"

#include "LabLabels.h"
#include "PromText.h"
#include "posix/ReplaceFile.h"
#include "record/VerdictKind.h"

namespace record {
namespace {

// The help texts never change: node_exporter refuses a metric whose help differs between files.
constexpr const char* kRequestsHelp = "Requests sent, by the verdict on their reply.";
constexpr const char* kReplyHelp =
    "Time from a request's last byte on the wire to the first byte of its reply.";
constexpr const char* kFieldHelp = "The last value read of a named field of a plan's step.";
constexpr const char* kServedHelp =
    "Requests a slave heard, by unit, function and outcome: answered, exception, fault, "
    "broadcast or ignored.";
constexpr const char* kTurnaroundHelp =
    "Time from a request's last byte on the wire to the first byte of the slave's reply.";
constexpr const char* kFramesHelp =
    "Frames heard on the bus, by unit, function, role and whether their CRC held.";
constexpr const char* kExchangesHelp =
    "Requests heard on the bus, by unit, function and the verdict on their reply.";
constexpr const char* kNoiseHelp = "Bytes heard on the bus that fit no frame.";
constexpr const char* kErrorsHelp =
    "Bytes the driver received with a framing or parity error, or as a break.";
constexpr const char* kSuccessHelp = "Whether the run passed (1) or not (0), once it has ended.";
constexpr const char* kStartHelp = "When the run started, in seconds since the Unix epoch.";
constexpr const char* kUpdateHelp =
    "When the run last wrote this file, in seconds since the Unix epoch.";

double Seconds(std::chrono::system_clock::time_point at) {
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

// Prometheus counts time in seconds: 1500 microseconds become 0.0015.
double Seconds(std::chrono::microseconds span) {
    return std::chrono::duration<double>(span).count();
}

}  // namespace

MetricsFile::MetricsFile(Options options)
    : options_(std::move(options)),
      nextWrite_(Clock::now() + options_.every),
      requests_(Series::Type::counter, "morvik_requests_total", kRequestsHelp,
                {"port", "plan", "step", "verdict", "code"}),
      replies_("morvik_reply_seconds", kReplyHelp, {"port", "plan", "step", "unit"}),
      fields_(Series::Type::gauge, "morvik_field", kFieldHelp, {"port", "plan", "step", "field"}),
      served_(Series::Type::counter, "morvik_served_requests_total", kServedHelp,
              {"port", "unit", "function", "outcome", "code", "fault", "reason"}),
      turnaround_("morvik_turnaround_seconds", kTurnaroundHelp, {"port", "unit"}),
      frames_(Series::Type::counter, "morvik_frames_total", kFramesHelp,
              {"port", "unit", "function", "role", "crc"}),
      exchanges_(Series::Type::counter, "morvik_exchanges_total", kExchangesHelp,
                 {"port", "unit", "function", "verdict", "code"}),
      noise_(Series::Type::counter, "morvik_noise_bytes_total", kNoiseHelp, {"port"}),
      errors_(Series::Type::counter, "morvik_error_bytes_total", kErrorsHelp, {"port"}) {
    // The run's own port shows 0 bytes of noise and errors even if no frame ever comes.
    if (options_.kind == Kind::heard) {
        noise_.Add({options_.port}, 0);
        errors_.Add({options_.port}, 0);
    }
}

// A record without a port of its own counts under the run's port.
std::string MetricsFile::PortOr(std::string_view port) const {
    return std::string(port.empty() ? std::string_view(options_.port) : port);
}

void MetricsFile::Add(const Summary& summary) {
    // A summary with a served part comes from the slave's side and has its own families; it must
    // not count as a request sent.
    if (summary.served != nullptr) {
        AddServed(summary);
        return;
    }
    const std::string_view kind = VerdictKind(summary);
    if (kind.empty()) {
        return;  // interrupted: neither passed nor failed
    }
    std::string plan;
    std::string step;
    if (summary.step != nullptr) {
        plan = summary.step->plan;
        step = summary.step->step;
    }
    // The ok series without a code marks this port, plan and step as already met. The zeros carry
    // an empty code, so an exception with code 2 counts in a series of its own, apart from them.
    if (!requests_.Has({options_.port, plan, step, "ok", ""})) {
        // A series for each kind from the start, so a rate() has one to start from.
        for (const std::string_view each : CountedFromTheStart()) {
            requests_.Add({options_.port, plan, step, std::string(each), ""}, 0);
        }
        replies_.Start({options_.port, plan, step, ""});
    }
    std::string code;
    if (kind == "exception" && summary.judgement.exception) {
        code = std::to_string(*summary.judgement.exception);
    }
    requests_.Add({options_.port, plan, step, std::string(kind), code});
    if (summary.replyTime) {
        // The empty unit matches the Start call above; another value here would put the reply in a
        // different series.
        replies_.Add({options_.port, plan, step, ""}, Seconds(*summary.replyTime));
    }
    if (summary.step != nullptr) {
        for (const NamedValue& field : summary.step->fields) {
            fields_.Set({options_.port, plan, step, field.name}, field.value);
        }
    }
}

void MetricsFile::AddServed(const Summary& summary) {
    // Counted even when the run's end cut its reply short: the slave served it.
    const ServedPart& served = *summary.served;
    const std::string unit = UnitLabel(summary.unit);
    // A reply without an exception still passes an empty code, so fault and reason keep their
    // places in the label list.
    const auto code = summary.judgement.exception;
    served_.Add({options_.port, unit, FunctionLabel(summary.function), std::string(served.outcome),
                 code ? std::to_string(*code) : "", FaultLabel(served.fault),
                 std::string(served.reason)});
    if (summary.replyTime) {
        turnaround_.Add({options_.port, unit}, Seconds(*summary.replyTime));
    }
}

void MetricsFile::Add(const HeardFrame& frame) {
    const std::string port = PortOr(frame.port);
    errors_.Add({port}, static_cast<double>(frame.errors));  // a port's first frame adds it at 0
    // Noise is counted in bytes and stops here, so it never shows up among the frames.
    if (frame.role == "noise") {
        noise_.Add({port}, static_cast<double>(frame.bytes));
        return;
    }
    // Starts the port's noise at 0 with its first real frame, so a line without noise shows 0
    // rather than no series.
    if (!noise_.Has({port})) {
        noise_.Add({port}, 0);
    }
    frames_.Add({port, UnitLabel(frame.unit), FunctionLabel(frame.function),
                 std::string(frame.role), frame.crcOk ? "ok" : "bad"});
}

void MetricsFile::Add(const HeardExchange& exchange) {
    const std::string port = PortOr(exchange.port);
    const std::string unit = UnitLabel(exchange.unit);
    const std::string_view kind = VerdictKind(exchange.verdict, exchange.pass);
    // The code is kept only for the exception verdict; under another verdict it would split that
    // verdict's count over several series.
    const std::string code =
        kind == "exception" && exchange.exception ? std::to_string(*exchange.exception) : "";
    exchanges_.Add({port, unit, FunctionLabel(exchange.function), std::string(kind), code});
    if (exchange.replyTime) {
        // Heard replies are told apart by unit and leave plan and step empty, where sent requests
        // leave the unit empty.
        replies_.Add({port, "", "", unit}, Seconds(*exchange.replyTime));
    }
}

void MetricsFile::WriteIfDue(Clock::time_point now) {
    if (now >= nextWrite_) {
        Write(std::nullopt);
        // Counted from now, not from the missed time: with 15 s between writes, due at 15 and
        // called at 40, one write is made and the next is due at 55.
        nextWrite_ = now + options_.every;
    }
}

void MetricsFile::Finish(bool success) {
    Write(success);
}

void MetricsFile::Write(std::optional<bool> success) {
    const std::string failure = os::ReplaceFile(options_.path, Text(success));
    // The first failure is kept, and a later write that works does not clear it.
    if (!failure.empty() && problem_.empty()) {
        problem_ = failure;
    }
}

std::string MetricsFile::Text(std::optional<bool> success) const {
    const std::string& station = options_.station;
    std::string text;
    switch (options_.kind) {
        case Kind::requests:
            requests_.AppendTo(station, text);
            replies_.AppendTo(station, text);
            fields_.AppendTo(station, text);
            break;
        case Kind::served:
            served_.AppendTo(station, text);
            turnaround_.AppendTo(station, text);
            break;
        case Kind::heard:
            frames_.AppendTo(station, text);
            exchanges_.AppendTo(station, text);
            noise_.AppendTo(station, text);
            errors_.AppendTo(station, text);
            replies_.AppendTo(station, text);
            break;
    }
    static constexpr std::string_view kRun[] = {"port", "plan"};
    // Paired with kRun by index, so the order of both must match.
    const std::string where[] = {options_.port, options_.plan};
    // AppendSeries leaves the brace open, so the closing one is written here before the value.
    auto gauge = [&](const char* name, const char* help, double value) {
        prom::AppendHead(name, help, "gauge", text);
        prom::AppendSeries(name, station, kRun, where, text);
        text += "} ";
        prom::AppendNumber(value, text);
        text += '\n';
    };
    // Tests whether a result was given, not its value: timed writes pass none and leave the metric
    // out, while a failed run writes 0.
    if (success) {
        gauge("morvik_run_success", kSuccessHelp, *success ? 1 : 0);
    }
    gauge("morvik_run_start_timestamp_seconds", kStartHelp, Seconds(started_));
    gauge("morvik_last_update_timestamp_seconds", kUpdateHelp,
          Seconds(std::chrono::system_clock::now()));
    return text;
}

}  // namespace record
