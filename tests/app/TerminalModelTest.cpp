// The terminal's line model and word wrap against a plain string kept beside them: every edit
// must leave the same text, the same style per character and the same rows as laying out afresh.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "terminal/TerminalLayout.h"
#include "terminal/TerminalText.h"

namespace {

constexpr int Roomy = 1'000'000;  // more lines than any case adds

// What the terminal should hold: breaks as '\n', a style per character.
struct Reference {
    // Holds exactly one entry in styles for each character, breaks included, so both are always
    // cut and filled over the same range.
    std::string text;
    std::vector<std::uint32_t> styles;
    bool hasLines = false;  // an added line counts even when empty

    // Replaces the range [from, to), which must lie within the text, and mirrors the break rules
    // expected of the model. For example, "A\r\nB\r" goes in as "A\nB\n". Only the inserted string
    // is examined, so a CR at its end becomes a break of its own even when an LF already follows
    // in the text.
    void replace(int from, int to, const std::string& inserted, std::uint32_t style) {
        std::string flat;
        for (std::size_t i = 0; i < inserted.size(); ++i) {
            if (inserted[i] == '\r' && i + 1 < inserted.size() && inserted[i + 1] == '\n') {
                continue;  // CR LF: the LF stands for both
            }
            flat += inserted[i] == '\r' ? '\n' : inserted[i];
        }
        text.replace(from, to - from, flat);
        styles.erase(styles.begin() + from, styles.begin() + to);
        styles.insert(styles.begin() + from, flat.size(), style);
        if (!flat.empty()) {
            // Removing the last remaining character leaves no line at all, whereas replacing
            // nothing with nothing leaves the flag alone, so an empty added line still counts.
            hasLines = true;
        } else if (from != to && text.empty()) {
            hasLines = false;
        }
    }
};

std::string RandomText(std::mt19937& random, int maxLength) {
    static const char Alphabet[] = "AB 0123 \r\n";
    std::string text;
    const int length = std::uniform_int_distribution<int>(0, maxLength)(random);
    for (int i = 0; i < length; ++i) {
        // The bounds are inclusive: the array has ten characters plus its terminating NUL, so the
        // last usable index is 11 - 2 = 9. The blank appears twice, which makes wrapping points
        // more frequent.
        text += Alphabet[std::uniform_int_distribution<int>(0, sizeof Alphabet - 2)(random)];
    }
    return text;
}

// The length is compared first because the loop indexes the reference by the model's positions. An
// ASSERT leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to end the
// test too.
void ExpectSame(const TerminalText& text, const Reference& reference) {
    ASSERT_EQ(text.length(), static_cast<int>(reference.text.size()));
    ASSERT_EQ(text.lineCount() > 0, reference.hasLines);
    ASSERT_EQ(text.plainText(0, text.length()), reference.text);
    for (int i = 0; i < text.length(); ++i) {
        // The style of a break is left out of the comparison; only visible characters and blanks
        // have to agree.
        if (reference.text[i] != '\n') {
            ASSERT_EQ(StyleRun::Pack(text.styleAt(i)), reference.styles[i]) << "at " << i;
        }
    }
}

// Takes a layout built from scratch at the same width as the truth, so it finds rows that the
// incremental updates left stale but not a wrapping error common to both ways. The fixed cases
// further down cover the wrapping rule itself.
void ExpectSameRows(const TerminalText& text, const TerminalLayout& incremental) {
    TerminalLayout fresh;
    fresh.reset(text, incremental.columns());
    ASSERT_EQ(incremental.rowCount(), fresh.rowCount());
    for (int line = 0; line < text.storedLines(); ++line) {
        ASSERT_EQ(incremental.rows(line), fresh.rows(line)) << "line " << line;
        for (int row = 0; row < fresh.rows(line); ++row) {
            ASSERT_EQ(incremental.rowStart(text, line, row), fresh.rowStart(text, line, row));
        }
        // Runs one past the last character, since a caret can stand at the end of a line and needs
        // a row there as well.
        for (int column = 0; column <= text.lineLength(line); ++column) {
            ASSERT_EQ(incremental.rowOfColumn(text, line, column),
                      fresh.rowOfColumn(text, line, column));
        }
    }
}

}  // namespace

// Applies the same edit to model and reference, then hands the reported change to the layout.
// Seeding with the width makes a run repeatable, so a failing step number can be reached again.
TEST(TerminalModel, RandomEditsKeepTextStylesAndRows) {
    for (const int columns : {1, 3, 7, 20}) {
        std::mt19937 random(columns);
        TerminalText text(Roomy);
        TerminalLayout layout;
        layout.reset(text, columns);
        Reference reference;
        for (int step = 0; step < 3000; ++step) {
            // The red part changes at every step, so neighbouring edits never share a style and a
            // style run that is wrongly merged or shifted shows up.
            const std::uint32_t style =
                StyleRun::Pack({step % 3 == 0, {static_cast<std::uint8_t>(step % 5), 0, 128}});
            const TextStyle unpacked = StyleRun::Unpack(style);
            TextChange change;
            const int kind = std::uniform_int_distribution<int>(0, 9)(random);
            if (kind == 0) {
                const std::string line = RandomText(random, 30);
                ASSERT_TRUE(text.addLine(line, unpacked, &change));
                const int at = static_cast<int>(reference.text.size());
                // A line added after another needs a break in front of it, while the first one
                // does not. The flag decides this rather than the text, which is also empty after
                // one empty line.
                reference.replace(at, at, reference.hasLines ? "\n" + line : line, style);
                // Needed when the first added line is empty: replace sees no characters then and
                // would leave the flag false.
                reference.hasLines = true;
            } else if (kind < 6) {  // at the end, as the rendering does
                const int at = text.length();
                const int from = std::max(0, at - std::uniform_int_distribution<int>(0, 3)(random));
                const std::string inserted = RandomText(random, 40);
                ASSERT_TRUE(text.replace(from, at, inserted, unpacked, &change));
                reference.replace(from, at, inserted, style);
            } else {  // anywhere, as typing does
                int from = std::uniform_int_distribution<int>(0, text.length())(random);
                int to = std::min(text.length(),
                                  from + std::uniform_int_distribution<int>(0, 5)(random));
                const std::string inserted = RandomText(random, 6);
                ASSERT_TRUE(text.replace(from, to, inserted, unpacked, &change));
                reference.replace(from, to, inserted, style);
            }
            // The layout must follow every single edit, in order, as each change describes only
            // the step from the previous text.
            layout.apply(text, change);
            if (step % 5 == 0) {
                ASSERT_NO_FATAL_FAILURE(ExpectSame(text, reference)) << "step " << step;
            }
            if (step % 100 == 0) {
                ASSERT_NO_FATAL_FAILURE(ExpectSameRows(text, layout)) << "step " << step;
            }
        }
        // The last step is 2999, which neither periodic check hits, so the final state is compared
        // here.
        ASSERT_NO_FATAL_FAILURE(ExpectSame(text, reference));
        ASSERT_NO_FATAL_FAILURE(ExpectSameRows(text, layout));
    }
}

// Keeps everything in one line by turning breaks into blanks, so each append has to continue the
// wrapping of a line that already fills many rows.
TEST(TerminalModel, AppendingToOneLongLineMatchesLayingOutAfresh) {
    for (const int columns : {1, 2, 5, 16, 47, 48, 49}) {
        TerminalText text(Roomy);
        TerminalLayout layout;
        layout.reset(text, columns);
        std::mt19937 random(columns);
        for (int i = 0; i < 400; ++i) {
            TextChange change;
            const std::string chunk = RandomText(random, 12);
            std::string noBreaks;
            for (const char c : chunk) {
                noBreaks += (c == '\r' || c == '\n') ? ' ' : c;
            }
            ASSERT_TRUE(text.replace(text.length(), text.length(), noBreaks, {}, &change));
            // Must come before the backspace below, which reports its own change through the same
            // variable.
            layout.apply(text, change);
            if (i % 7 == 0) {  // a backspace now and then
                ASSERT_TRUE(text.replace(text.length() - 1, text.length(), "", {}, &change));
                layout.apply(text, change);
            }
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSameRows(text, layout)) << columns << " columns";
    }
}

TEST(TerminalModel, RowsBreakAfterBlanksAndHardBreakLongWords) {
    struct Case {
        const char* line;
        int columns;
        std::vector<int> starts;
    };
    // In the last case, at width 3, "ab " fills the row and one more blank hangs past the edge, so
    // the next row starts at 4 with " cd". At width 7, the last blank that fits in the first row
    // is at 5, giving a start at 6; the next is at 11, giving 12.
    const Case cases[] = {
        {"01 03 02 00 0A ", 9, {0, 9}},      // the blank past the edge hangs on the row
        {"01 03 02 00 0A ", 7, {0, 6, 12}},  // break after the last blank that fits
        {"01 03 02 00 0A ", 15, {0}},
        {"01 03 02 00 0A ", 14, {0}},  // the trailing blank hangs
        {"abcdefghij", 4, {0, 4, 8}},  // no blank: hard breaks
        {"", 5, {0}},
        {"ab   cd", 3, {0, 4}},
    };
    for (const Case& c : cases) {
        TerminalText text(Roomy);
        text.addLine(c.line, {}, nullptr);
        TerminalLayout layout;
        layout.reset(text, c.columns);
        std::vector<int> starts;
        for (int row = 0; row < layout.rows(0); ++row) {
            starts.push_back(layout.rowStart(text, 0, row));
        }
        EXPECT_EQ(starts, c.starts) << c.line << " in " << c.columns;
    }
}

TEST(TerminalModel, EditsInTheMiddleAreReclaimed) {
    TerminalText text(Roomy);
    const std::string line(1000, 'x');
    for (int i = 0; i < 100; ++i) {
        text.addLine(line, {}, nullptr);
    }
    for (int i = 0; i < 5000; ++i) {  // every edit moves a 1000-byte line to the end
        // As 37 and 50 share no factor, the edits go round all of the first 50 lines, 100 times
        // each, while the other 50 stay untouched. One character replaces one, so line lengths
        // hold.
        const int at = text.lineStart((i * 37) % 50) + 500;
        text.replace(at, at + 1, "y", {true, {255, 0, 0}}, nullptr);
    }
    EXPECT_LT(text.overheadBytes(), 3u << 20);  // not the 5 MB the moves wrote
    for (int i = 0; i < 100; ++i) {
        const std::string_view kept = text.line(i);
        EXPECT_EQ(kept.size(), 1000u);
        EXPECT_EQ(kept.substr(0, 500), std::string(500, 'x'));
    }
    EXPECT_EQ(text.styleAt(text.lineStart(0) + 500), (TextStyle{true, {255, 0, 0}}));
    // The neighbour keeps the default style, so the edit's style has not spread to the left.
    EXPECT_EQ(text.styleAt(text.lineStart(0) + 499), TextStyle{});
}

TEST(TerminalModel, LineCapacityRefusesWithoutChanging) {
    TerminalText text(2);
    ASSERT_TRUE(text.addLine("a", {}, nullptr));
    ASSERT_TRUE(text.addLine("b", {}, nullptr));
    EXPECT_FALSE(text.addLine("c", {}, nullptr));
    // A break inside a replacement counts against the line capacity just like an added line: this
    // would make three.
    EXPECT_FALSE(text.replace(1, 1, "\n", {}, nullptr));
    EXPECT_EQ(text.plainText(0, text.length()), "a\nb");
    EXPECT_TRUE(text.replace(1, 2, "x", {}, nullptr));  // removing the break makes room
    EXPECT_TRUE(text.addLine("c", {}, nullptr));
    EXPECT_EQ(text.plainText(0, text.length()), "axb\nc");
    EXPECT_EQ(text.lineCount(), 2);
}

// The two lines take 4 + 1 + 4 = 9 of the 10 characters. Adding "a" would also need a break,
// making 11, and so would inserting "ab".
TEST(TerminalModel, CharacterCapacityRefusesWithoutChanging) {
    TerminalText text(Roomy, 10);  // characters, line breaks included
    ASSERT_TRUE(text.addLine("0123", {}, nullptr));
    ASSERT_TRUE(text.addLine("5678", {}, nullptr));
    EXPECT_FALSE(text.addLine("a", {}, nullptr));
    EXPECT_FALSE(text.replace(9, 9, "ab", {}, nullptr));
    EXPECT_EQ(text.plainText(0, text.length()), "0123\n5678");
    EXPECT_TRUE(text.replace(9, 9, "a", {}, nullptr));  // up to the capacity itself
    EXPECT_TRUE(text.replace(0, 1, "x", {}, nullptr));  // an edit that adds nothing
    EXPECT_EQ(text.plainText(0, text.length()), "x123\n5678a");
    EXPECT_TRUE(text.replace(0, 4, "", {}, nullptr));  // removing makes room
    // Removing "x123" leaves 6 characters, with the first line empty but still there; the break
    // and "bcd" bring it back to exactly 10.
    EXPECT_TRUE(text.addLine("bcd", {}, nullptr));
    EXPECT_EQ(text.plainText(0, text.length()), "\n5678a\nbcd");
    EXPECT_EQ(text.length(), 10);
}

// The text alone cannot tell no line from one empty line, since both have length 0, so the count
// has to be kept apart from it.
TEST(TerminalModel, LineCountStartsAtZeroAndCountsAnEmptyAddedLine) {
    TerminalText text(Roomy);
    EXPECT_EQ(text.lineCount(), 0);
    text.addLine("", {}, nullptr);
    EXPECT_EQ(text.lineCount(), 1);
    text.addLine("", {}, nullptr);
    EXPECT_EQ(text.lineCount(), 2);
    EXPECT_EQ(text.plainText(0, text.length()), "\n");
    text.clear();
    EXPECT_EQ(text.lineCount(), 0);
}
