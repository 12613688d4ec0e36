// The hex choice and Append CRC: ParseHexPairs against a plain reading of the text, the bytes
// HexToBytes leaves, and the digits Append CRC adds, checked by reparsing (a request followed by
// its own checksum has the checksum 0) and against a bit-by-bit CRC-16/MODBUS.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "checksum/CRC16.h"
#include "exchange/Exchange.h"
#include "exchange/SendText.h"
#include "port/ApdComPort.h"
#include "support/FakeWindow.h"
#include "support/MemoryTerminal.h"

namespace {

using exchange::HexFailure;
using exchange::HexParse;
using exchange::ShortStr255;

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// What the edit text should give: the first 255 characters, every space removed, then pairs.
HexParse ExpectedParse(std::string_view text) {
    std::string digits;
    for (char c : text.substr(0, ShortStr255::Capacity)) {
        if (c != ' ') {
            digits += c;
        }
    }
    if (digits.empty() || digits.size() % 2 != 0) {
        return HexFailure::OddOrEmpty;
    }
    std::string bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = HexValue(digits[i]);
        const int low = HexValue(digits[i + 1]);
        if (high < 0 || low < 0) {
            return HexFailure::BadPair;
        }
        bytes += static_cast<char>(high * 16 + low);
    }
    return ShortStr255(bytes);
}

// CRC-16/MODBUS one bit at a time, low byte first as it goes on the wire.
std::uint16_t BitwiseCrc(std::string_view bytes) {
    std::uint16_t crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return static_cast<std::uint16_t>(((crc & 0xFF) << 8) | (crc >> 8));
}

std::string FourDigits(std::uint16_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = 12; shift >= 0; shift -= 4) {
        text += kDigits[(value >> shift) & 0x0F];
    }
    return text;
}

bool SameParse(const HexParse& got, const HexParse& expected) {
    if (got.index() != expected.index()) {
        return false;
    }
    if (const auto* bytes = std::get_if<ShortStr255>(&got)) {
        return bytes->view() == std::get<ShortStr255>(expected).view();
    }
    return std::get<HexFailure>(got) == std::get<HexFailure>(expected);
}

// ParseHexPairs and HexToBytes on one text; the bytes when it has some.
std::optional<std::string> CheckParse(std::string_view text) {
    const HexParse expected = ExpectedParse(text);
    FUZZ_CHECK(SameParse(exchange::ParseHexPairs(text), expected));

    const ShortStr255 before("\xAA previous request");
    ShortStr255 sendBuf = before;
    const bool converted = exchange::HexToBytes(text, sendBuf);
    const auto* bytes = std::get_if<ShortStr255>(&expected);
    FUZZ_CHECK(converted == (bytes != nullptr));
    FUZZ_CHECK(sendBuf.view() == (bytes ? bytes->view() : before.view()));
    if (!bytes) {
        return std::nullopt;
    }
    FUZZ_CHECK(bytes->size() <= 127);
    return bytes->str();
}

void CheckAppendCrc(const std::string& text) {
    static port::TApdComPort closedPort;
    testsupport::FakeWindow window;
    testsupport::MemoryTerminal terminal;
    exchange::Exchange exchange(window, terminal, closedPort, window);
    window.editText = text;

    const std::optional<std::string> bytes = CheckParse(text);
    exchange.btnCRCClick();
    FUZZ_CHECK(window.editFocusCount == 1);

    if (!bytes) {
        const bool oddOrEmpty = std::get<HexFailure>(ExpectedParse(text)) == HexFailure::OddOrEmpty;
        FUZZ_CHECK(window.editText == text);
        FUZZ_CHECK(window.messages.size() == 1);
        FUZZ_CHECK(window.messages[0] ==
                   (oddOrEmpty ? "Error: No string or odd number of characters"
                               : "Error: Could not convert string to send to binary"));
        return;
    }

    const std::int32_t crc = checksum::CalcCRC(*bytes);
    FUZZ_CHECK(crc >= 0 && crc <= 0xFFFF);
    FUZZ_CHECK(static_cast<std::uint16_t>(crc) == BitwiseCrc(*bytes));
    FUZZ_CHECK(window.messages.empty());
    FUZZ_CHECK(window.editText == text + FourDigits(static_cast<std::uint16_t>(crc)));

    // The appended text parses like any other; while it stays within 255 characters it gives
    // the request followed by its checksum, whose own checksum is 0.
    const std::optional<std::string> again = CheckParse(window.editText);
    if (window.editText.size() <= ShortStr255::Capacity) {
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(again->size() == bytes->size() + 2);
        FUZZ_CHECK(again->compare(0, bytes->size(), *bytes) == 0);
        FUZZ_CHECK(checksum::CalcCRC(*again) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckAppendCrc(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
