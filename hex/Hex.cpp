/*
 * Converts bytes to hex text and back. The string_view overload of AppendHex only reinterprets its
 * bytes for the span overload, which does the writing; ParseHex works character by character
 * through DigitValue, holding the high nibble until its partner arrives.
 */
#include "hex/Hex.h"

namespace hex {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

}  // namespace

void AppendHex(std::span<const std::uint8_t> bytes, Spacing spacing, std::string& out) {
    // Without this return, the pop_back below would remove a character the caller already had in
    // out.
    if (bytes.empty()) {
        return;
    }
    const std::size_t width = spacing == Spacing::none ? 2 : 3;
    const std::size_t start = out.size();
    // Sized once and written through a pointer: the receive path and the capture format every
    // block that crosses the port.
    out.resize(start + bytes.size() * width);
    // Taken after the resize, which may move the buffer.
    char* at = out.data() + start;
    for (const std::uint8_t byte : bytes) {
        *at++ = kDigits[byte >> 4];
        *at++ = kDigits[byte & 0x0F];
        if (spacing != Spacing::none) {
            *at++ = ' ';
        }
    }
    // The loop writes a space after each byte, so "01 03 " loses its last one here.
    if (spacing == Spacing::between) {
        out.pop_back();
    }
}

void AppendHex(std::string_view bytes, Spacing spacing, std::string& out) {
    // unsigned char may alias any byte.
    AppendHex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, spacing, out);
}

std::string FourDigits(std::uint16_t value) {
    std::string digits(4, '0');
    // Fills from the right, lowest nibble first: 0xC5CD yields D, C, 5, C for indexes 3 down to 0.
    for (int i = 3; i >= 0; --i, value = static_cast<std::uint16_t>(value >> 4)) {
        digits[static_cast<std::size_t>(i)] = kDigits[value & 0x0F];
    }
    return digits;
}

std::optional<std::uint8_t> DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint8_t>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    return std::nullopt;
}

std::optional<std::string> ParseHex(std::string_view text) {
    std::string bytes;
    std::optional<std::uint8_t> high;
    for (const char c : text) {
        // A pending high nibble survives the space, so "0 1" is the single byte 01.
        if (c == ' ') {
            continue;
        }
        const auto digit = DigitValue(c);
        if (!digit) {
            return std::nullopt;
        }
        if (!high) {
            high = digit;
        } else {
            // For "C5", 12 << 4 is 192, and 192 | 5 gives 197.
            bytes += static_cast<char>((*high << 4) | *digit);
            high.reset();
        }
    }
    if (high) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace hex
