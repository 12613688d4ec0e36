#include "exchange/SendText.h"

#include <optional>

namespace exchange {
namespace {

std::optional<std::uint8_t> HexDigit(char c) {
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

}  // namespace

ShortStr255 SqueezeSpaces(ShortStr255 text) {
    ShortStr255 squeezed;
    for (char c : text.view()) {
        if (c != ' ') {
            squeezed += c;
        }
    }
    return squeezed;
}

HexParse ParseHexPairs(std::string_view editText) {
    const ShortStr255 digits = SqueezeSpaces(ShortStr255(editText));
    if (digits.empty() || digits.size() % 2 != 0) {
        return HexFailure::OddOrEmpty;
    }
    ShortStr255 bytes;
    const std::string_view text = digits.view();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto high = HexDigit(text[i]);
        const auto low = HexDigit(text[i + 1]);
        if (!high || !low) {
            return HexFailure::BadPair;
        }
        bytes += static_cast<char>((*high << 4) | *low);
    }
    return bytes;
}

bool HexToBytes(std::string_view editText, ShortStr255& sendBuf) {
    const HexParse parsed = ParseHexPairs(editText);
    if (const auto* bytes = std::get_if<ShortStr255>(&parsed)) {
        sendBuf = *bytes;
        return true;
    }
    return false;
}

bool TextToBytes(std::string_view editText, ShortStr255& sendBuf) {
    if (editText.empty()) {
        return false;
    }
    sendBuf = ShortStr255(editText) + "\r\n";
    return true;
}

std::optional<Refusal> ToRequest(std::string_view editText, bool textChoice, ShortStr255& sendBuf) {
    if (textChoice) {
        return TextToBytes(editText, sendBuf) ? std::nullopt
                                              : std::optional(Refusal::noAsciiString);
    }
    return HexToBytes(editText, sendBuf) ? std::nullopt : std::optional(Refusal::notBinary);
}

}  // namespace exchange
