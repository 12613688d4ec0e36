#include "record/InfluxLines.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "record/VerdictKind.h"

namespace record {
namespace {

// A tag key or value or a field key: commas, equals signs and spaces escaped, and a newline,
// which the protocol cannot carry even escaped, as a space. The protocol has no escape for a
// backslash, so one that would escape what follows it (or end the text) becomes a slash.
void AppendEscaped(std::string_view text, std::string& out) {
    auto escaped = [](char ch) { return ch == ',' || ch == '=' || ch == ' '; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
        if (escaped(ch)) {
            out += '\\';
            out += ch;
        } else if (ch == '\\' &&
                   (i + 1 == text.size() || escaped(text[i + 1]) || text[i + 1] == '\n' ||
                    text[i + 1] == '\r' || text[i + 1] == '\\')) {
            out += '/';
        } else {
            out += ch;
        }
    }
}

void AppendTag(std::string_view key, std::string_view value, std::string& out) {
    if (value.empty()) {
        return;
    }
    out += ',';
    out.append(key);
    out += '=';
    AppendEscaped(value, out);
}

void AppendFloat(double value, std::string& out) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

}  // namespace

InfluxLines::InfluxLines(Labels labels, std::function<bool(std::string_view)> write)
    : labels_(std::move(labels)), write_(std::move(write)) {}

void InfluxLines::Add(const Summary& summary) {
    if (failed_) {
        return;
    }
    const std::string line = Line(summary);
    if (!line.empty() && !write_(line)) {
        failed_ = true;
    }
}

std::string InfluxLines::Line(const Summary& summary) const {
    const std::string_view kind = VerdictKind(summary);
    if (kind.empty()) {
        return {};
    }
    std::string line = "morvik";
    AppendTag("station", labels_.station, line);
    AppendTag("port", labels_.port, line);
    if (summary.step != nullptr) {
        AppendTag("plan", summary.step->plan, line);
        AppendTag("step", summary.step->step, line);
    }
    AppendTag("unit", summary.unit ? std::to_string(*summary.unit) : "", line);
    AppendTag("function", summary.function ? std::to_string(*summary.function) : "", line);
    AppendTag("verdict", kind, line);
    line += ' ';
    if (summary.replyTime) {
        line += "reply_s=";
        AppendFloat(std::chrono::duration<double>(*summary.replyTime).count(), line);
        line += ',';
    }
    line += Passed(summary) ? "ok=true" : "ok=false";
    line += ",exception=" + std::to_string(summary.judgement.exception.value_or(0)) + 'i';
    if (summary.step != nullptr) {
        for (const NamedValue& field : summary.step->fields) {
            if (!std::isfinite(field.value)) {
                continue;  // the protocol has no such number
            }
            line += ',';
            AppendEscaped(field.name, line);
            line += '=';
            AppendFloat(field.value, line);
        }
    }
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
        summary.onWire.wall.time_since_epoch());
    line += ' ' + std::to_string(nanoseconds.count()) + '\n';
    return line;
}

}  // namespace record
