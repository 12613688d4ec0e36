#pragma once
// Replaces a file in one step: the content goes into a new file beside it (created exclusively,
// never through a symbolic link), which is renamed over the old name only once complete.

#include <string>
#include <string_view>

namespace os {

// Returns an empty string on success, else what went wrong.
std::string ReplaceFile(const std::string& path, std::string_view content);

}  // namespace os
