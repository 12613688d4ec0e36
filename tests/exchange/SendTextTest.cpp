/*
 * Checks how typed text becomes the bytes of a send buffer, read either as pairs of hex digits or
 * as plain text that gets a line ending. Two tables of named cases drive the parameterised tests,
 * and a separate test passes one buffer through several calls to show that refused input leaves it
 * alone. Every test builds its own buffer, so the cases share nothing but a constant and can run
 * in any order.
 */
#include "exchange/SendText.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using exchange::HexFailure;
using exchange::HexParse;
using exchange::ShortStr255;

namespace {

struct HexCase {
    // Also becomes the last part of the test's name, so it must be unique in its table and hold
    // only letters, digits and underscores.
    const char* name;
    std::string text;
    HexParse expected;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const HexCase& c, std::ostream* out) {
    *out << c.name;
}

class ParseHexPairsTest : public testing::TestWithParam<HexCase> {};

// The index is asserted first because std::get throws when the variant holds the other
// alternative; a wrong outcome then fails here instead of ending in an exception.
TEST_P(ParseHexPairsTest, Outcome) {
    const HexParse got = exchange::ParseHexPairs(GetParam().text);
    ASSERT_EQ(got.index(), GetParam().expected.index());
    if (const auto* bytes = std::get_if<ShortStr255>(&got)) {
        EXPECT_EQ(bytes->view(), std::get<ShortStr255>(GetParam().expected).view());
    } else {
        EXPECT_EQ(std::get<HexFailure>(got), std::get<HexFailure>(GetParam().expected));
    }
}

// The length is given because the bytes include zeros; without it the string would end after
// \x01\x03.
const std::string kModbus("\x01\x03\x00\x00\x00\x0A", 6);

// In cut_before_pairing the text has 256 characters. Cutting to 255 drops the 1, and the 254
// digits left make 127 bytes of AA. Dropping the space before cutting would leave 255 digits, an
// odd number.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseHexPairsTest,
    testing::Values(
        HexCase{"spaced", "01 03 00 00 00 0A", ShortStr255(kModbus)},
        HexCase{"unspaced", "01030000000A", ShortStr255(kModbus)},
        HexCase{"spaces_inside_pairs", "0 1 0 3", ShortStr255("\x01\x03")},
        HexCase{"lower_case", "0a ff", ShortStr255("\x0A\xFF")},
        HexCase{"single_digit", "1", HexFailure::OddOrEmpty},
        HexCase{"empty", "", HexFailure::OddOrEmpty},
        HexCase{"blanks_only", "     ", HexFailure::OddOrEmpty},
        HexCase{"letter_past_F", "0G", HexFailure::BadPair},
        HexCase{"sign", "+1", HexFailure::BadPair},
        HexCase{"minus_sign", "-1", HexFailure::BadPair},
        HexCase{"tab_is_not_squeezed", "0\t1", HexFailure::OddOrEmpty},
        HexCase{"tab_in_a_pair", "\t1", HexFailure::BadPair},
        HexCase{"dollar", "$1", HexFailure::BadPair},
        HexCase{"bad_pair_after_good_ones", "01 02 0Z", HexFailure::BadPair},
        HexCase{"zero_byte_in_text", std::string("0\0", 2), HexFailure::BadPair},
        // Only the first 255 characters count: 254 digits and a space left after cutting.
        HexCase{"cut_before_pairing", std::string(254, 'A') + " 1",
                ShortStr255(std::string(127, '\xAA'))},
        HexCase{"odd_after_cutting", std::string(255, 'A'), HexFailure::OddOrEmpty}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HexToBytes, ReplacesSendBufOnlyOnSuccess) {
    ShortStr255 sendBuf("previous");
    EXPECT_FALSE(exchange::HexToBytes("0G", sendBuf));
    EXPECT_EQ(sendBuf.view(), "previous");
    EXPECT_FALSE(exchange::HexToBytes("", sendBuf));
    EXPECT_EQ(sendBuf.view(), "previous");
    EXPECT_TRUE(exchange::HexToBytes("41 54", sendBuf));
    EXPECT_EQ(sendBuf.view(), "AT");
}

struct TextCase {
    const char* name;
    std::string text;
    bool accepted;
    // The buffer's whole content after the call; for refused text that is the "previous" it
    // started with.
    std::string bytes;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.name;
}

class TextToBytesTest : public testing::TestWithParam<TextCase> {};

TEST_P(TextToBytesTest, AddsCrLfWithinTheLimit) {
    ShortStr255 sendBuf("previous");
    EXPECT_EQ(exchange::TextToBytes(GetParam().text, sendBuf), GetParam().accepted);
    EXPECT_EQ(sendBuf.view(), GetParam().bytes);
}

// The line ending gets only the room left below 255: 253 characters leave two places for CR and
// LF, 254 leave one for CR, and 255 leave none. Longer text is cut and still accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextToBytesTest,
    testing::Values(
        TextCase{"at", "AT", true, "AT\r\n"}, TextCase{"spaces_stay", "A T ", true, "A T \r\n"},
        TextCase{"empty_refused", "", false, "previous"},
        TextCase{"len_253_keeps_both", std::string(253, 'x'), true, std::string(253, 'x') + "\r\n"},
        TextCase{"len_254_keeps_cr", std::string(254, 'x'), true, std::string(254, 'x') + "\r"},
        TextCase{"len_255_keeps_neither", std::string(255, 'x'), true, std::string(255, 'x')},
        TextCase{"longer_text_cut", std::string(300, 'x'), true, std::string(255, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
