#pragma once
// What the plan reader refuses before toml++ sees the text. toml++ 3.3 tells whitespace from
// other characters beyond ASCII with a table that has holes, and a character in a hole is
// undefined behaviour (it reached __builtin_unreachable under the fuzzer). It asks that of a
// character beyond ASCII wherever it looks for whitespace: anywhere outside a string or comment
// (never valid TOML there) and after a backslash in a string with three quotes. The guard
// follows TOML's grammar as far as the parser would before its first error (keys, values,
// arrays, inline tables, table headers) and refuses a character beyond ASCII in those places,
// with its line and column.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plan {

struct GuardFault {
    std::uint32_t line = 0;    // from 1
    std::uint32_t column = 0;  // from 1, in characters
    std::string reason;
};

std::optional<GuardFault> TomlGuard(std::string_view text);

}  // namespace plan
