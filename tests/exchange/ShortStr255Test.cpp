/*
 * Pins down a string value of at most 255 bytes: what it can hold, how it behaves when overfilled,
 * and that it copies like a plain value. Overfilling is tried through construction, assignment,
 * appending and joining, and must cut the excess silently.
 */
#include "exchange/ShortStr255.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

using exchange::ShortStr255;

namespace {

TEST(ShortStr255, HoldsAnyByteValueZeroIncluded) {
    std::string all;
    // Stops at 254 because 255 values fill the string; the last check also shows that elements
    // read back unsigned.
    for (int i = 0; i < 255; ++i) {
        all += static_cast<char>(i);
    }
    const ShortStr255 s(all);
    ASSERT_EQ(s.size(), 255u);
    EXPECT_EQ(s.view(), all);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[254], 254);
}

TEST(ShortStr255, EveryWayOfFillingItCutsAt255) {
    const std::string big(300, 'x');
    ShortStr255 constructed(big);
    ShortStr255 assigned;
    assigned = big;
    // Of the ten b's only five fit after 250 a's.
    ShortStr255 appended(std::string(250, 'a'));
    appended += std::string(10, 'b');
    ShortStr255 byteByByte;
    for (int i = 0; i < 300; ++i) {
        byteByByte += 'c';
    }
    // All 200 d's stay and 55 e's follow, so positions 199 and 200 straddle the seam.
    const ShortStr255 joined =
        ShortStr255(std::string(200, 'd')) + ShortStr255(std::string(200, 'e'));

    for (const ShortStr255* s : std::initializer_list<const ShortStr255*>{
             &constructed, &assigned, &appended, &byteByByte, &joined}) {
        EXPECT_EQ(s->size(), 255u);
    }
    EXPECT_EQ(appended.view().substr(250), "bbbbb");
    EXPECT_EQ(joined.view().substr(199, 2), "de");
}

TEST(ShortStr255, IsASmallCopyableValue) {
    static_assert(sizeof(ShortStr255) == 256);
    static_assert(std::is_trivially_copyable_v<ShortStr255>);
    ShortStr255 a("abc");
    ShortStr255 b = a;
    b += 'd';
    EXPECT_EQ(a.view(), "abc");
    EXPECT_EQ(b.view(), "abcd");
}

}  // namespace
