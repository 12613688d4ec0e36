/*
 * Checks how bytes become terminal text, first FormatBytes alone and then the exchange's ShowTx
 * and ShowRx. FormatBytes turns bytes into hex groups or filtered text. ShowTx and ShowRx render
 * SendBuf and RxStr with it and add the look of the direction and the line breaks. The tests fill
 * those buffers by hand and read the lines and runs back from an in-memory terminal, so the port
 * stays closed throughout.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ExchangeFixture.h"
#include "exchange/FormatBytes.h"

using exchange::FormatBytes;
using exchange::TermView;
using testsupport::RxRun;
using testsupport::TxRun;

namespace {

struct FormatCase {
    const char* name;
    std::string bytes;
    TermView view;
    std::string text;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

// The suite below supplies the rows; each becomes a test of its own, named after the row.
class FormatBytesTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatBytesTest, Text) {
    EXPECT_EQ(FormatBytes(GetParam().bytes, GetParam().view), GetParam().text);
}

// Strings with a zero byte inside are given with their length, as the literal alone would end
// there. The names may hold only letters, digits and underscores, because they become part of the
// test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatBytesTest,
    testing::Values(FormatCase{"hex_line", std::string("\x01\x03\x02\x00\x0A", 5), TermView::Hex,
                               "01 03 02 00 0A "},
                    FormatCase{"hex_high_bytes", "\x7F\x80\xFF", TermView::Hex, "7F 80 FF "},
                    FormatCase{"hex_empty", "", TermView::Hex, ""},
                    FormatCase{"text_keeps_printable_cr_lf", "AT\r\n", TermView::Text, "AT\r\n"},
                    FormatCase{"text_drops_7F_to_FF", "a\x7F\x80\xFFz", TermView::Text, "az"},
                    FormatCase{"text_drops_other_controls",
                               std::string("\x00\x01\x08\x09\x1B~ ", 7), TermView::Text, "~ "},
                    FormatCase{"text_only_dropped_bytes", "\x7F\x80", TermView::Text, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatBytesHex, EveryByteIsThreeCharacters) {
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
    }
    const std::string text = FormatBytes(all, TermView::Hex);
    // 256 bytes at three characters each make 768, so byte n starts at 3 * n: byte 10 is found at
    // offset 30.
    ASSERT_EQ(text.size(), 768u);
    EXPECT_EQ(text.substr(0, 3), "00 ");
    EXPECT_EQ(text.substr(10 * 3, 3), "0A ");
    EXPECT_EQ(text.substr(255 * 3), "FF ");
}

using Rendering = ExchangeFixture;

TEST_F(Rendering, HexViewPutsEachBlockOnItsOwnLineInItsLook) {
    state().SendBuf = std::string("\x01\x03\x02\x00\x0A", 5);
    ex.ShowTx();
    state().RxStr = std::string("\x06\x00\x01", 3);
    ex.ShowRx();
    // Emptying the buffer and showing it again checks that the hex view starts a line even for a
    // block without bytes.
    state().RxStr.clear();
    ex.ShowRx();

    ASSERT_EQ(terminal.LineCount(), 3u);
    EXPECT_EQ(terminal.Runs(0), std::vector{TxRun("01 03 02 00 0A ")});
    EXPECT_EQ(terminal.Runs(1), std::vector{RxRun("06 00 01 ")});
    EXPECT_EQ(terminal.Line(2), "");  // an empty block is an empty line
}

TEST_F(Rendering, TextViewRunsOnAndBreaksOnlyWhereTheBytesDo) {
    window.termAscii = true;
    state().SendBuf = "AT\r\n";
    ex.ShowTx();
    state().RxStr = "O";
    ex.ShowRx();
    // Only the K can be shown; it joins the O of the block before, so two blocks form the single
    // run "OK".
    state().RxStr = "K\x7F\x01";
    ex.ShowRx();
    state().RxStr = "\x80\xFF";  // nothing printable: inserts nothing
    ex.ShowRx();

    // CR and LF together make one break: "AT\r\n" leaves no empty line between "AT" and "OK".
    EXPECT_EQ(terminal.Lines(), (std::vector<std::string>{"AT", "OK"}));
    EXPECT_EQ(terminal.Runs(0), std::vector{TxRun("AT")});
    EXPECT_EQ(terminal.Runs(1), std::vector{RxRun("OK")});
}

TEST_F(Rendering, ViewIsReadWhenEachBlockIsRendered) {
    state().RxStr = "AB";
    ex.ShowRx();
    window.termAscii = true;
    ex.ShowRx();
    window.termAscii = false;
    ex.ShowRx();
    // The text block continues the open hex line, giving "41 42 AB"; the hex block after it starts
    // a line of its own.
    EXPECT_EQ(terminal.Lines(), (std::vector<std::string>{"41 42 AB", "41 42 "}));
}

TEST_F(Rendering, RepaintsAtOnceOnlyWhenRefreshIsChecked) {
    state().RxStr = "x";
    ex.ShowRx();
    EXPECT_EQ(terminal.repaints, 0);
    window.refresh = true;
    ex.ShowRx();
    window.termAscii = true;
    ex.ShowRx();
    // The first block came with refresh off and counts nothing; the next two repaint once each,
    // one in the hex view and one in the text view.
    EXPECT_EQ(terminal.repaints, 2);
}

TEST_F(Rendering, FullTerminalFailsInTheHexView) {
    // The terminal takes two lines, so the third block is the one that cannot be inserted, and the
    // error passes out through ShowRx.
    testsupport::MemoryTerminal small(2);
    exchange::Exchange tiny(window, small, port, window);
    tiny.State().RxStr = "x";
    tiny.ShowRx();
    tiny.ShowRx();
    try {
        tiny.ShowRx();
        FAIL() << "a full terminal took a line";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "RichEdit line insertion error");
    }
}

TEST_F(Rendering, ClearEmptiesTheTerminal) {
    state().RxStr = "x";
    ex.ShowRx();
    ex.ClearTerminal();
    EXPECT_EQ(terminal.LineCount(), 0u);
}

}  // namespace
