/*
 * Renders raw bytes for display, as spaced hex through hex::AppendHex or as filtered text; both
 * paths append, so what out already holds survives.
 */
#include "exchange/FormatBytes.h"

#include "hex/Hex.h"

namespace exchange {

void FormatBytesInto(std::string_view bytes, TermView view, std::string& out) {
    if (view == TermView::Hex) {
        hex::AppendHex(bytes, hex::Spacing::after, out);
        return;
    }
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Other bytes, such as tab (9), vanish without a placeholder, so the text may be shorter
        // than the input.
        if ((byte >= 32 && byte <= 126) || byte == 13 || byte == 10) {
            out += c;
        }
    }
}

std::string FormatBytes(std::string_view bytes, TermView view) {
    std::string out;
    FormatBytesInto(bytes, view, out);
    return out;
}

}  // namespace exchange
