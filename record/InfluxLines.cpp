/*
 * Turns summaries, heard exchanges and heard frames into lines of the InfluxDB line protocol and
 * passes them to a write function. Each Add has a Line overload build the text and gives it to
 * Write. Requests sent and exchanges heard both go through Request and RequestLine, so they share
 * one measurement and can be queried together; served requests and single frames have measurements
 * of their own. Point only appends, so its callers must give tags first, then at least one field,
 * then the time.
 */
#include "record/InfluxLines.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "LabLabels.h"
#include "record/VerdictKind.h"

namespace record {
namespace {

// A tag key or value or a field key: commas, equals signs and spaces escaped, and a newline,
// which the protocol cannot carry even escaped, as a space. The protocol has no escape for a
// backslash, so one that would escape what follows it (or end the text) becomes a slash.
void AppendEscaped(std::string_view text, std::string& out) {
    auto escaped = [](char ch) { return ch == ',' || ch == '=' || ch == ' '; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Line breaks become spaces before the test below, so that they are escaped like other
        // spaces.
        const char ch = text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
        if (escaped(ch)) {
            out += '\\';
            out += ch;
        } else if (ch == '\\' &&
                   (i + 1 == text.size() || escaped(text[i + 1]) || text[i + 1] == '\n' ||
                    text[i + 1] == '\r' || text[i + 1] == '\\')) {
            // Backslash, comma becomes slash, backslash, comma: the comma keeps its own escape. Of
            // two backslashes in a row the first becomes a slash, and the second is then judged by
            // what follows it.
            out += '/';
        } else {
            out += ch;
        }
    }
}

// One line put together: the measurement, its tags, then its fields, then the time.
class Point {
  public:
    // Taken unescaped, so the measurement must hold no comma or space.
    explicit Point(std::string_view measurement) : line_(measurement) {}

    // Left out when value is empty.
    void Tag(std::string_view key, std::string_view value) {
        // The protocol has no empty tag value; a bare "key=" would make the line invalid.
        if (value.empty()) {
            return;
        }
        line_ += ',';
        // Unescaped, unlike the value: the callers pass plain literals as tag keys.
        line_.append(key);
        line_ += '=';
        AppendEscaped(value, line_);
    }
    void Float(std::string_view key, double value) {
        Key(key);
        // The shortest form that reads back as the same double takes at most 24 characters, so
        // to_chars cannot run out of room. It would write "inf" or "nan" for such values, which
        // the caller must keep out.
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        line_.append(text, end);
    }
    void Integer(std::string_view key, std::int64_t value) {
        Key(key);
        // The i marks an integer; without it the database would take the number as a float.
        line_ += std::to_string(value) + 'i';
    }
    void Boolean(std::string_view key, bool value) {
        Key(key);
        line_ += value ? "true" : "false";
    }
    std::string At(std::chrono::system_clock::time_point at) {
        // Nanoseconds since the epoch, the protocol's default precision.
        const auto nanoseconds =
            std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
        line_ += ' ' + std::to_string(nanoseconds.count()) + '\n';
        // Moves the text out, so this must be the last call on a Point.
        return std::move(line_);
    }

  private:
    void Key(std::string_view key) {
        // The space before the first field ends the tags, and commas part the rest, as in "
        // ok=true,exception=0i".
        line_ += fields_++ == 0 ? ' ' : ',';
        AppendEscaped(key, line_);
        line_ += '=';
    }

    std::string line_;
    int fields_ = 0;
};

double Seconds(std::chrono::microseconds span) {
    return std::chrono::duration<double>(span).count();
}

// A request and the verdict on its reply: sent, or heard on a bus.
struct Request {
    // This view and the verdict are not copies: what they point to must live until RequestLine
    // returns.
    std::string_view port;
    // Null for an exchange heard on a bus; the line then has no plan or step tag and no step
    // fields.
    const StepPart* step = nullptr;
    std::string unit;
    std::string function;
    std::string_view verdict;  // its kind
    std::optional<std::chrono::microseconds> replyTime;
    bool ok = false;
    std::uint8_t exception = 0;
};

std::string RequestLine(std::string_view station, const Request& request,
                        std::chrono::system_clock::time_point at) {
    Point point("morvik");
    point.Tag("station", station);
    point.Tag("port", request.port);
    if (request.step != nullptr) {
        point.Tag("plan", request.step->plan);
        point.Tag("step", request.step->step);
    }
    point.Tag("unit", request.unit);
    point.Tag("function", request.function);
    point.Tag("verdict", request.verdict);
    if (request.replyTime) {
        point.Float("reply_s", Seconds(*request.replyTime));
    }
    // Written whatever the verdict, so the line has a field even when no reply time is known.
    point.Boolean("ok", request.ok);
    point.Integer("exception", request.exception);
    if (request.step != nullptr) {
        // These share the line with the fields above, so a step's field must not reuse one of
        // their names; IsOwnField tells which are taken.
        for (const NamedValue& field : request.step->fields) {
            if (std::isfinite(field.value)) {  // the protocol has no other number
                point.Float(field.name, field.value);
            }
        }
    }
    return point.At(at);
}

}  // namespace

// Must match the field names RequestLine writes itself: one added there belongs here too.
bool InfluxLines::IsOwnField(std::string_view name) {
    return name == "reply_s" || name == "ok" || name == "exception";
}

InfluxLines::InfluxLines(Labels labels, std::function<bool(std::string_view)> write)
    : labels_(std::move(labels)), write_(std::move(write)) {}

void InfluxLines::Write(const std::string& line) {
    // The first failed write sets failed_ for good, and write_ is not called again. An empty line
    // means there was nothing to record and does not count as a failure.
    if (!failed_ && !line.empty() && !write_(line)) {
        failed_ = true;
    }
}

void InfluxLines::Add(const Summary& summary) {
    Write(Line(summary));
}

void InfluxLines::Add(const HeardFrame& frame) {
    Write(Line(frame));
}

void InfluxLines::Add(const HeardExchange& exchange) {
    Write(Line(exchange));
}

std::string InfluxLines::Line(const Summary& summary) const {
    // Tested first, so a summary with a served part never becomes a request line.
    if (summary.served != nullptr) {
        return ServedLine(summary);
    }
    const std::string_view kind = VerdictKind(summary);
    // No verdict, no line: Write skips the empty string.
    if (kind.empty()) {
        return {};
    }
    // Tagged as it was sent: the unit and function of the request itself.
    const Request request{labels_.port,
                          summary.step,
                          summary.unit ? std::to_string(*summary.unit) : "",
                          summary.function ? std::to_string(*summary.function) : "",
                          kind,
                          summary.replyTime,
                          Passed(summary),
                          summary.judgement.exception.value_or(0)};
    return RequestLine(labels_.station, request, summary.onWire.wall);
}

std::string InfluxLines::Line(const HeardExchange& exchange) const {
    // The port given in labels_ stands in when the exchange names none.
    const Request request{exchange.port.empty() ? std::string_view(labels_.port) : exchange.port,
                          nullptr,
                          UnitLabel(exchange.unit),
                          FunctionLabel(exchange.function),
                          VerdictKind(exchange.verdict, exchange.pass),
                          exchange.replyTime,
                          exchange.pass,
                          exchange.exception.value_or(0)};
    return RequestLine(labels_.station, request, exchange.requestEnd);
}

std::string InfluxLines::Line(const HeardFrame& frame) const {
    Point point("morvik_frame");
    point.Tag("station", labels_.station);
    point.Tag("port", frame.port.empty() ? std::string_view(labels_.port) : frame.port);
    point.Tag("unit", UnitLabel(frame.unit));
    point.Tag("function", FunctionLabel(frame.function));
    point.Tag("role", frame.role);
    // Noise gets no crc tag at all, so it counts as neither ok nor bad.
    if (frame.role != "noise") {
        point.Tag("crc", frame.crcOk ? "ok" : "bad");
    }
    // Written even when 0, which gives the line the field it needs; errors appears only above 0,
    // so a query must read its absence as none.
    point.Integer("bytes", static_cast<std::int64_t>(frame.bytes));
    if (frame.errors > 0) {
        point.Integer("errors", static_cast<std::int64_t>(frame.errors));
    }
    return point.At(frame.first);
}

std::string InfluxLines::ServedLine(const Summary& summary) const {
    const ServedPart& served = *summary.served;
    Point point("morvik_served");
    point.Tag("station", labels_.station);
    point.Tag("port", labels_.port);
    point.Tag("unit", UnitLabel(summary.unit));
    point.Tag("function", FunctionLabel(summary.function));
    point.Tag("outcome", served.outcome);
    point.Tag("fault", FaultLabel(served.fault));
    point.Tag("reason", served.reason);
    // Like ok in RequestLine, the one field that is there in every case; 0 means no exception.
    point.Integer("exception", summary.judgement.exception.value_or(0));
    if (summary.replyTime) {
        point.Float("turnaround_s", Seconds(*summary.replyTime));
    }
    return point.At(summary.onWire.wall);
}

}  // namespace record
