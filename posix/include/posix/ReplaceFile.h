#pragma once
// Replaces a file in one step: the content goes into a new file beside it (created exclusively,
// never through a symbolic link), which is renamed over the old name only once complete.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace os {

// Returns an empty string on success, else what went wrong. With a mode the new file gets it;
// without one, what the umask allows.
std::string ReplaceFile(const std::string& path, std::string_view content,
                        std::optional<mode_t> mode = std::nullopt);

}  // namespace os
