#include "exchange/FormatBytes.h"

namespace exchange {

void FormatBytesInto(std::string_view bytes, TermView view, std::string& out) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    if (view == TermView::Hex) {
        out.reserve(out.size() + bytes.size() * 3);
        for (char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0x0F];
            out += ' ';
        }
        return;
    }
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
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
