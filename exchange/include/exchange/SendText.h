#pragma once
// Turning the edit text into the bytes of a request.

#include <optional>
#include <string_view>
#include <variant>

#include "Outcomes.h"
#include "ShortStr255.h"

namespace exchange {

enum class HexFailure { OddOrEmpty, BadPair };

// Either the bytes of the request or why there are none.
using HexParse = std::variant<ShortStr255, HexFailure>;

ShortStr255 SqueezeSpaces(ShortStr255 text);  // removes every code 32, nothing else

// Edit text cut to 255 characters, spaces squeezed, then taken two hex digits at a time.
HexParse ParseHexPairs(std::string_view editText);

// The hex choice: replaces sendBuf and returns true on success; leaves it alone on failure.
bool HexToBytes(std::string_view editText, ShortStr255& sendBuf);

// The text choice: false for an empty text (sendBuf untouched); otherwise sendBuf becomes the
// text with CR LF added, cut to 255 bytes.
bool TextToBytes(std::string_view editText, ShortStr255& sendBuf);

}  // namespace exchange
