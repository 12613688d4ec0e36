/*
 * Loads a plan or map file as text and turns TOML text into a parsed table for a caller's reading
 * function. Loading and parsing are separate steps, and both report failure as a PlanFault value.
 * In parsing, a guard runs first, then the parser, then the callback, and the first fault ends the
 * work.
 */
#include "TomlFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "TomlGuard.h"
#include "posix/ErrorText.h"
#include "posix/RetryInterrupted.h"
#include "posix/UniqueFd.h"

namespace plan {

std::string BaseName(const std::string& file) {
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

std::optional<PlanFault> ReadToml(std::string_view text, const std::string& file,
                                  const std::function<void(const toml::table&)>& read) {
    if (auto fault = TomlGuard(text)) {
        return PlanFault{file, fault->line, fault->column, std::move(fault->reason)};
    }
    toml::parse_result parsed = toml::parse(text, file);
    if (!parsed) {
        const toml::parse_error& error = parsed.error();
        return PlanFault{file, error.source().begin.line, error.source().begin.column,
                         std::string(error.description())};
    }
    try {
        // The table belongs to parsed, so read must copy whatever it keeps beyond this call. Only
        // Refused becomes a fault; another exception passes through to the caller.
        read(parsed.table());
    } catch (const Refused& refused) {
        return PlanFault{file, refused.line, refused.column, refused.reason};
    }
    return std::nullopt;
}

std::variant<std::string, PlanFault> FileText(const std::string& path, std::string_view what) {
    const os::UniqueFd fd(
        os::RetryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (fd.Get() < 0) {
        return PlanFault{path, 0, 0, os::ErrorText(errno)};
    }
    std::string text;
    char block[65536];
    for (;;) {
        const ssize_t got =
            os::RetryInterrupted([&] { return ::read(fd.Get(), block, sizeof block); });
        if (got < 0) {
            return PlanFault{path, 0, 0, os::ErrorText(errno)};
        }
        // Zero bytes is the end of the file, so an empty file gives an empty string, not a fault.
        if (got == 0) {
            return text;
        }
        text.append(block, static_cast<std::size_t>(got));
        // Checked after each block, so an oversized or endless file stops at most one block past
        // the limit.
        if (text.size() > kLargestPlan) {
            return PlanFault{path, 0, 0,
                             "larger than " + std::to_string(kLargestPlan / 1024 / 1024) +
                                 " MiB, too large for " + std::string(what)};
        }
    }
}

}  // namespace plan
