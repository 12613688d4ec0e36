/*
 * Converts single bytes to and from Unicode and upper-cases them within the code page. Outside
 * 0x80 to 0x9F a byte and its character share one number, so a single 32-entry table serves both
 * directions, indexed one way and searched the other.
 */
#include "codepage/Cp1252.h"

#include <array>

namespace codepage {
namespace {

// 0x80..0x9F; 0 marks the undefined ones, which pass through as C1 controls.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

char32_t Cp1252ToUnicode(std::uint8_t byte) {
    if (byte >= 0x80 && byte <= 0x9F) {
        const char32_t mapped = kHighControls[byte - 0x80];
        return mapped != 0 ? mapped : byte;
    }
    return byte;
}

std::optional<std::uint8_t> UnicodeToCp1252(char32_t ch) {
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) {
        return static_cast<std::uint8_t>(ch);
    }
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        const char32_t mapped = kHighControls[i];
        // An undefined entry matches just the C1 control of its own position: i = 1 turns 0x81
        // into byte 0x81, while U+0080 matches nothing because entry 0 holds 0x20AC.
        if ((mapped != 0 && mapped == ch) || (mapped == 0 && ch == 0x80u + i)) {
            return static_cast<std::uint8_t>(0x80 + i);
        }
    }
    return std::nullopt;
}

std::uint8_t Cp1252Upper(std::uint8_t byte) {
    if (byte >= 'a' && byte <= 'z') {
        return static_cast<std::uint8_t>(byte - 0x20);
    }
    // 0xFF stays out of this range because subtracting 0x20 would give 0xDF, which is ß.
    if (byte >= 0xE0 && byte <= 0xFE && byte != 0xF7) {
        return static_cast<std::uint8_t>(byte - 0x20);
    }
    switch (byte) {
        case 0x9A:
            return 0x8A;  // š
        case 0x9C:
            return 0x8C;  // œ
        case 0x9E:
            return 0x8E;  // ž
        case 0xFF:
            return 0x9F;  // ÿ
        default:
            return byte;
    }
}

}  // namespace codepage
