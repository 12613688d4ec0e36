#include "exchange/SendText.h"

#include <optional>

#include "exchange/Exchange.h"
#include "hex/Hex.h"

namespace exchange {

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
    // The cut comes before the squeeze, so spaces use up the 255: a long "01 03 ..." keeps 85
    // pairs.
    const ShortStr255 digits = SqueezeSpaces(ShortStr255(editText));
    if (digits.empty() || digits.size() % 2 != 0) {
        return HexFailure::OddOrEmpty;
    }
    const auto bytes = hex::ParseHex(digits.view());
    if (!bytes) {
        return HexFailure::BadPair;
    }
    return ShortStr255(*bytes);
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
    // A 254-byte text keeps the CR but loses the LF.
    sendBuf = ShortStr255(editText) + "\r\n";
    return true;
}

std::optional<Refusal> ToRequest(std::string_view editText, bool textChoice, ShortStr255& sendBuf) {
    if (textChoice) {
        return TextToBytes(editText, sendBuf) ? std::nullopt
                                              : std::optional(Refusal::noAsciiString);
    }
    // HexToBytes drops the reason, so both HexFailure values become notBinary here.
    return HexToBytes(editText, sendBuf) ? std::nullopt : std::optional(Refusal::notBinary);
}

}  // namespace exchange
