/*
 * Converts the UTF-8 request into upper-case Windows-1252, one byte per character, or explains
 * which character stopped it. RequestText asks NextCharacter for one code point at a time and maps
 * it through the code page; both share the position at, which moves forward past each character.
 * Empty text gives an empty result, not a failure.
 */
#include "RequestText.h"

#include <cstdint>
#include <cstdio>

#include "codepage/Cp1252.h"

namespace console {
namespace {

// The next character of UTF-8 text, or nothing for a malformed sequence.
std::optional<char32_t> NextCharacter(std::string_view text, std::size_t& at) {
    // The caller must make sure that at is inside the text.
    const auto lead = static_cast<std::uint8_t>(text[at++]);
    if (lead < 0x80) {
        return lead;
    }
    int more = 0;
    char32_t ch = 0;
    if ((lead & 0xE0) == 0xC0) {
        more = 1;
        ch = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2;
        ch = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3;
        ch = lead & 0x07;
    } else {
        return std::nullopt;
    }
    // Least code point for each count of following bytes; it refuses overlong forms such as C0 80,
    // which decodes to 0, below 0x80.
    static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    const char32_t least = kLeast[more];
    for (; more > 0; --more) {
        if (at >= text.size() || (static_cast<std::uint8_t>(text[at]) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Each step adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC, the euro sign.
        ch = (ch << 6) | (static_cast<std::uint8_t>(text[at++]) & 0x3F);
    }
    if (ch < least || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) {
        return std::nullopt;
    }
    return ch;
}

}  // namespace

std::optional<std::string> RequestText(std::string_view text, std::string& problem) {
    std::string bytes;
    std::size_t at = 0;
    while (at < text.size()) {
        // Kept because at has moved on by the time a problem is reported.
        const std::size_t start = at;
        const auto ch = NextCharacter(text, at);
        if (!ch) {
            problem = "the request is not UTF-8 text (byte " + std::to_string(start + 1) + ")";
            return std::nullopt;
        }
        const auto byte = codepage::UnicodeToCp1252(*ch);
        if (!byte) {
            char code[16];
            (void)std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(*ch));
            problem = "the request holds " + std::string(text.substr(start, at - start)) + " (" +
                      code + "), which Windows-1252 has no byte for";
            return std::nullopt;
        }
        bytes += static_cast<char>(codepage::Cp1252Upper(*byte));
    }
    return bytes;
}

}  // namespace console
