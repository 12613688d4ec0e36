/*
 * Writes a JUnit XML report whose opening tag carries totals known only at the end. Add therefore
 * counts each case and appends its XML to a temporary file beside the target, and Finish writes
 * the head, copies the cases after it and renames the result over the target, so a reader sees the
 * old report or the whole new one. The first error met on the way is kept in problem_, stops
 * further writing and is returned by Finish. With an empty path only the counting is done.
 */
#include "record/JunitFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "posix/ErrorText.h"

namespace record {
namespace {

// The length of the UTF-8 sequence text starts with, or 0 when it is not one.
std::size_t Utf8Length(std::string_view text) {
    // Reads the first byte unchecked, so text must not be empty.
    const auto lead = static_cast<unsigned char>(text[0]);
    // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong forms, and
    // 0xF5 upwards would lie beyond U+10FFFF.
    const std::size_t length = lead < 0x80                   ? 1
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                                                             : 0;
    if (length == 0 || length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// A new file beside path, created exclusively, with the mode the umask leaves of 0666.
std::FILE* Beside(const std::string& path, const char* suffix, std::string& made) {
    // The suffix must end in XXXXXX: mkostemp replaces these in place, which leaves the real name
    // in made.
    made = path + suffix;
    const int fd = ::mkostemp(made.data(), O_CLOEXEC);
    if (fd < 0) {
        made.clear();
        return nullptr;
    }
    // The umask can only be read by setting it, so it is set and put back. A mask of 022 gives
    // 0644 where mkostemp alone would leave 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::fchmod(fd, 0666 & ~mask);
    // Opened for reading as well, since Finish reads the cases back.
    std::FILE* file = ::fdopen(fd, "w+");
    if (file == nullptr) {
        ::close(fd);
        (void)::unlink(made.c_str());
        made.clear();
    }
    return file;
}

const char* OutcomeTag(JunitFile::Outcome outcome) {
    switch (outcome) {
        case JunitFile::Outcome::failure:
            return "failure";
        case JunitFile::Outcome::skipped:
            return "skipped";
        case JunitFile::Outcome::error:
            return "error";
        case JunitFile::Outcome::passed:
            break;
    }
    return "";
}

}  // namespace

void JunitFile::AppendEscaped(std::string_view text, std::string& out) {
    while (!text.empty()) {
        const std::size_t length = Utf8Length(text);
        const char ch = text[0];
        // Control characters, line breaks and tabs among them, become '?', as does a byte that
        // starts no UTF-8 sequence.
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
        // After a bad byte only that byte is skipped, so a good sequence right behind it is still
        // found.
        text.remove_prefix(length == 0 ? 1 : length);
    }
}

void JunitFile::AppendSeconds(std::chrono::microseconds time, std::string& out) {
    const long long us = time.count() < 0 ? 0 : time.count();
    // Room enough: at most 13 digits, the point and 6 more. 1,500,000 microseconds give
    // "1.500000".
    char text[32];
    (void)std::snprintf(text, sizeof text, "%lld.%06lld", us / 1'000'000, us % 1'000'000);
    out += text;
}

JunitFile::JunitFile(std::string path) : path_(std::move(path)) {
    if (!path_.empty()) {
        cases_ = Beside(path_, ".cases-XXXXXX", casesPath_);
        if (cases_ == nullptr) {
            problem_ = os::ErrorText(errno);
        }
    }
}

JunitFile::~JunitFile() {
    if (cases_ != nullptr) {
        (void)std::fclose(cases_);
    }
    // The cases file goes whether or not Finish was called or succeeded.
    if (!casesPath_.empty()) {
        (void)::unlink(casesPath_.c_str());
    }
}

void JunitFile::Add(std::string_view name, std::string_view classname,
                    std::chrono::microseconds time, Outcome outcome, std::string_view message,
                    std::string_view systemOut) {
    ++tests_;
    failures_ += outcome == Outcome::failure ? 1 : 0;
    errors_ += outcome == Outcome::error ? 1 : 0;
    skipped_ += outcome == Outcome::skipped ? 1 : 0;
    // Negative times count as 0, as AppendSeconds prints them, so the total agrees with the cases.
    time_ += std::max(time, std::chrono::microseconds(0));
    if (cases_ == nullptr || !problem_.empty()) {
        return;
    }
    std::string out = "  <testcase name=\"";
    AppendEscaped(name, out);
    out += "\" classname=\"";
    AppendEscaped(classname, out);
    out += "\" time=\"";
    AppendSeconds(time, out);
    if (outcome == Outcome::passed && systemOut.empty()) {
        out += "\"/>\n";
    } else {
        out += "\">\n";
        if (outcome != Outcome::passed) {
            out += std::string("    <") + OutcomeTag(outcome) + " message=\"";
            AppendEscaped(message, out);
            out += "\"/>\n";
        }
        if (!systemOut.empty()) {
            out += "    <system-out>";
            AppendEscaped(systemOut, out);
            out += "</system-out>\n";
        }
        out += "  </testcase>\n";
    }
    // Flushed for each case, so a full disk shows up here and not only in Finish. AppendEscaped
    // leaves no null byte that would end the text early.
    if (std::fputs(out.c_str(), cases_) < 0 || std::fflush(cases_) != 0) {
        problem_ = os::ErrorText(errno);
    }
}

std::string JunitFile::Finish(std::string_view suite) {
    if (path_.empty()) {
        return "";
    }
    if (!problem_.empty()) {
        return problem_;
    }
    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"";
    AppendEscaped(suite, head);
    head += "\" tests=\"" + std::to_string(tests_) + "\" failures=\"" + std::to_string(failures_) +
            "\" errors=\"" + std::to_string(errors_) + "\" skipped=\"" + std::to_string(skipped_) +
            "\" time=\"";
    AppendSeconds(time_, head);
    head += "\">\n";
    std::string made;
    std::FILE* out = Beside(path_, ".new-XXXXXX", made);
    if (out == nullptr) {
        return os::ErrorText(errno);
    }
    bool written = std::fputs(head.c_str(), out) >= 0;
    // Goes back to the first case; a stream also needs repositioning between writing and reading.
    std::rewind(cases_);
    char buffer[16384];
    for (std::size_t n; written && (n = std::fread(buffer, 1, sizeof buffer, cases_)) > 0;) {
        written = std::fwrite(buffer, 1, n, out) == n;
    }
    // The data is forced to disk before the rename, so that a crash cannot leave the final name on
    // a file whose contents were never stored.
    written = written && std::ferror(cases_) == 0 && std::fputs("</testsuite>\n", out) >= 0 &&
              std::fflush(out) == 0 && ::fsync(::fileno(out)) == 0;
    // Saved before fclose, rename and unlink can change errno; a later error replaces it only if
    // all went well until then.
    int error = errno;
    if (std::fclose(out) != 0 && written) {
        written = false;
        error = errno;
    }
    // Both names are in the same directory, so the rename replaces the old report in one step.
    if (written && std::rename(made.c_str(), path_.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        (void)::unlink(made.c_str());
        return os::ErrorText(error);
    }
    return "";
}

}  // namespace record
