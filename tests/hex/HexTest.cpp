/*
 * Checks the hex writer and reader against fixed tables. AppendHex is run in each spacing on text
 * that already holds something, FourDigits on two values, and ParseHex on good and malformed text,
 * where no value means refused and an empty string means there was nothing to read.
 */
#include "hex/Hex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using hex::Spacing;

struct WriteCase {
    std::string bytes;
    Spacing spacing;
    const char* text;
};

class HexWritten : public ::testing::TestWithParam<WriteCase> {};

TEST_P(HexWritten, AppendsTwoUpperCaseDigitsAByteAndLeavesWhatWasThere) {
    // The prefix ends in a space on purpose: a writer that trimmed a trailing separator without
    // having written a byte would eat it, and the two empty cases would fail.
    std::string out = "> ";
    hex::AppendHex(GetParam().bytes, GetParam().spacing, out);
    EXPECT_EQ(out, std::string("> ") + GetParam().text);
}

// The explicit length 4 is needed because the bytes contain a zero, at which a string built from
// the bare literal would stop after two bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, HexWritten,
    ::testing::Values(WriteCase{std::string("\x01\xAB\x00\xFF", 4), Spacing::none, "01AB00FF"},
                      WriteCase{std::string("\x01\xAB\x00\xFF", 4), Spacing::after, "01 AB 00 FF "},
                      WriteCase{std::string("\x01\xAB\x00\xFF", 4), Spacing::between,
                                "01 AB 00 FF"},
                      WriteCase{"\x7F", Spacing::between, "7F"},
                      // Nothing to write takes nothing away either.
                      WriteCase{"", Spacing::between, ""}, WriteCase{"", Spacing::after, ""}));

TEST(HexWritten, FourDigitsPutTheHighNibbleFirst) {
    EXPECT_EQ(hex::FourDigits(0xC5CD), "C5CD");
    EXPECT_EQ(hex::FourDigits(0x000A), "000A");
}

struct ReadCase {
    const char* text;
    std::optional<std::string> bytes;
};

class HexRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(HexRead, TakesPairsInEitherCaseAcrossSpacesAndNothingElse) {
    EXPECT_EQ(hex::ParseHex(GetParam().text), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HexRead,
    ::testing::Values(ReadCase{"01 03 0a Ff", std::string("\x01\x03\x0A\xFF", 4)},
                      ReadCase{" 0 1 0", std::nullopt},  // a digit left without its pair
                      ReadCase{"0g", std::nullopt}, ReadCase{"01\t02", std::nullopt},
                      ReadCase{"00", std::string(1, '\0')}, ReadCase{"", std::string()},
                      ReadCase{"   ", std::string()}));

}  // namespace
