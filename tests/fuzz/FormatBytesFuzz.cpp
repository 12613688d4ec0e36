// FormatBytes in both views: hex gives three characters per byte that read back as the byte;
// text keeps exactly the bytes 32..126, CR and LF, in order. FormatBytesInto appends the same
// text after what the buffer held.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ByteReader.h"
#include "FuzzCheck.h"
#include "exchange/FormatBytes.h"

namespace {

using exchange::TermView;

// The value of an upper-case hex digit, or npos for anything else.
std::size_t UpperHexValue(char c) {
    return std::string_view("0123456789ABCDEF").find(c);
}

bool Shown(unsigned char byte) {
    return (byte >= 32 && byte <= 126) || byte == 13 || byte == 10;
}

void CheckHex(std::string_view bytes, const std::string& out) {
    FUZZ_CHECK(out.size() == 3 * bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t high = UpperHexValue(out[3 * i]);
        const std::size_t low = UpperHexValue(out[3 * i + 1]);
        FUZZ_CHECK(high < 16 && low < 16);
        FUZZ_CHECK(high * 16 + low == static_cast<unsigned char>(bytes[i]));
        FUZZ_CHECK(out[3 * i + 2] == ' ');
    }
}

void CheckText(std::string_view bytes, const std::string& out) {
    // out must be the shown bytes of the input, each in its place in the order.
    std::size_t next = 0;
    for (char c : bytes) {
        if (Shown(static_cast<unsigned char>(c))) {
            FUZZ_CHECK(next < out.size() && out[next] == c);
            ++next;
        }
    }
    FUZZ_CHECK(next == out.size());
}

void CheckInto(std::string_view held, std::string_view bytes, TermView view) {
    std::string buffer(held);
    exchange::FormatBytesInto(bytes, view, buffer);
    FUZZ_CHECK(buffer.compare(0, held.size(), held) == 0);
    FUZZ_CHECK(buffer.substr(held.size()) == exchange::FormatBytes(bytes, view));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteReader input(data, size);
    const std::string_view held = input.Bytes(input.Byte() % 8);
    const std::string_view bytes = input.Rest();

    CheckHex(bytes, exchange::FormatBytes(bytes, TermView::Hex));
    CheckText(bytes, exchange::FormatBytes(bytes, TermView::Text));
    CheckInto(held, bytes, TermView::Hex);
    CheckInto(held, bytes, TermView::Text);
    return 0;
}
