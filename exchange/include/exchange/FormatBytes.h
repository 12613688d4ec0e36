#pragma once

#include <string>
#include <string_view>

namespace exchange {

enum class TermView { Hex, Text };

// Hex: two upper-case digits and a space per byte. Text: bytes 32..126, CR and LF kept, the
// rest dropped.
std::string FormatBytes(std::string_view bytes, TermView view);

// Appends to out instead of returning: the receive path reuses one buffer.
void FormatBytesInto(std::string_view bytes, TermView view, std::string& out);

}  // namespace exchange
