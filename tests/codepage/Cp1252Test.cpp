/*
 * Pins the Windows-1252 conversions in both directions and the code page's own upper-casing, with
 * bytes and characters where a plain cast or subtracting 0x20 would give a wrong answer.
 */
#include "codepage/Cp1252.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp1252, EveryByteSurvivesTheRoundTripThroughUnicode) {
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        const auto back = codepage::UnicodeToCp1252(codepage::Cp1252ToUnicode(byte));
        ASSERT_TRUE(back.has_value()) << b;
        EXPECT_EQ(*back, byte) << b;
    }
}

TEST(Cp1252, MapsTheHighControlsAndRefusesWhatItCannotHold) {
    struct Case {
        char32_t unicode;
        std::optional<std::uint8_t> byte;
    };
    // Cut to their low byte, U+2028 would become '(' and U+0100 would become 0; both must give no
    // value instead.
    for (const Case c : {Case{U'€', 0x80}, Case{U'Š', 0x8A}, Case{U'Ÿ', 0x9F}, Case{U'é', 0xE9},
                         Case{0x81, 0x81}, Case{U'Ā', std::nullopt}, Case{U'€' + 1, std::nullopt},
                         Case{U'😀', std::nullopt}, Case{0x2028, std::nullopt}}) {
        EXPECT_EQ(codepage::UnicodeToCp1252(c.unicode), c.byte) << static_cast<unsigned>(c.unicode);
    }
}

TEST(Cp1252, UpperCaseFollowsTheWindowsCodePage) {
    struct Case {
        std::uint8_t in, out;
    };
    // Subtracting 0x20 would turn ÿ (0xFF) into ß (0xDF) and ÷ (0xF7) into × (0xD7); '{' is the
    // byte just past 'z'.
    for (const Case c :
         {Case{'a', 'A'}, Case{'z', 'Z'}, Case{'A', 'A'}, Case{'1', '1'}, Case{0xE9, 0xC9} /* é */,
          Case{0xFE, 0xDE} /* þ */, Case{0x9A, 0x8A} /* š */, Case{0x9C, 0x8C} /* œ */,
          Case{0x9E, 0x8E} /* ž */, Case{0xFF, 0x9F} /* ÿ */, Case{0xF7, 0xF7} /* ÷ stays */,
          Case{0xDF, 0xDF} /* ß stays */, Case{0xB5, 0xB5} /* µ stays */, Case{'{', '{'}}) {
        EXPECT_EQ(codepage::Cp1252Upper(c.in), c.out) << static_cast<int>(c.in);
    }
}

}  // namespace
