#include "PlanReport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "posix/ErrorText.h"

namespace planrun {
namespace {

// text as an XML attribute's value or text: markup escaped, control characters (which XML
// cannot hold) as '?'. The plan's names come as UTF-8 from its reader.
std::string Escaped(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += static_cast<unsigned char>(ch) < 0x20 ? '?' : ch;
        }
    }
    return out;
}

std::string Seconds(std::chrono::microseconds time) {
    const long long us = time.count() < 0 ? 0 : time.count();
    char text[32];
    (void)std::snprintf(text, sizeof text, "%lld.%06lld", us / 1'000'000, us % 1'000'000);
    return text;
}

std::string Ms(std::chrono::microseconds time) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.3f ms", double(time.count()) / 1000.0);
    return text;
}

}  // namespace

PlanReport::PlanReport(std::string path, std::string suite, std::string classname)
    : path_(std::move(path)), suite_(std::move(suite)), classname_(std::move(classname)) {
    if (path_.empty()) {
        return;
    }
    std::string pattern = path_ + ".cases-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        problem_ = os::ErrorText(errno);
        return;
    }
    bodyPath_ = pattern;
    body_ = ::fdopen(fd, "w+");
    if (body_ == nullptr) {
        problem_ = os::ErrorText(errno);
        ::close(fd);
    }
}

PlanReport::~PlanReport() {
    if (body_ != nullptr) {
        (void)std::fclose(body_);
    }
    if (!bodyPath_.empty()) {
        (void)::unlink(bodyPath_.c_str());
    }
}

void PlanReport::Write(const std::string& testcase) {
    ++tests_;
    if (body_ != nullptr && problem_.empty() &&
        (std::fputs(testcase.c_str(), body_) < 0 || std::fflush(body_) != 0)) {
        problem_ = os::ErrorText(errno);
    }
}

void PlanReport::Add(const std::string& step, const StepResult& result) {
    time_ += result.time;
    std::string out = "  <testcase name=\"" + Escaped(step) + "\" classname=\"" +
                      Escaped(classname_) + "\" time=\"" + Seconds(result.time) + "\">\n";
    switch (result.end) {
        case StepResult::End::passed:
            break;
        case StepResult::End::failed:
            ++failures_;
            out += "    <failure message=\"" +
                   Escaped(result.message + " (" + std::to_string(result.failed) + " of " +
                           std::to_string(result.requests) + " failed)") +
                   "\"/>\n";
            break;
        case StepResult::End::interrupted:
            ++skipped_;
            out += "    <skipped message=\"interrupted\"/>\n";
            break;
        case StepResult::End::notRun:
            ++skipped_;
            out += "    <skipped message=\"not run\"/>\n";
            break;
        case StepResult::End::error:
            ++errors_;
            out += "    <error message=\"" + Escaped(result.message) + "\"/>\n";
            break;
    }
    if (const auto figures = FiguresOf(result.replyTimes)) {
        out += "    <system-out>" +
               Escaped(std::to_string(result.requests) + " requests, reply time min " +
                       Ms(figures->min) + ", median " + Ms(figures->median) + ", p95 " +
                       Ms(figures->p95) + ", max " + Ms(figures->max)) +
               "</system-out>\n";
    }
    out += "  </testcase>\n";
    Write(out);
}

void PlanReport::AddError(const std::string& name, const std::string& message) {
    ++errors_;
    Write("  <testcase name=\"" + Escaped(name) + "\" classname=\"" + Escaped(classname_) +
          "\" time=\"0.000000\">\n    <error message=\"" + Escaped(message) +
          "\"/>\n  </testcase>\n");
}

std::string PlanReport::Finish() {
    if (path_.empty()) {
        return "";
    }
    if (!problem_.empty()) {
        return problem_;
    }
    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"" +
                       Escaped(suite_) + "\" tests=\"" + std::to_string(tests_) + "\" failures=\"" +
                       std::to_string(failures_) + "\" errors=\"" + std::to_string(errors_) +
                       "\" skipped=\"" + std::to_string(skipped_) + "\" time=\"" + Seconds(time_) +
                       "\">\n";
    std::string pattern = path_ + ".new-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return os::ErrorText(errno);
    }
    std::FILE* out = ::fdopen(fd, "w");
    if (out == nullptr) {
        const int error = errno;
        ::close(fd);
        (void)::unlink(pattern.c_str());
        return os::ErrorText(error);
    }
    bool written = std::fputs(head.c_str(), out) >= 0;
    std::rewind(body_);
    char buffer[16384];
    for (std::size_t n; written && (n = std::fread(buffer, 1, sizeof buffer, body_)) > 0;) {
        written = std::fwrite(buffer, 1, n, out) == n;
    }
    written = written && std::ferror(body_) == 0 && std::fputs("</testsuite>\n", out) >= 0 &&
              std::fflush(out) == 0 && ::fsync(::fileno(out)) == 0;
    const int error = errno;
    written = std::fclose(out) == 0 && written;
    if (!written || std::rename(pattern.c_str(), path_.c_str()) != 0) {
        const int failed = written ? errno : error;
        (void)::unlink(pattern.c_str());
        return os::ErrorText(failed);
    }
    return "";
}

}  // namespace planrun
