#pragma once
// Values written as TOML text, for the files Morvik writes that its readers take back (a saved
// map, a plan made of a capture).

#include <string>
#include <string_view>

namespace plan {

// A basic string, quoted: the quotation mark, the backslash and the control characters TOML
// refuses escaped, and each byte that is not part of a UTF-8 sequence as U+FFFD, as TOML holds
// only UTF-8.
std::string TomlString(std::string_view text);

// The shortest text that reads back as the same double: "12.3", "7", "1e+20", "nan", "-inf".
std::string TomlNumber(double value);

}  // namespace plan
