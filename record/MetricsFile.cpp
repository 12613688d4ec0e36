#include "record/MetricsFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "posix/ReplaceFile.h"
#include "record/VerdictKind.h"

namespace record {
namespace {

// The help texts never change: node_exporter refuses a metric whose help differs between files.
constexpr const char* kRequestsHead =
    "# HELP morvik_requests_total Requests sent, by the verdict on their reply.\n"
    "# TYPE morvik_requests_total counter\n";
constexpr const char* kReplyHead =
    "# HELP morvik_reply_seconds Time from a request's last byte on the wire to the first byte "
    "of its reply.\n"
    "# TYPE morvik_reply_seconds histogram\n";
constexpr const char* kFieldHead =
    "# HELP morvik_field The last value read of a named field of a plan's step.\n"
    "# TYPE morvik_field gauge\n";
constexpr const char* kSuccessHead =
    "# HELP morvik_run_success Whether the run passed (1) or not (0), once it has ended.\n"
    "# TYPE morvik_run_success gauge\n";
constexpr const char* kStartHead =
    "# HELP morvik_run_start_timestamp_seconds When the run started, in seconds since the Unix "
    "epoch.\n"
    "# TYPE morvik_run_start_timestamp_seconds gauge\n";
constexpr const char* kUpdateHead =
    "# HELP morvik_last_update_timestamp_seconds When the run last wrote this file, in seconds "
    "since the Unix epoch.\n"
    "# TYPE morvik_last_update_timestamp_seconds gauge\n";

// The bounds as written, the same in every file.
constexpr std::array<std::string_view, MetricsFile::kBuckets.size()> kBucketLabels{
    "0.0005", "0.001", "0.002", "0.005", "0.01", "0.02", "0.05",
    "0.1",    "0.2",   "0.5",   "1",     "2",    "5"};

void AppendNumber(double value, std::string& out) {
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
    } else {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        out.append(text, end);
    }
}

double Seconds(std::chrono::system_clock::time_point at) {
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

// A label's value as the format quotes it.
void AppendLabel(std::string_view name, std::string_view value, std::string& out) {
    if (out.back() != '{') {
        out += ',';
    }
    out.append(name);
    out += "=\"";
    for (const char ch : value) {
        if (ch == '\\') {
            out += "\\\\";
        } else if (ch == '"') {
            out += "\\\"";
        } else if (ch == '\n') {
            out += "\\n";
        } else {
            out += ch;
        }
    }
    out += '"';
}

}  // namespace

MetricsFile::MetricsFile(Options options)
    : options_(std::move(options)), nextWrite_(Clock::now() + options_.every) {}

void MetricsFile::Add(const Summary& summary) {
    const std::string_view kind = VerdictKind(summary);
    if (kind.empty()) {
        return;  // interrupted: neither passed nor failed
    }
    Where where;
    if (summary.step != nullptr) {
        where = {summary.step->plan, summary.step->step};
    }
    auto [found, added] = counted_.try_emplace(where);
    Counted& counted = found->second;
    if (added) {
        for (const std::string_view each : CountedFromTheStart()) {
            counted.requests[{std::string(each), ""}] = 0;
        }
    }
    std::string code;
    if (kind == "exception" && summary.judgement.exception) {
        code = std::to_string(*summary.judgement.exception);
    }
    ++counted.requests[{std::string(kind), code}];
    if (summary.replyTime) {
        const double seconds = std::chrono::duration<double>(*summary.replyTime).count();
        for (std::size_t i = 0; i < kBuckets.size(); ++i) {
            if (seconds <= kBuckets[i]) {
                ++counted.buckets[i];
                break;
            }
        }
        ++counted.replies;
        counted.seconds += seconds;
    }
    if (summary.step != nullptr) {
        for (const NamedValue& field : summary.step->fields) {
            auto same =
                std::find_if(counted.fields.begin(), counted.fields.end(),
                             [&](const NamedValue& kept) { return kept.name == field.name; });
            if (same == counted.fields.end()) {
                counted.fields.push_back(field);
            } else {
                same->value = field.value;
            }
        }
    }
}

void MetricsFile::WriteIfDue(Clock::time_point now) {
    if (now >= nextWrite_) {
        Write(std::nullopt);
        nextWrite_ = now + options_.every;
    }
}

void MetricsFile::Finish(bool success) {
    Write(success);
}

void MetricsFile::Write(std::optional<bool> success) {
    const std::string failure = os::ReplaceFile(options_.path, Text(success));
    if (!failure.empty() && problem_.empty()) {
        problem_ = failure;
    }
}

std::string MetricsFile::Labels(const Where& where) const {
    std::string labels = "{";
    AppendLabel("station", options_.station, labels);
    AppendLabel("port", options_.port, labels);
    if (!std::get<0>(where).empty()) {
        AppendLabel("plan", std::get<0>(where), labels);
    }
    if (!std::get<1>(where).empty()) {
        AppendLabel("step", std::get<1>(where), labels);
    }
    return labels;
}

std::string MetricsFile::Text(std::optional<bool> success) const {
    std::string text = kRequestsHead;
    for (const auto& [where, counted] : counted_) {
        const std::string labels = Labels(where);
        for (const auto& [key, count] : counted.requests) {
            text += "morvik_requests_total" + labels;
            AppendLabel("verdict", std::get<0>(key), text);
            if (!std::get<1>(key).empty()) {
                AppendLabel("code", std::get<1>(key), text);
            }
            text += "} " + std::to_string(count) + '\n';
        }
    }
    text += kReplyHead;
    for (const auto& [where, counted] : counted_) {
        const std::string labels = Labels(where);
        std::uint64_t below = 0;
        for (std::size_t i = 0; i <= kBuckets.size(); ++i) {
            text += "morvik_reply_seconds_bucket" + labels;
            if (i < kBuckets.size()) {
                below += counted.buckets[i];
                AppendLabel("le", kBucketLabels[i], text);
            } else {
                below = counted.replies;
                AppendLabel("le", "+Inf", text);
            }
            text += "} " + std::to_string(below) + '\n';
        }
        text += "morvik_reply_seconds_sum" + labels + "} ";
        AppendNumber(counted.seconds, text);
        text +=
            "\nmorvik_reply_seconds_count" + labels + "} " + std::to_string(counted.replies) + '\n';
    }
    text += kFieldHead;
    for (const auto& [where, counted] : counted_) {
        for (const NamedValue& field : counted.fields) {
            text += "morvik_field" + Labels(where);
            AppendLabel("field", field.name, text);
            text += "} ";
            AppendNumber(field.value, text);
            text += '\n';
        }
    }
    const std::string run = Labels({options_.plan, ""}) + "} ";
    if (success) {
        text += kSuccessHead;
        text += "morvik_run_success" + run + (*success ? "1\n" : "0\n");
    }
    text += kStartHead;
    text += "morvik_run_start_timestamp_seconds" + run;
    AppendNumber(Seconds(started_), text);
    text += '\n';
    text += kUpdateHead;
    text += "morvik_last_update_timestamp_seconds" + run;
    AppendNumber(Seconds(std::chrono::system_clock::now()), text);
    text += '\n';
    return text;
}

}  // namespace record
