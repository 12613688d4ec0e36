#pragma once
// The request as the edit box would hold it: each character one Windows-1252 byte, letters in
// upper case.

#include <optional>
#include <string>
#include <string_view>

namespace console {

// text is UTF-8. Without a result, problem says which character cannot be had.
std::optional<std::string> RequestText(std::string_view text, std::string& problem);

}  // namespace console
