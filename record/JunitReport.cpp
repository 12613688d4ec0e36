/*
 * Gathers one test case for each request summary and renders them as a JUnit XML test suite. Add
 * keeps the number, the reply time and the outcome; Xml counts the outcomes and builds the whole
 * document anew on each call, and WriteTo hands it to os::ReplaceFile. A case is skipped, failed
 * or passed, and a failure is known by its non-empty text.
 */
#include "record/JunitReport.h"

#include <cstdio>

#include "posix/ReplaceFile.h"

namespace record {
namespace {

// The length of the UTF-8 sequence text starts with, or 0 when it is not one.
std::size_t Utf8Length(std::string_view text) {
    // The text must not be empty; AppendAttribute asks just while bytes are left.
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead < 0x80                   ? 1
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                                                             : 0;
    if (length == 0 || length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        // A continuation byte has 10 as its top bits: 0xA9 & 0xC0 is 0x80, while 0x41 & 0xC0 is
        // 0x40.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// Text as an XML attribute's value: markup escaped; control characters and bytes that are not
// UTF-8, which XML cannot hold, become '?'.
void AppendAttribute(std::string_view text, std::string& out) {
    while (!text.empty()) {
        const std::size_t length = Utf8Length(text);
        const char ch = text[0];
        // Tab and newline count as control characters here too and become '?'.
        if (length == 0 || (length == 1 && static_cast<unsigned char>(ch) < 0x20)) {
            out += '?';
        } else if (ch == '&') {
            out += "&amp;";
        } else if (ch == '<') {
            out += "&lt;";
        } else if (ch == '>') {
            out += "&gt;";
        } else if (ch == '"') {
            out += "&quot;";
        } else {
            out.append(text.substr(0, length));
        }
        // A bad byte is passed over alone, so a sequence that begins right after it is still
        // found.
        text.remove_prefix(length == 0 ? 1 : length);
    }
}

// Seconds with six decimals: 7546 us gives "0.007546". A negative time counts as zero.
void AppendSeconds(std::chrono::microseconds time, std::string& out) {
    const long long us = time.count() < 0 ? 0 : time.count();
    char text[32];
    (void)std::snprintf(text, sizeof text, "%lld.%06lld", us / 1'000'000, us % 1'000'000);
    out += text;
}

}  // namespace

void JunitReport::Add(const Summary& summary) {
    Case& added = cases_.emplace_back();
    added.request = summary.request;
    // A request without a reply adds nothing to the total time.
    added.time = summary.replyTime.value_or(std::chrono::microseconds(0));
    added.skipped = summary.closed == Summary::Closed::interrupted;
    // An interrupted request gets no failure text, so Xml counts it as skipped and not as failed
    // too.
    if (!added.skipped && !Passed(summary)) {
        added.failure = FailureText(summary);
    }
}

std::string JunitReport::Xml() const {
    std::size_t failures = 0;
    std::size_t skipped = 0;
    std::chrono::microseconds total{};
    for (const Case& each : cases_) {
        failures += each.failure.empty() ? 0 : 1;
        skipped += each.skipped ? 1 : 0;
        total += each.time;
    }
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"";
    AppendAttribute(suite_, out);
    out += "\" tests=\"" + std::to_string(cases_.size()) + "\" failures=\"" +
           std::to_string(failures) + "\" errors=\"0\" skipped=\"" + std::to_string(skipped) +
           "\" time=\"";
    AppendSeconds(total, out);
    out += "\">\n";
    for (const Case& each : cases_) {
        out += "  <testcase name=\"request " + std::to_string(each.request) + "\" classname=\"";
        AppendAttribute(suite_, out);
        out += "\" time=\"";
        AppendSeconds(each.time, out);
        // The time attribute is still open here; each branch closes it before it ends the element.
        if (each.skipped) {
            out += "\">\n    <skipped message=\"interrupted\"/>\n  </testcase>\n";
        } else if (!each.failure.empty()) {
            out += "\">\n    <failure message=\"";
            AppendAttribute(each.failure, out);
            out += "\"/>\n  </testcase>\n";
        } else {
            out += "\"/>\n";
        }
    }
    out += "</testsuite>\n";
    return out;
}

std::string JunitReport::WriteTo(const std::string& path) const {
    return os::ReplaceFile(path, Xml());
}

}  // namespace record
