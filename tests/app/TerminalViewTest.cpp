// The terminal widget read back as the user sees it: text, style per character, caret,
// selection, scrolling and wrap, under the offscreen platform.

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>
#include <stdexcept>
#include <string>
#include <vector>

#include "terminal/TerminalView.h"

using exchange::Rgb;

namespace {

// The three colours Looks can name by a letter. Regular black is also how a view writes before a
// case sets any attribute, which is why cases without Tx, Rx or Colour expect 'k'.
constexpr Rgb Black{0, 0, 0};
constexpr Rgb Red{255, 0, 0};
constexpr Rgb Green{0, 128, 0};

// One door operation; a script of them is a case.
struct Op {
    // The kind decides which of the other fields Run reads: text for Text and Line, colour for
    // Colour, position for Start. The makers below fill the struct by position, so reordering the
    // fields would break them.
    enum Kind { Bold, Regular, Colour, Start, StartAtEnd, Text, Line, ClearAll } kind;
    std::string text{};
    Rgb colour{};
    int position = 0;
};

Op Tx() {
    return {Op::Bold};
}
Op Rx() {
    return {Op::Regular};
}
Op Colour(Rgb c) {
    return {Op::Colour, {}, c};
}
Op Text(std::string t) {
    return {Op::Text, std::move(t)};
}
Op Line(std::string t) {
    return {Op::Line, std::move(t)};
}
// The end is its own operation, not a number, because a script is built before the view holds any
// text. Run looks up the length only when it gets to this step.
Op AtEnd() {
    return {Op::StartAtEnd};
}
Op At(int p) {
    return {Op::Start, {}, {}, p};
}
Op Cleared() {
    return {Op::ClearAll};
}

// Plays the script in order on one view. Attributes and the insertion point carry over from step
// to step, so a colour set once also styles the later texts and lines until it is set again.
void Run(TerminalView& view, const std::vector<Op>& ops) {
    for (const Op& op : ops) {
        switch (op.kind) {
            case Op::Bold:
                view.SetSelBold(true);
                break;
            case Op::Regular:
                view.SetSelBold(false);
                break;
            case Op::Colour:
                view.SetSelColour(op.colour);
                break;
            case Op::Start:
                view.SetSelStart(op.position);
                break;
            case Op::StartAtEnd:
                // TextLength is read here, after the earlier steps have taken effect, so the next
                // Text is appended whatever they inserted.
                view.SetSelStart(view.TextLength());
                break;
            case Op::Text:
                view.SetSelText(op.text);
                break;
            case Op::Line:
                view.AddLine(op.text);
                break;
            case Op::ClearAll:
                view.Clear();
                break;
        }
    }
}

// The style of each character as one letter: b bold red, g regular green, k regular black,
// '|' for a line break; anything else is spelled out.
QString Looks(const TerminalView& view) {
    QString looks;
    const QString text = view.plainText();
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\n')) {
            looks += QLatin1Char('|');
            continue;
        }
        const TextStyle style = view.styleAt(i);
        if (style == TextStyle{true, Red}) {
            looks += QLatin1Char('b');
        } else if (style == TextStyle{false, Green}) {
            looks += QLatin1Char('g');
        } else if (style == TextStyle{false, Black}) {
            looks += QLatin1Char('k');
        } else {
            // An unexpected mix is written out as bold, red, green, blue, so a failed comparison
            // shows what was found. Bold black comes out as "(1,0,0,0)".
            looks += QStringLiteral("(%1,%2,%3,%4)")
                         .arg(style.bold)
                         .arg(style.colour.r)
                         .arg(style.colour.g)
                         .arg(style.colour.b);
        }
    }
    return looks;
}

}  // namespace

// Needed so that addColumn and QFETCH can carry a whole script as table data. The macro has to
// stand outside any namespace and ahead of the first use of the type as a column.
Q_DECLARE_METATYPE(std::vector<Op>)

class TerminalViewTest : public QObject {
    Q_OBJECT
  private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data, runs that first to fill
    // the table, then calls the test once per row. Renaming one of a pair without the other cuts
    // the test off from its rows.
    void doorOperationsReadBackAsShown_data();
    void doorOperationsReadBackAsShown();
    void addLineBeyondCapacityFails();
    void addLineBeyondCharacterCapacityFails();
    void textBeyondCapacityIsDropped();
    void defaultCapacityIsAMillionLines();
    void typedKeys_data();
    void typedKeys();
    void refusedKeysAreNeitherInsertedNorExecuted();
    void keysTheCodePageCannotHoldAreSwallowed();
    void composedCharactersAreTypedLikeKeys();
    void deleteRemovesAfterTheCaret();
    void tabLeavesTheTerminal();
    void shiftArrowsSelectAndCtrlCCopies();
    void ctrlASelectsAll();
    void mouseDragSelects();
    void followsTheEndOnlyWhileAtTheEnd();
    void longLinesWrapAtTheWidth();
    void wrapFollowsResize();
    void scrollBarOnlyWhenNeeded();
    void refreshIsCoalescedUnlessRepaintAsks();
    void caretAtEndFollowsAddedLinesButASelectionStays();
    void repaintPaintsAtOnceAndOtherwiseWaitsForTheFrame();
    void aChangeWaitsForTheNextFrameUnlessTheViewWasQuiet();
    void paintsTextInItsColoursAndAVisibleCaret();
    void theScreenShowsWhatAFreshPaintingShows();
};

void TerminalViewTest::doorOperationsReadBackAsShown_data() {
    QTest::addColumn<std::vector<Op>>("ops");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("looks");

    QTest::newRow("hex tx line") << std::vector<Op>{Tx(), Colour(Red), Line("01 03 02 00 0A ")}
                                 << "01 03 02 00 0A "
                                 << "bbbbbbbbbbbbbbb";
    QTest::newRow("hex tx then rx")
        << std::vector<Op>{Tx(), Colour(Red), Line("01 "), Rx(), Colour(Green), Line("06 00 01 ")}
        << "01 \n06 00 01 "
        << "bbb|ggggggggg";
    // An empty AddLine still counts as a line. The two breaks in the expected text enclose it, and
    // the looks show it as two bars in a row.
    QTest::newRow("empty block adds an empty line")
        << std::vector<Op>{Rx(), Colour(Green), Line("01 "), Line(""), Line("02 ")} << "01 \n\n02 "
        << "ggg||ggg";
    QTest::newRow("empty first block is line 1")
        << std::vector<Op>{Line(""), Line("02 ")} << "\n02 "
        << "|kkk";
    QTest::newRow("text runs on without a break")
        << std::vector<Op>{Tx(), Colour(Red),   AtEnd(), Text("AB"),
                           Rx(), Colour(Green), AtEnd(), Text("cd")}
        << "ABcd"
        << "bbgg";
    // CR LF counts as one break, and a break at the end leaves an empty last line. "OK" is
    // therefore written on that line and not after a further break.
    QTest::newRow("text CR LF is one break")
        << std::vector<Op>{Tx(), Colour(Red),   AtEnd(), Text("AT\r\n"),
                           Rx(), Colour(Green), AtEnd(), Text("OK\r\n")}
        << "AT\nOK\n"
        << "bb|gg|";
    // Only CR followed by LF pairs up. In "c\n\rd" the order is reversed, so it makes two breaks
    // with an empty line between them.
    QTest::newRow("lone CR and lone LF break")
        << std::vector<Op>{AtEnd(), Text("a\rb\nc\n\rd")} << "a\nb\nc\n\nd"
        << "k|k|k||k";
    // Pairing works within one SetSelText call only. A CR that ends one block is already a break
    // when the next block begins with LF, so the result has two.
    QTest::newRow("CR LF split over two blocks is two breaks")
        << std::vector<Op>{AtEnd(), Text("a\r"), AtEnd(), Text("\nb")} << "a\n\nb"
        << "k||k";
    // AddLine begins a new line even when the last one was left open by SetSelText, whereas
    // SetSelText at the end, as in the next row, goes on along the last line.
    QTest::newRow("hex line after text starts a new line")
        << std::vector<Op>{AtEnd(), Text("AT"), Tx(), Colour(Red), Line("41 ")} << "AT\n41 "
        << "kk|bbb";
    QTest::newRow("text after hex runs on the last line")
        << std::vector<Op>{Line("41 "), Rx(), Colour(Green), AtEnd(), Text("ok")} << "41 ok"
        << "kkkgg";
    QTest::newRow("text inserted in the middle")
        << std::vector<Op>{AtEnd(), Text("abcd"), At(2), Tx(), Colour(Red), Text("XY")} << "abXYcd"
        << "kkbbkk";
    // The insertion splits "abcd" at position 2. The break comes between "1" and "2", so "2" and
    // the old tail "cd" make up the second line. Only the two inserted letters are green; the text
    // around them keeps its style.
    QTest::newRow("text with a break inserted in the middle")
        << std::vector<Op>{Line("abcd"), Line("ef"), At(2), Rx(), Colour(Green), Text("1\r\n2")}
        << "ab1\n2cd\nef"
        << "kkg|gkk|kk";
    // Position 99 in a text of two characters acts as position 2, so "c" is appended.
    QTest::newRow("selection start beyond the end clamps")
        << std::vector<Op>{AtEnd(), Text("ab"), At(99), Text("c")} << "abc"
        << "kkk";
    QTest::newRow("clear empties and the next line is line 1")
        << std::vector<Op>{Line("01 "), Line("02 "), Cleared(), Tx(), Colour(Red), Line("03 ")}
        << "03 "
        << "bbb";
    // Clear removes the text but not the current bold and colour, so the "x" typed afterwards is
    // still regular green.
    QTest::newRow("attributes outlive clear")
        << std::vector<Op>{Rx(), Colour(Green), Cleared(), AtEnd(), Text("x")} << "x"
        << "g";
    QTest::newRow("bold and colour are independent")
        << std::vector<Op>{Tx(), AtEnd(), Text("a"), Colour(Green), AtEnd(), Text("b")} << "ab"
        << "(1,0,0,0)(1,0,128,0)";
}

void TerminalViewTest::doorOperationsReadBackAsShown() {
    QFETCH(std::vector<Op>, ops);
    QFETCH(QString, text);
    QFETCH(QString, looks);
    TerminalView view;
    Run(view, ops);
    QCOMPARE(view.plainText(), text);
    QCOMPARE(Looks(view), looks);
    // A break counts as one character in TextLength, even when it was given as CR LF, so positions
    // index straight into plainText.
    QCOMPARE(view.TextLength(), text.size());
}

void TerminalViewTest::addLineBeyondCapacityFails() {
    TerminalView view(3);
    view.AddLine("01 ");
    view.AddLine("02 ");
    view.AddLine("03 ");
    QCOMPARE(view.lineCount(), 3);
    // A refused AddLine must leave the text as it was, with no stray break or partial line, and
    // must throw this exact message. Clear then has to make room again for new lines.
    try {
        view.AddLine("04 ");
        QFAIL("no failure past the capacity");
    } catch (const std::runtime_error& error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("RichEdit line insertion error"));
    }
    QCOMPARE(view.plainText(), QStringLiteral("01 \n02 \n03 "));
    view.Clear();
    view.AddLine("05 ");
    QCOMPARE(view.plainText(), QStringLiteral("05 "));
}

void TerminalViewTest::addLineBeyondCharacterCapacityFails() {
    // The second limit counts characters, breaks included. With 10 allowed, "01 02 " uses 6;
    // adding "03 04 " would need 6 + 1 + 6 = 13 and throws, while "03 " needs 6 + 1 + 3 = 10 and
    // just fits.
    TerminalView view(TerminalView::Capacity, 10);
    view.AddLine("01 02 ");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, view.AddLine("03 04 "));
    QCOMPARE(view.plainText(), QStringLiteral("01 02 "));
    view.AddLine("03 ");  // exactly full
    QCOMPARE(view.TextLength(), 10);
    view.SetSelStart(view.TextLength());
    view.SetSelText("x");  // dropped, as in a full terminal of lines
    QCOMPARE(view.plainText(), QStringLiteral("01 02 \n03 "));
    view.Clear();
    view.AddLine("05 06 07 ");
    QCOMPARE(view.plainText(), QStringLiteral("05 06 07 "));
}

void TerminalViewTest::textBeyondCapacityIsDropped() {
    TerminalView view(2);
    // One letter and a break already make two lines, the second one empty, so the view is at its
    // limit of two. Text that adds no break can still extend that last line.
    view.SetSelText("a\r\n");
    view.SetSelStart(view.TextLength());
    view.SetSelText("b\r\nc");  // would make a third line: dropped whole
    QCOMPARE(view.plainText(), QStringLiteral("a\n"));
    view.SetSelStart(view.TextLength());
    view.SetSelText("bc");  // no new line: fits
    QCOMPARE(view.plainText(), QStringLiteral("a\nbc"));
}

void TerminalViewTest::defaultCapacityIsAMillionLines() {
    QVERIFY(TerminalView::Capacity >= 1'000'000);
    TerminalView view;
    // The default character limit has to hold this as well: n lines of three characters with n - 1
    // breaks come to 4n - 1 characters, at least 3,999,999. The extra line after the loop must
    // then throw.
    for (int i = 0; i < TerminalView::Capacity; ++i) {
        view.AddLine("00 ");
    }
    QCOMPARE(view.lineCount(), TerminalView::Capacity);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, view.AddLine("00 "));
}

// Typing: keys, whether the key handler lets them through, and the text they leave.
void TerminalViewTest::typedKeys_data() {
    QTest::addColumn<QString>("before");  // text with '^' marking the caret
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("keyText");
    QTest::addColumn<bool>("allow");
    QTest::addColumn<int>("sentByte");   // -1: none
    QTest::addColumn<QString>("after");  // '^' marks the caret

    QTest::newRow("letter echoed at the end")
        << "ab^" << int(Qt::Key_C) << "c" << true << int('c') << "abc^";
    QTest::newRow("letter echoed in the middle")
        << "a^b" << int(Qt::Key_X) << "x" << true << int('x') << "ax^b";
    // A refusal affects only the echo. The handler still receives the byte, which is why the rows
    // with false expect the same sentByte as the allowed ones.
    QTest::newRow("letter not echoed")
        << "ab^" << int(Qt::Key_C) << "c" << false << int('c') << "ab^";
    QTest::newRow("enter breaks the line")
        << "ab^cd" << int(Qt::Key_Return) << "\r" << true << 13 << "ab\n^cd";
    QTest::newRow("enter refused") << "ab^" << int(Qt::Key_Return) << "\r" << false << 13 << "ab^";
    QTest::newRow("backspace deletes before")
        << "abc^" << int(Qt::Key_Backspace) << "\b" << true << 8 << "ab^";
    QTest::newRow("backspace joins lines")
        << "ab\n^cd" << int(Qt::Key_Backspace) << "\b" << true << 8 << "ab^cd";
    QTest::newRow("backspace refused")
        << "abc^" << int(Qt::Key_Backspace) << "\b" << false << 8 << "abc^";
    // Backspace reaches the handler even when there is nothing before the caret to delete.
    QTest::newRow("backspace at start")
        << "^ab" << int(Qt::Key_Backspace) << "\b" << true << 8 << "^ab";
    // The euro sign is U+20AC in the key text but one byte, 0x80, for the handler, as in
    // Windows-1252. The view must show the character again and not the raw byte.
    QTest::newRow("code page letter") << "^" << int(Qt::Key_E) << QString(QChar(0x20AC)) << true
                                      << 0x80 << QString(QChar(0x20AC)) + "^";
    QTest::newRow("escape sent, not shown")
        << "a^" << int(Qt::Key_Escape) << "\x1b" << true << 27 << "a^";
}

namespace {

// Puts text with a '^' caret marker into a view.
void Prepare(TerminalView& view, QString text) {
    const int caret = text.indexOf(QLatin1Char('^'));
    text.remove(caret, 1);
    view.SetSelText(text.toLatin1().toStdString());
    view.SetSelStart(caret);
}

// The reverse of Prepare: putting the marker back at the caret lets one string comparison check
// text and caret together.
QString WithCaret(const TerminalView& view) {
    QString text = view.plainText();
    text.insert(view.caretPosition(), QLatin1Char('^'));
    return text;
}

}  // namespace

void TerminalViewTest::typedKeys() {
    QFETCH(QString, before);
    QFETCH(int, key);
    QFETCH(QString, keyText);
    QFETCH(bool, allow);
    QFETCH(int, sentByte);
    QFETCH(QString, after);
    TerminalView view;
    Prepare(view, before);
    std::vector<int> sent;
    // The handler changes bold and colour while the key is still being processed. An allowed
    // character must be inserted with the style set here, so the view has to call the handler
    // before it inserts.
    view.onKeyPress = [&](std::uint8_t byte) {
        sent.push_back(byte);
        view.SetSelBold(true);
        view.SetSelColour(Red);
        return allow;
    };
    // The event is built by hand so that its text is exactly the row's, including the euro sign.
    // sendEvent delivers it at once, so the results can be read right after.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, keyText);
    QApplication::sendEvent(&view, &press);
    QCOMPARE(sent, std::vector<int>{sentByte});
    QCOMPARE(WithCaret(view), after);
    // Only allowed, printable keys leave a new character just before the caret. Enter, Backspace
    // and Escape are below 32 and add none whose style could be checked.
    if (allow && keyText.size() == 1 && keyText[0].unicode() >= 32) {
        QCOMPARE(view.styleAt(view.caretPosition() - 1), (TextStyle{true, Red}));
    }
}

void TerminalViewTest::refusedKeysAreNeitherInsertedNorExecuted() {
    TerminalView view;
    Prepare(view, "ab\ncd^");
    view.onKeyPress = [](std::uint8_t) { return false; };
    for (const auto& [key, text] : std::vector<std::pair<int, QString>>{
             {Qt::Key_Q, "q"}, {Qt::Key_Return, "\r"}, {Qt::Key_Backspace, "\b"}}) {
        QTest::keyClick(&view, static_cast<Qt::Key>(key));
        Q_UNUSED(text);
    }
    QCOMPARE(WithCaret(view), QStringLiteral("ab\ncd^"));
}

void TerminalViewTest::keysTheCodePageCannotHoldAreSwallowed() {
    TerminalView view;
    int calls = 0;
    view.onKeyPress = [&](std::uint8_t) {
        ++calls;
        return true;
    };
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(0x0416)));
    QApplication::sendEvent(&view, &press);
    QCOMPARE(calls, 0);
    QCOMPARE(view.plainText(), QString());
    // An event left unaccepted would travel on to the parent widget. The key must be consumed here
    // although it is neither sent nor shown.
    QVERIFY(press.isAccepted());
}

void TerminalViewTest::composedCharactersAreTypedLikeKeys() {
    TerminalView view;
    std::vector<int> sent;
    view.onKeyPress = [&](std::uint8_t byte) {
        sent.push_back(byte);
        return byte != 0xE8;  // one of them refused
    };
    // Input methods ask this before composing for a widget, so it has to be true for accented
    // letters to arrive.
    QVERIFY(view.inputMethodQuery(Qt::ImEnabled).toBool());
    QInputMethodEvent composed;
    // Each character of the commit string is handled as a key of its own. The first two are sent
    // and shown, the third has no byte in the code page and is skipped without a call, and the
    // last is sent but refused, so it stays out of the text.
    composed.setCommitString(QStringLiteral("\u00E9\u20AC\u0416\u00E8"));
    QApplication::sendEvent(&view, &composed);
    QCOMPARE(sent, (std::vector<int>{0xE9, 0x80, 0xE8}));  // the Cyrillic letter never goes out
    QCOMPARE(view.plainText(), QStringLiteral("\u00E9\u20AC"));
}

void TerminalViewTest::deleteRemovesAfterTheCaret() {
    TerminalView view;
    int calls = 0;
    view.onKeyPress = [&](std::uint8_t) {
        ++calls;
        return true;
    };
    Prepare(view, "a^b\ncd");
    QTest::keyClick(&view, Qt::Key_Delete);
    QCOMPARE(WithCaret(view), QStringLiteral("a^\ncd"));
    QTest::keyClick(&view, Qt::Key_Delete);  // the break: joins the lines
    QCOMPARE(WithCaret(view), QStringLiteral("a^cd"));
    // Moves the caret behind the last character, where Delete has nothing to remove and must leave
    // the text alone.
    view.SetSelStart(view.TextLength());
    QTest::keyClick(&view, Qt::Key_Delete);  // nothing after the end
    QCOMPARE(WithCaret(view), QStringLiteral("acd^"));
    QCOMPARE(calls, 0);  // no character: nothing goes to the port
}

void TerminalViewTest::tabLeavesTheTerminal() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new TerminalView;
    auto* next = new QLineEdit;
    // The layout makes the window the parent of both widgets, so they are destroyed with it and
    // need no delete.
    layout->addWidget(view);
    layout->addWidget(next);
    int calls = 0;
    view->onKeyPress = [&](std::uint8_t) {
        ++calls;
        return true;
    };
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    view->SetFocus();
    QTRY_VERIFY(view->hasFocus());
    // Tab has to move the focus on as in any form, without reaching the handler or leaving a
    // character. The focus is awaited, not read at once, because it depends on window activation.
    QTest::keyClick(view, Qt::Key_Tab);
    QTRY_VERIFY(next->hasFocus());
    QCOMPARE(view->plainText(), QString());
    QCOMPARE(calls, 0);
}

void TerminalViewTest::shiftArrowsSelectAndCtrlCCopies() {
    TerminalView view;
    Prepare(view, "ab^cd\nef");
    // Four steps from position 2 take "c", "d", the break and "e": a line break is one step for
    // the caret and one "\n" in the selected text.
    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(view.selectedText(), QStringLiteral("cd\ne"));
    std::vector<int> sent;
    view.onKeyPress = [&](std::uint8_t byte) {
        sent.push_back(byte);
        return false;  // echo off: copying still works
    };
    QGuiApplication::clipboard()->clear();
    // Ctrl+C does two things: it copies the selection and hands byte 3 to the handler. The refusal
    // returned there must not stop the copy, and the selected text must not be replaced.
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("cd\ne"));
    QCOMPARE(sent, std::vector<int>{3});
    QCOMPARE(view.plainText(), QStringLiteral("abcd\nef"));
    QTest::keyClick(&view, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(view.selectedText(), QStringLiteral("cd\n"));
    // Without Shift, Left ends the selection at its start, position 2, and does not move one
    // further from where the caret stood.
    QTest::keyClick(&view, Qt::Key_Left);  // collapses to the start
    QCOMPARE(view.caretPosition(), 2);
    QCOMPARE(view.selectedText(), QString());
}

void TerminalViewTest::ctrlASelectsAll() {
    TerminalView view;
    view.AddLine("01 02 ");
    view.AddLine("03 ");
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(view.selectedText(), QStringLiteral("01 02 \n03 "));
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("01 02 \n03 "));
}

void TerminalViewTest::mouseDragSelects() {
    TerminalView view;
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.AddLine("alpha beta");
    view.AddLine("gamma delta");
    view.Repaint();
    QWidget* surface = view.viewport();
    // pointOf gives a point inside the character's cell, and a press in the left half puts the
    // caret before that character. Position 6 is the "b" of "beta"; the second line starts at 10
    // characters plus one break, 11, so 16 is the position after "gamma".
    const QPoint from = view.pointOf(6) - QPoint(2, 0);     // left half of 'b'
    const QPoint to = view.pointOf(11 + 5) - QPoint(2, 0);  // left half of ' ' after gamma
    QTest::mousePress(surface, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(surface, to);
    QTest::mouseRelease(surface, Qt::LeftButton, Qt::NoModifier, to);
    QCOMPARE(view.selectedText(), QStringLiteral("beta\ngamma"));
    // A Shift click keeps the anchor of the drag, position 6, and moves only the other end. Going
    // back to position 2 selects 2 to 6, "pha ". The double click at 13, inside "gamma", then
    // selects the whole word.
    QTest::mouseClick(surface, Qt::LeftButton, Qt::ShiftModifier, view.pointOf(2) - QPoint(2, 0));
    QCOMPARE(view.selectedText(), QStringLiteral("pha "));
    QTest::mouseDClick(surface, Qt::LeftButton, Qt::NoModifier, view.pointOf(13));
    QCOMPARE(view.selectedText(), QStringLiteral("gamma"));
}

void TerminalViewTest::followsTheEndOnlyWhileAtTheEnd() {
    TerminalView view;
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 100; ++i) {
        view.AddLine(std::to_string(i));
    }
    view.Repaint();
    QVERIFY(view.isAtEnd());
    QVERIFY(view.firstVisibleRow() > 0);
    view.AddLine("100");
    QTRY_VERIFY(!view.refreshPending());
    QVERIFY(view.isAtEnd());
    QCOMPARE(view.rowOf(view.TextLength()), view.rowCount() - 1);

    // The bar counts in rows, so 10 is also the first visible row. Once the user has left the end,
    // new lines must not move the view; going back to the maximum makes it follow again.
    view.verticalScrollBar()->setValue(10);  // the user scrolls up
    for (int i = 0; i < 50; ++i) {
        view.AddLine("more");
    }
    view.Repaint();
    QCOMPARE(view.firstVisibleRow(), 10);
    QVERIFY(!view.isAtEnd());

    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());  // and back down
    view.AddLine("last");
    view.Repaint();
    QVERIFY(view.isAtEnd());
}

void TerminalViewTest::longLinesWrapAtTheWidth() {
    TerminalView view;
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const int columns = view.columns();
    QVERIFY(columns > 10);
    // Hex bytes wrap between bytes, never inside one.
    std::string hex;
    for (int i = 0; i < columns; ++i) {
        hex += "AB ";
    }
    view.AddLine(hex);
    view.Repaint();
    // A byte takes three columns with its blank, but the last blank may hang over the edge, so n
    // bytes need 3n - 1 columns. With 41 columns that is 42 / 3 = 14 bytes a row, and 41 bytes
    // fill (41 + 13) / 14 = 3 rows.
    const int perRow = (columns + 1) / 3;  // a blank just past the edge hangs on the row
    QCOMPARE(view.rowCount(), (columns + perRow - 1) / perRow);
    QCOMPARE(view.rowOf(perRow * 3 - 1), 0);
    QCOMPARE(view.rowOf(perRow * 3), 1);
    QCOMPARE(view.rowOf(perRow * 3 + 1), 1);
    // A word wider than the row breaks at the edge.
    view.Clear();
    // Two full rows and one character over give three rows. The row figures are read without a
    // Repaint in between, so they have to be current before the screen is refreshed.
    view.AddLine(std::string(columns * 2 + 1, 'x'));
    QCOMPARE(view.rowCount(), 3);
    QCOMPARE(view.rowOf(columns - 1), 0);
    QCOMPARE(view.rowOf(columns), 1);
    QCOMPARE(view.rowOf(columns * 2), 2);
    // No horizontal scrolling with wrap on.
    QCOMPARE(view.horizontalScrollBar()->maximum(), 0);
}

void TerminalViewTest::wrapFollowsResize() {
    TerminalView view;
    view.resize(600, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.AddLine(std::string(60, 'y'));
    view.Repaint();
    QCOMPARE(view.rowCount(), 1);
    view.resize(300, 200);
    QTRY_VERIFY(view.columns() < 60);
    // The 60 characters divided by the new width, rounded up: with 40 columns, (60 + 39) / 40 = 2
    // rows.
    QCOMPARE(view.rowCount(), (60 + view.columns() - 1) / view.columns());
}

void TerminalViewTest::scrollBarOnlyWhenNeeded() {
    TerminalView view;
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.AddLine("one");
    view.Repaint();
    QVERIFY(!view.verticalScrollBar()->isVisible());
    QVERIFY(!view.horizontalScrollBar()->isVisible());
    for (int i = 0; i < 50; ++i) {
        view.AddLine("more");
    }
    view.Repaint();
    QTRY_VERIFY(view.verticalScrollBar()->isVisible());
    QVERIFY(!view.horizontalScrollBar()->isVisible());
    view.Clear();
    view.Repaint();
    QTRY_VERIFY(!view.verticalScrollBar()->isVisible());
}

void TerminalViewTest::refreshIsCoalescedUnlessRepaintAsks() {
    TerminalView view;
    view.resize(400, 100);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setRefreshInterval(60'000);  // never on its own within the test
    for (int i = 0; i < 30; ++i) {
        view.AddLine("line");
    }
    QVERIFY(view.refreshPending());
    // The new lines are stored, but the bar's range is only worked out with the refresh. Repaint
    // does that at once and clears the pending state.
    QCOMPARE(view.verticalScrollBar()->maximum(), 0);  // not laid out on screen yet
    view.Repaint();
    QVERIFY(!view.refreshPending());
    QVERIFY(view.verticalScrollBar()->maximum() > 0);
    QVERIFY(view.isAtEnd());

    view.setRefreshInterval(0);  // next turn of the event loop
    view.AddLine("again");
    QVERIFY(view.refreshPending());
    QTRY_VERIFY(!view.refreshPending());
    QVERIFY(view.isAtEnd());
}

void TerminalViewTest::caretAtEndFollowsAddedLinesButASelectionStays() {
    TerminalView view;
    view.AddLine("01 ");
    QCOMPARE(view.caretPosition(), view.TextLength());
    view.AddLine("02 ");
    QCOMPARE(view.caretPosition(), view.TextLength());
    // With a selection the caret no longer simply follows the end. Adding a line must leave the
    // selected characters untouched.
    view.setSelection(0, 2);
    view.AddLine("03 ");
    QCOMPARE(view.selectedText(), QStringLiteral("01"));
}

namespace {

// Adds one for each paint event that reaches the watched widget. Returning false lets the event go
// on, so the widget still paints.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

// Pixels of a hue, anti-aliased edges included: red or green well above the other two.
int CountPixels(const QImage& image, QRect area, QColor hue) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const bool red = pixel.red() > pixel.green() + 60 && pixel.red() > pixel.blue() + 60;
            const bool green =
                pixel.green() > pixel.red() + 40 && pixel.green() > pixel.blue() + 40;
            count += hue.red() > 0 ? red : green;
        }
    }
    return count;
}

}  // namespace

void TerminalViewTest::repaintPaintsAtOnceAndOtherwiseWaitsForTheFrame() {
    TerminalView view;
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Gets the paints caused by showing the window out of the way, so that the counter starts from
    // a settled view.
    view.Repaint();
    QCoreApplication::processEvents();
    PaintCounter counter;
    view.viewport()->installEventFilter(&counter);
    view.setRefreshInterval(60'000);
    for (int i = 0; i < 10; ++i) {
        view.AddLine("01 02 ");
    }
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 0);  // coalesced: nothing painted before the frame is due
    view.Repaint();
    QCOMPARE(counter.paints, 1);  // painted inside the call, once
    view.setRefreshInterval(0);
    view.AddLine("03 ");
    QTRY_COMPARE(counter.paints, 2);  // and on its own at the next frame
}

// The view paints at the pace of its pacer: a change soon after a frame waits for the next one,
// a change after a quiet spell is shown on the next turn of the event loop.
void TerminalViewTest::aChangeWaitsForTheNextFrameUnlessTheViewWasQuiet() {
    TerminalView view;
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setRefreshInterval(60'000);
    view.Repaint();
    view.AddLine("soon after the frame");
    QVERIFY(view.refreshPending());
    // A frame was just painted and the interval is 60 seconds, so nearly all of it should be left.
    // Asking for only half allows for a slow machine.
    QVERIFY(view.refreshDueIn() > 30'000);

    view.Repaint();
    view.setRefreshInterval(10);
    // Waits longer than the 10 ms interval, so the next change is due at once. It is still pending
    // right after AddLine because the event loop has not run yet.
    QTest::qWait(20);
    view.AddLine("after a quiet spell");
    QVERIFY(view.refreshPending());
    QCOMPARE(view.refreshDueIn(), 0);
    QTRY_VERIFY(!view.refreshPending());
    QVERIFY(view.isAtEnd());
}

void TerminalViewTest::paintsTextInItsColoursAndAVisibleCaret() {
    TerminalView view;
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.activateWindow();
    view.SetFocus();
    QTRY_VERIFY(view.hasFocus());
    view.Repaint();
    // pointOf lies halfway down its row, so twice its y on the first row is the row height. The
    // caret shows a few pixels left of that point, at the cell's left edge, and the right side
    // stays white.
    const int rowHeight = 2 * view.pointOf(0).y();
    const QPoint caret = view.pointOf(0);
    QImage image = view.viewport()->grab().toImage();
    QCOMPARE(image.pixelColor(caret.x() - 3, caret.y()), QColor(Qt::black));  // the caret
    QCOMPARE(image.pixelColor(caret.x() + 3, caret.y()), QColor(Qt::white));

    view.SetSelBold(true);
    view.SetSelColour(Red);
    view.AddLine("WWWW");
    view.SetSelBold(false);
    view.SetSelColour(Green);
    view.AddLine("MMMM");
    view.Repaint();
    image = view.viewport()->grab().toImage();
    const QRect firstRow(0, 0, 60, rowHeight);
    const QRect secondRow(0, rowHeight, 60, rowHeight);
    QVERIFY(CountPixels(image, firstRow, QColor(255, 0, 0)) > 20);
    QCOMPARE(CountPixels(image, firstRow, QColor(0, 128, 0)), 0);
    QVERIFY(CountPixels(image, secondRow, QColor(0, 128, 0)) > 20);
    QCOMPARE(CountPixels(image, secondRow, QColor(255, 0, 0)), 0);
    // The caret followed the end: after the last line, not on the first row any more.
    QVERIFY(image.pixelColor(caret.x() - 3, caret.y()) != QColor(Qt::black));
    const QPoint end = view.pointOf(view.TextLength());
    QCOMPARE(image.pixelColor(end.x() - 3, end.y()), QColor(Qt::black));
}

// Scrolling moves the pixels already on the screen and paints only what changed: after each
// step the screen must hold exactly what painting the whole widget afresh gives.
void TerminalViewTest::theScreenShowsWhatAFreshPaintingShows() {
    TerminalView view;
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const auto screenMatches = [&] {
        const QImage onScreen = view.screen()->grabWindow(view.winId()).toImage();
        // Images of different formats do not compare equal, so the fresh painting is converted to
        // the screen's format before the comparison.
        const QImage fresh = view.grab().toImage().convertToFormat(onScreen.format());
        return onScreen == fresh;
    };
    int number = 0;
    for (int step = 0; step < 8; ++step) {
        // The batches grow from 3 lines to 17, so the distance scrolled differs from step to step.
        // The colours alternate by line, which makes rows left in the wrong place visible.
        for (int i = 0; i < 3 + step * 2; ++i) {
            view.SetSelColour(number % 2 ? Green : Red);
            view.AddLine("line " + std::to_string(number++));
        }
        view.SetSelStart(view.TextLength());
        // Odd steps extend the last line in place and even ones add a break, so both a changed row
        // and a new empty row are compared.
        view.SetSelText(step % 2 ? "run on" : "\r\n");
        view.Repaint();
        QVERIFY2(screenMatches(), qPrintable(QStringLiteral("after step %1").arg(step)));
    }
    view.setRefreshInterval(0);  // the coalesced way too
    view.AddLine("coalesced");
    QTRY_VERIFY(!view.refreshPending());
    QCoreApplication::processEvents();
    QVERIFY(screenMatches());
}

// Supplies main with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TerminalViewTest)
#include "TerminalViewTest.moc"
