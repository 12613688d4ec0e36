/*
 * Turns one request, one step or the whole run into text appended to the caller's string; writing
 * it out is left to the caller. Each append method chooses between JSON and the text view by flags
 * fixed at construction, and keeps nothing between calls, so the order of the output is the order
 * of the calls. Quiet silences requests and steps but not the result. The JSON is put together by
 * hand, which is why names, verdicts and messages pass through AppendJsonString.
 */
#include "PlanView.h"

#include <cstdio>

#include "hex/Hex.h"
#include "modbus/Request.h"

namespace planrun {
namespace {

// The switch has no default, so a compiler that warns of unhandled enumerators points here when
// one is added. The timeout case leaves the switch to share the final return, which gives the
// function a value on every path.
const char* ClosedName(RequestResult::Closed closed) {
    switch (closed) {
        case RequestResult::Closed::complete:
            return "complete";
        case RequestResult::Closed::end:
            return "end";
        case RequestResult::Closed::interrupted:
            return "interrupted";
        case RequestResult::Closed::timeout:
            break;
    }
    return "timeout";
}

// Three decimals keep the whole microsecond: 1234 us becomes "1.234 ms".
std::string Ms(std::chrono::microseconds time) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.3f ms", double(time.count()) / 1000.0);
    return text;
}

// The first register or bit a Modbus read asks for; 0 for anything else.
std::int64_t FirstAddress(const plan::Step& step) {
    if (const auto* modbus = std::get_if<plan::ModbusRequest>(&step.request)) {
        if (const auto* read = std::get_if<modbus::ReadRequest>(&modbus->request)) {
            return read->address;
        }
    }
    return 0;
}

// Whole microseconds, unlike the text view's milliseconds. Writing null when there are no figures
// keeps the key in each step object, so a reader need not test for it.
void AppendFigures(const std::optional<TimeFigures>& figures, std::string& out) {
    if (!figures) {
        out += "null";
        return;
    }
    out += "{\"min\":" + std::to_string(figures->min.count()) +
           ",\"median\":" + std::to_string(figures->median.count()) +
           ",\"p95\":" + std::to_string(figures->p95.count()) +
           ",\"max\":" + std::to_string(figures->max.count()) + "}";
}

}  // namespace

// The JSON step object writes these words too, so a step not reached reads "not run" there, with a
// space, while the result's count has the key not_run.
const char* EndName(StepResult::End end) {
    switch (end) {
        case StepResult::End::passed:
            return "passed";
        case StepResult::End::failed:
            return "failed";
        case StepResult::End::interrupted:
            return "interrupted";
        case StepResult::End::error:
            return "error";
        case StepResult::End::notRun:
            break;
    }
    return "not run";
}

void AppendJsonString(std::string_view text, std::string& out) {
    out += '"';
    for (const char ch : text) {
        // Where char is signed, a byte such as 0xC3 is negative and would pass the test for
        // control characters below; the cast keeps it above 0x20.
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (byte < 0x20) {
            // An escape is six characters and the terminating null, so eight bytes hold it.
            char escape[8];
            (void)std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += ch;
        }
    }
    out += '"';
}

// result.step must be a valid index into the plan's steps; it is not checked here. The step gives
// the name and the repeat count, all else comes from result.
void PlanView::AppendRequest(const RequestResult& result, std::string& out) const {
    if (quiet_) {
        return;
    }
    const plan::Step& step = plan_.steps[result.step];
    const modbus::Judgement& judged = result.judgement;
    if (json_) {
        out += "{\"type\":\"request\",\"step\":";
        AppendJsonString(step.name, out);
        out += ",\"repetition\":" + std::to_string(result.repetition) +
               ",\"request\":" + std::to_string(result.request) + ",\"sent\":\"";
        hex::AppendHex(result.sent, hex::Spacing::none, out);
        out += "\",\"received\":\"";
        hex::AppendHex(result.received, hex::Spacing::none, out);
        // A null reply time means that no first byte was timed, which a number could not tell from
        // a very quick reply. The window's time is written either way.
        out += "\",\"reply_us\":" +
               (result.replyTime ? std::to_string(result.replyTime->count()) : "null") +
               ",\"window_us\":" + std::to_string(result.windowTime.count()) + ",\"verdict\":";
        AppendJsonString(result.checked.verdict, out);
        out += std::string(",\"pass\":") + (result.checked.pass ? "true" : "false") +
               ",\"exception\":" +
               (judged.exception ? std::to_string(*judged.exception) : std::string("null")) +
               ",\"values\":";
        // null says that the judge gave no values, [] that it gave an empty list.
        if (judged.values) {
            out += '[';
            for (std::size_t i = 0; i < judged.values->size(); ++i) {
                out += i > 0 ? "," : "";
                out += std::to_string((*judged.values)[i]);
            }
            out += ']';
        } else {
            out += "null";
        }
        out += ",\"fields\":";
        // No fields gives null, not {}, both when the step names none and when none could be
        // decoded from the reply.
        if (result.checked.fields.empty()) {
            out += "null";
        } else {
            out += '{';
            for (std::size_t i = 0; i < result.checked.fields.size(); ++i) {
                out += i > 0 ? "," : "";
                AppendJsonString(result.checked.fields[i].first, out);
                out += ':';
                out += NumberText(result.checked.fields[i].second);
            }
            out += '}';
        }
        out += std::string(",\"closed\":\"") + ClosedName(result.closed) + "\"}\n";
        return;
    }
    out += step.name;
    // The repetition is shown only for a step that repeats, as in "(2 of 5)".
    if (step.repeat > 1) {
        out +=
            " (" + std::to_string(result.repetition) + " of " + std::to_string(step.repeat) + ")";
    }
    out += "  TX ";
    hex::AppendHex(result.sent, hex::Spacing::between, out);
    out += "  RX ";
    if (result.received.empty()) {
        out += "-";
    } else {
        hex::AppendHex(result.received, hex::Spacing::between, out);
    }
    out += result.replyTime ? "  reply " + Ms(*result.replyTime) : std::string("  no reply time");
    // An interrupted window is shown as such whatever its verdict, since the wait was cut short.
    // An empty verdict would leave a gap in the line, so it is put in words.
    out += "  " +
           (result.closed == RequestResult::Closed::interrupted ? std::string("interrupted")
            : result.checked.verdict.empty()                    ? std::string("no verdict")
                                                                : result.checked.verdict) +
           "\n";
    if (judged.values) {
        // Addresses count from 0 and the references shown from 1: two values read at address 99
        // print as [100] and [101]. The sum is made in 64 bits, so address 65535 shows as 65536. A
        // request that is no Modbus read starts at [1].
        const std::int64_t first = FirstAddress(step) + 1;
        for (std::size_t i = 0; i < judged.values->size(); ++i) {
            out += '[';
            out += std::to_string(first + static_cast<std::int64_t>(i));
            out += "]: \t";
            out += std::to_string((*judged.values)[i]);
            out += '\n';
        }
    }
    // The fields come after the raw values, on lines of their own, in the order CheckStep decoded
    // them.
    for (const auto& [name, value] : result.checked.fields) {
        out += name + ": " + NumberText(value) + "\n";
    }
}

void PlanView::AppendStep(std::size_t step, const StepResult& result, std::string& out) const {
    if (quiet_) {
        return;
    }
    // FiguresOf takes its times by value and sorts that copy, so the result keeps its reply times
    // in the order they came.
    const auto figures = FiguresOf(result.replyTimes);
    if (json_) {
        out += "{\"type\":\"step\",\"step\":";
        AppendJsonString(plan_.steps[step].name, out);
        out += std::string(",\"result\":\"") + EndName(result.end) + "\",\"message\":";
        AppendJsonString(result.message, out);
        out += ",\"requests\":" + std::to_string(result.requests) +
               ",\"passed\":" + std::to_string(result.requests - result.failed) +
               ",\"failed\":" + std::to_string(result.failed) + ",\"verdicts\":{";
        // The verdicts keep the order in which they first came, so the object's keys are not
        // sorted.
        for (std::size_t i = 0; i < result.verdicts.size(); ++i) {
            out += i > 0 ? "," : "";
            AppendJsonString(result.verdicts[i].first, out);
            out += ':';
            out += std::to_string(result.verdicts[i].second);
        }
        out += "},\"reply_us\":";
        AppendFigures(figures, out);
        out += ",\"time_us\":" + std::to_string(result.time.count()) + "}\n";
        return;
    }
    out += "step " + plan_.steps[step].name + ": " + EndName(result.end);
    // The message is empty unless a request failed or the run set one, and then no brackets are
    // written.
    if (!result.message.empty()) {
        out += " (" + result.message + ")";
    }
    out += ", " + std::to_string(result.requests) + " requests, " + std::to_string(result.failed) +
           " failed";
    // With no reply timed the text leaves the figures out, where the JSON writes null.
    if (figures) {
        out += ", reply time min " + Ms(figures->min) + ", median " + Ms(figures->median) +
               ", p95 " + Ms(figures->p95) + ", max " + Ms(figures->max);
    }
    out += "\n";
}

// Quiet is not looked at here, so the result is written in each view. The exit status goes into
// the JSON object only.
void PlanView::AppendResult(const Totals& totals, int status, std::string& out) const {
    // Holds only the fixed text and the counts, whose length is bounded even with each int at its
    // longest. The plan's name can be of any length and is therefore appended outside it.
    char line[320];
    if (json_) {
        out += "{\"type\":\"result\",\"plan\":";
        AppendJsonString(plan_.name, out);
        (void)std::snprintf(line, sizeof line,
                            ",\"steps\":%d,\"passed\":%d,\"failed\":%d,\"interrupted\":%d,"
                            "\"not_run\":%d,\"errors\":%d,\"requests\":%d,\"exit_status\":%d}\n",
                            totals.steps, totals.passed, totals.failed, totals.interrupted,
                            totals.notRun, totals.errors, totals.requests, status);
        out += line;
        return;
    }
    (void)std::snprintf(line, sizeof line,
                        "Summary: %d steps, %d passed, %d failed, %d interrupted, %d not run, "
                        "%d errors, %d requests\n",
                        totals.steps, totals.passed, totals.failed, totals.interrupted,
                        totals.notRun, totals.errors, totals.requests);
    out += "Plan " + plan_.name + ". " + line;
}

}  // namespace planrun
