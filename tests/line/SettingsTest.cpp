/*
 * Checks the parity lookups of the line settings: by name, by value and by RFC 2217 number. One
 * table tries names that should and should not be found; the other takes each parity through its
 * spelling and back, so the lookups are held to the same five entries.
 */
#include "line/Settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

using line::TParity;

struct NameCase {
    std::string_view name;
    std::optional<TParity> parity;
};

class ParityByName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ParityByName, IsFoundInAnyCaseAndNothingElse) {
    EXPECT_EQ(line::ParityNamed(GetParam().name), GetParam().parity);
}

// "n", "non" and "evens" are there to show that the whole name has to match: neither a beginning
// of a name nor a name with more after it is enough.
INSTANTIATE_TEST_SUITE_P(
    Table, ParityByName,
    ::testing::Values(NameCase{"none", line::pNone}, NameCase{"ODD", line::pOdd},
                      NameCase{"Even", line::pEven}, NameCase{"mArK", line::pMark},
                      NameCase{"space", line::pSpace}, NameCase{"", std::nullopt},
                      NameCase{"n", std::nullopt}, NameCase{"evens", std::nullopt},
                      NameCase{"non", std::nullopt}));

// Each parity, as the dialog, the record and RFC 2217 write it.
struct SpellingCase {
    TParity parity;
    std::string_view caption;
    char letter;
    unsigned rfc2217;
};

class ParitySpellings : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(ParitySpellings, AgreeWithEachOther) {
    const SpellingCase& c = GetParam();
    const line::ParitySpelling& spelling = line::SpellingOf(c.parity);
    EXPECT_EQ(spelling.parity, c.parity);
    EXPECT_EQ(spelling.caption, c.caption);
    EXPECT_EQ(spelling.letter, c.letter);
    EXPECT_EQ(spelling.rfc2217, c.rfc2217);
    // The last two checks go the other way, from number and name back to the parity, so a number
    // or name shared by two entries would show up here.
    EXPECT_EQ(line::ParityOfRfc2217(c.rfc2217), c.parity);
    EXPECT_EQ(line::ParityNamed(spelling.name), c.parity);
}

INSTANTIATE_TEST_SUITE_P(Table, ParitySpellings,
                         ::testing::Values(SpellingCase{line::pNone, "NONE", 'N', 1},
                                           SpellingCase{line::pOdd, "ODD", 'O', 2},
                                           SpellingCase{line::pEven, "EVEN", 'E', 3},
                                           SpellingCase{line::pMark, "MARK", 'M', 4},
                                           SpellingCase{line::pSpace, "SPACE", 'S', 5}));

// 0 and 6 lie just outside the protocol's 1 to 5. For a value outside the enumeration SpellingOf
// still returns an entry, the one for none, so callers that must tell the two apart need IsParity.
TEST(ParitySpellings, OutsideTheEnumerationOrTheProtocolFindNoParity) {
    EXPECT_EQ(line::ParityOfRfc2217(0), std::nullopt);  // asks for the parity in force
    EXPECT_EQ(line::ParityOfRfc2217(6), std::nullopt);
    EXPECT_FALSE(line::IsParity(static_cast<TParity>(5)));
    EXPECT_EQ(line::SpellingOf(static_cast<TParity>(5)).name, "none");
}

}  // namespace
