#pragma once
// Numbers on the command line: whole, decimal, nothing before or after.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace console {

inline std::optional<std::int64_t> WholeNumber(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// "--delay takes a whole number from 50 to 30000, not '40'"
inline std::string NotInRange(const std::string& option, std::string_view text, std::int64_t low,
                              std::int64_t high) {
    return option + " takes a whole number from " + std::to_string(low) + " to " +
           std::to_string(high) + ", not '" + std::string(text) + "'";
}

}  // namespace console
