#pragma once
// Bytes as hex text, two upper-case digits a byte, and hex text as bytes, in either case.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hex {

// Where spaces go: "0103", "01 03 " (after each byte), "01 03" (between bytes).
enum class Spacing { none, after, between };

void AppendHex(std::span<const std::uint8_t> bytes, Spacing spacing, std::string& out);
void AppendHex(std::string_view bytes, Spacing spacing, std::string& out);

// The four digits of a 16-bit value, high nibble first: "C5CD".
std::string FourDigits(std::uint16_t value);

// The value of one hex digit, 0-9, A-F or a-f.
std::optional<std::uint8_t> DigitValue(char c);

// The bytes of hex pairs, spaces skipped wherever they are; nothing when another character is
// there or the last digit has no pair. Text of spaces only is no bytes.
std::optional<std::string> ParseHex(std::string_view text);

}  // namespace hex
