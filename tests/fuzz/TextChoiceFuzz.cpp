// The text choice: the edit text followed by CR LF, cut at 255 bytes, taken as it stands.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "exchange/SendText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using exchange::ShortStr255;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const ShortStr255 before("\x01\x02 previous request");
    ShortStr255 sendBuf = before;
    const bool converted = exchange::TextToBytes(text, sendBuf);
    if (text.empty()) {
        FUZZ_CHECK(!converted);
        FUZZ_CHECK(sendBuf.view() == before.view());
        return 0;
    }
    FUZZ_CHECK(converted);

    constexpr std::size_t kLimit = ShortStr255::Capacity;
    const std::string_view sent = sendBuf.view();
    FUZZ_CHECK(sent.size() == std::min(text.size() + 2, kLimit));
    const std::size_t kept = std::min(text.size(), kLimit);
    FUZZ_CHECK(sent.substr(0, kept) == text.substr(0, kept));
    // CR right after the text and LF after it, each only where it still fits.
    if (text.size() < kLimit) {
        FUZZ_CHECK(sent[text.size()] == '\r');
    }
    if (text.size() + 1 < kLimit) {
        FUZZ_CHECK(sent[text.size() + 1] == '\n');
    }
    return 0;
}
