#pragma once
// A JUnit XML report written as its testcases close: each goes at once into a file beside the
// report, so that its memory is bounded however long the run; at the end the report is put
// together from it under its testsuite and renamed over the old one, so a reader never sees
// half a report.

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace record {

class JunitFile {
  public:
    enum class Outcome { passed, failure, skipped, error };

    // The testcases' file is made beside path at once; nothing is written for an empty path.
    explicit JunitFile(std::string path);
    // Removes the testcases' file.
    ~JunitFile();
    JunitFile(const JunitFile&) = delete;
    JunitFile& operator=(const JunitFile&) = delete;

    // One testcase: message for all but passed, systemOut when not empty.
    void Add(std::string_view name, std::string_view classname, std::chrono::microseconds time,
             Outcome outcome, std::string_view message = {}, std::string_view systemOut = {});
    // The report in place, its testsuite named suite; why it could not be, or "".
    std::string Finish(std::string_view suite);

    // Text as an XML attribute's value or text: markup escaped; control characters and bytes
    // that are not UTF-8, which XML cannot hold, become '?'.
    static void AppendEscaped(std::string_view text, std::string& out);
    // "1.250000": seconds to the microsecond, never below 0.
    static void AppendSeconds(std::chrono::microseconds time, std::string& out);

  private:
    std::string path_;
    std::string casesPath_;
    std::FILE* cases_ = nullptr;
    std::string problem_;  // the first failure to write the testcases
    long long tests_ = 0, failures_ = 0, errors_ = 0, skipped_ = 0;
    std::chrono::microseconds time_{};
};

}  // namespace record
