#pragma once
// Windows-1252: each character the user types or the device sends is one byte of this code page.

#include <cstdint>
#include <optional>

namespace codepage {

// The Unicode character of a byte. The five bytes the code page leaves undefined
// (81, 8D, 8F, 90, 9D) map to the C1 control of the same number, as Windows does.
char32_t Cp1252ToUnicode(std::uint8_t byte);

// The byte of a Unicode character, or nothing when the code page cannot hold it.
std::optional<std::uint8_t> UnicodeToCp1252(char32_t ch);

// Windows ANSI upper case: a-z, the accented small letters, and š œ ž ÿ; ß, µ and ÷ stay.
std::uint8_t Cp1252Upper(std::uint8_t byte);

}  // namespace codepage
