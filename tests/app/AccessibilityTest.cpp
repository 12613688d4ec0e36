// What a screen reader gets from the windows: a name for every control, the labels of the boxes,
// the status panels' texts as they change, and the terminal's text, lines, words and looks.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QScrollBar>
#include <QTest>

#include "WindowFixture.h"
#include "support/Pty.h"

using apptest::Windows;

namespace {

// Qt owns and caches the interface it returns, so callers use the pointer without deleting it.
QAccessibleInterface* Of(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

QString Name(QAccessibleInterface* node) {
    return node->text(QAccessible::Name);
}

// Collects the nodes that a screen reader would read out but that have no name. Plain
// containers (the client areas, a combo box's drop-down list) are read through their children.
void CollectUnnamed(QAccessibleInterface* node, const QString& path, QStringList& unnamed) {
    // The node is checked first and its children afterwards, even when it has no name itself, so a
    // single walk gathers every gap below the starting node.
    const QAccessible::Role role = node->role();
    // A list is let off only as the child of a combo box; a list standing anywhere else still
    // needs a name. The parent is tested for null first because a top node may have none.
    const bool container =
        role == QAccessible::Client || (role == QAccessible::List && node->parent() &&
                                        node->parent()->role() == QAccessible::ComboBox);
    // The path grows by one step per level, so a failure shows where the nameless node sits. Nodes
    // that are not backed by a QObject have no class name and appear as "item".
    const QString here =
        path + QStringLiteral("/") +
        (node->object() ? QString::fromLatin1(node->object()->metaObject()->className())
                        : QStringLiteral("item")) +
        QStringLiteral("(role %1)").arg(static_cast<int>(role));
    // A name made of blanks alone counts as missing, since nothing would be read out for it.
    if (!container && Name(node).trimmed().isEmpty()) {
        unnamed << here;
    }
    for (int i = 0; i < node->childCount(); ++i) {
        CollectUnnamed(node->child(i), here, unnamed);
    }
}

// Searches depth first, the node itself before its children, and returns the first match. The
// result is null when the role is nowhere in the tree, so callers check it before use.
QAccessibleInterface* FindRole(QAccessibleInterface* node, QAccessible::Role role) {
    if (node->role() == role) {
        return node;
    }
    for (int i = 0; i < node->childCount(); ++i) {
        if (QAccessibleInterface* found = FindRole(node->child(i), role)) {
            return found;
        }
    }
    return nullptr;
}

// Only the first label related to the node is used. Without a label the result is an empty string,
// which is how the table of expected readings writes "no label".
QString LabelOf(QAccessibleInterface* node) {
    const auto labels = node->relations(QAccessible::Label);
    return labels.isEmpty() ? QString() : Name(labels.first().first);
}

}  // namespace

// Each test that needs windows builds its own set, so values, texts and selections never carry
// over from one test to the next. The checks run in both directions: a change made on the widget
// is read through the accessible interface, and a change made through the interface is read back
// from the widget.
class AccessibilityTest : public QObject {
    Q_OBJECT
  private slots:
    void everyControlHasAName();
    void controlsAreReadByCaptionOrLabel();
    void statusPanelsAreReadWithTheCounts();
    void delayBoxValueIsReadSetAndStepped();
    void terminalIsAnEditableText();
    // Qt Test pairs this slot with the next one by its _data suffix and runs the test once for
    // each row it adds.
    void terminalTextByBoundary_data();
    void terminalTextByBoundary();
    void terminalLooksCaretAndSelection();
    void terminalOffsetsMatchTheScreen();
    void terminalAnswersInAMillionCharacters();
};

void AccessibilityTest::everyControlHasAName() {
    Windows windows;
    // These two are shown before the walk so that they are checked in their visible state.
    windows.main->lblComPort->show();
    windows.main->imgMorvik->show();
    for (QWidget* window :
         {static_cast<QWidget*>(windows.main.get()), static_cast<QWidget*>(windows.params.get())}) {
        // The list is fresh for each window, and all its nameless nodes are reported together, one
        // to a line, instead of stopping at the first.
        QStringList unnamed;
        CollectUnnamed(Of(window), QString(), unnamed);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral("\n"))));
    }
}

void AccessibilityTest::controlsAreReadByCaptionOrLabel() {
    Windows windows;
    TNewMainFRM& w = *windows.main;
    TParamsFRM& p = *windows.params;
    struct Reading {
        QWidget* control;
        QAccessible::Role role;
        const char* name;
        const char* label;  // the label it is read with, if it has one
    };
    // Names are compared character for character, trailing blanks included, so a changed caption
    // needs its row changed too. The two "Hex" and two "ASCII" buttons have the same name and
    // role; only the label "Term Display" tells the terminal's pair from the other.
    const Reading readings[] = {
        {w.btnGo, QAccessible::Button, "Send", ""},
        {w.btnStop, QAccessible::Button, "Stop", ""},
        {w.btnComms, QAccessible::Button, "Com Params", ""},
        {w.btnClearTerm, QAccessible::Button, "Clear Term", ""},
        {w.btnCRC, QAccessible::Button, "Append CRC", ""},
        {w.radEditHex, QAccessible::RadioButton, "Hex", ""},
        {w.radEditASCII, QAccessible::RadioButton, "ASCII", ""},
        {w.EditBytes, QAccessible::EditableText, "String to send", "String to send"},
        {w.SpinDelay, QAccessible::SpinBox, "Delay (mS)", "Delay (mS)"},
        {w.ckCont, QAccessible::CheckBox, "Send byte string continuously with delay  ", ""},
        {w.ckRefresh, QAccessible::CheckBox, "Refresh Term with every new characer", ""},
        {w.ckClearTerm, QAccessible::CheckBox, "Clear Term before send", ""},
        {w.ckEcho, QAccessible::CheckBox, "Term Echo", ""},
        {w.GroupBox1, QAccessible::Grouping, "Term Display", ""},
        {w.radTermHex, QAccessible::RadioButton, "Hex", "Term Display"},
        {w.radTermASCII, QAccessible::RadioButton, "ASCII", "Term Display"},
        {w.imgMorvik, QAccessible::Graphic, "Open port", ""},
        {w.StatusBar, QAccessible::StatusBar, "Status bar", ""},
        {w.Terminal, QAccessible::EditableText, "Terminal", ""},
        // On Linux a combo box is read by its choice and the label related to it.
        {p.DropComPort, QAccessible::ComboBox, "COM1", "Comm Port"},
        {p.DropBaudRate, QAccessible::ComboBox, "9600", "Baud Rate"},
        {p.DropParity, QAccessible::ComboBox, "NONE", "Parity"},
        {p.DropStopBits, QAccessible::ComboBox, "2", "Stop Bits"},
        {p.DropDataBits, QAccessible::ComboBox, "8", "Data Bits"},
        {p.btnOk, QAccessible::Button, "OK", ""},
        {p.btnCancel, QAccessible::Button, "Cancel", ""},
    };
    for (const Reading& reading : readings) {
        QAccessibleInterface* node = Of(reading.control);
        QVERIFY(node != nullptr);
        // Name, role and label are joined into one string so that a mismatch shows all three at
        // once and tells which control failed.
        const QString heard = QStringLiteral("%1 role %2, label '%3'")
                                  .arg(Name(node))
                                  .arg(static_cast<int>(node->role()))
                                  .arg(LabelOf(node));
        const QString wanted = QStringLiteral("%1 role %2, label '%3'")
                                   .arg(QString::fromLatin1(reading.name))
                                   .arg(static_cast<int>(reading.role))
                                   .arg(QString::fromLatin1(reading.label));
        QCOMPARE(heard, wanted);
    }
}

void AccessibilityTest::delayBoxValueIsReadSetAndStepped() {
    Windows windows;
    SpinEdit& box = *windows.main->SpinDelay;
    QAccessibleInterface* node = Of(&box);
    QAccessibleValueInterface* value = node->valueInterface();
    QAccessibleActionInterface* actions = node->actionInterface();
    // An accessible node returns null for an interface it does not support, so all three are
    // checked before the steps below go through them.
    QVERIFY(value != nullptr && actions != nullptr && node->textInterface() != nullptr);
    QCOMPARE(value->currentValue().toInt(), 300);
    QCOMPARE(node->text(QAccessible::Value), QStringLiteral("300"));
    QCOMPARE(value->minimumValue().toInt(), 50);
    QCOMPARE(value->maximumValue().toInt(), 30000);
    QCOMPARE(value->minimumStepSize().toInt(), 10);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::decreaseAction()));

    // One action moves the value by the step read above: 300 becomes 310, then two decreases take
    // it through 300 to 290, below where it began.
    actions->doAction(QAccessibleActionInterface::increaseAction());
    QCOMPARE(box.Value(), 310);
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    QCOMPARE(box.Value(), 290);
    value->setCurrentValue(20);  // brought into the range, as the buttons would
    QCOMPARE(box.Value(), 50);
    value->setCurrentValue(1234);
    QCOMPARE(box.Value(), 1234);
    // The whole text is read, from 0 to the character count, so the text interface has to agree
    // with the value just set.
    QCOMPARE(node->textInterface()->text(0, node->textInterface()->characterCount()),
             QStringLiteral("1234"));
    // Typed text is read by the box's own rule: what is not a number is the minimum.
    box.Editor()->setText(QStringLiteral("12x"));
    QCOMPARE(value->currentValue().toInt(), 50);

    // During a run the box takes nothing, from anybody.
    box.SetValue(300);
    // The box is disabled only once 300 is back in it. A step would give 310 and the set 700, so
    // an unchanged 300 shows that both were refused.
    box.setEnabled(false);
    actions->doAction(QAccessibleActionInterface::increaseAction());
    value->setCurrentValue(700);
    QCOMPARE(box.Value(), 300);
}

void AccessibilityTest::statusPanelsAreReadWithTheCounts() {
    // Locals are destroyed in reverse order, so the windows go before the echo device, and the
    // device before the terminal it works on.
    testsupport::Pty pty;
    pty.MapTo(1);
    testsupport::EchoDevice device(pty);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    // The strip is looked up once, before anything is sent. The later comparison goes through the
    // same interface, so it must deliver the current texts and not those of the first reading.
    QAccessibleInterface* strip = FindRole(Of(&w), QAccessible::StatusBar);
    QVERIFY(strip != nullptr);
    QCOMPARE(strip->childCount(), 4);
    // Every call reads the children anew. QTRY_COMPARE below depends on this, as it evaluates the
    // expression again and again until it matches or time runs out.
    const auto panelTexts = [strip] {
        QStringList texts;
        for (int i = 0; i < strip->childCount(); ++i) {
            texts << Name(strip->child(i));
        }
        return texts;
    };
    QCOMPARE(panelTexts(),
             (QStringList{"Requests:", "Responses:", "Echoes count as responses", "961016 qzr"}));

    // The answer is queued before the click, because a click that opens a modal dialog does not
    // return until the dialog is closed.
    windows.script.Then(apptest::ClickOk());
    w.btnComms->click();
    QVERIFY(w.ApdComPort1.Open());
    w.SetEditText("01 03 00 00 00 0A");
    w.btnCRC->click();
    w.btnGo->click();
    // The echo arrives through the event loop, so the counts are waited for. Only the first two
    // panels change; the other two must keep their texts.
    QTRY_COMPARE(panelTexts(), (QStringList{"Requests: 1", "Responses: 1",
                                            "Echoes count as responses", "961016 qzr"}));
    QVERIFY(windows.script.unexpected.isEmpty());
}

void AccessibilityTest::terminalIsAnEditableText() {
    Windows windows;
    QAccessibleInterface* node = Of(windows.main->Terminal);
    QCOMPARE(node->role(), QAccessible::EditableText);
    QCOMPARE(Name(node), QStringLiteral("Terminal"));
    QVERIFY(!node->text(QAccessible::Description).isEmpty());
    QVERIFY(node->state().editable);
    QVERIFY(node->state().multiLine);
    QVERIFY(node->state().focusable);
    // The remaining terminal tests work through this interface, so its absence is best noticed
    // here.
    QVERIFY(node->textInterface() != nullptr);
}

void AccessibilityTest::terminalTextByBoundary_data() {
    QTest::addColumn<int>("direction");  // -1 before, 0 at, 1 after
    // The boundary travels as an int and is cast back to its enum in the test.
    QTest::addColumn<int>("boundary");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    // The terminal holds "01 03 \nAT OK\n06 00 01 ": lines start at 0, 7 and 13.
    const int line = QAccessible::LineBoundary;
    const int word = QAccessible::WordBoundary;
    const int character = QAccessible::CharBoundary;
    QTest::newRow("line at the start") << 0 << line << 0 << "01 03 \n" << 0 << 7;
    // Offset 6 is the line break itself. It belongs to the line it ends, and since ends are
    // exclusive, the next line starts at 7.
    QTest::newRow("line at its break") << 0 << line << 6 << "01 03 \n" << 0 << 7;
    QTest::newRow("middle line") << 0 << line << 9 << "AT OK\n" << 7 << 13;
    QTest::newRow("last line, no break") << 0 << line << 15 << "06 00 01 " << 13 << 22;
    // An offset of -1 stands for the end of the text, which lies in the last line.
    QTest::newRow("end of the text") << 0 << line << -1 << "06 00 01 " << 13 << 22;
    QTest::newRow("line before") << -1 << line << 9 << "01 03 \n" << 0 << 7;
    // When there is no such piece, the text is empty and both start and end are -1.
    QTest::newRow("nothing before the first") << -1 << line << 3 << "" << -1 << -1;
    QTest::newRow("line after") << 1 << line << 9 << "06 00 01 " << 13 << 22;
    QTest::newRow("nothing after the last") << 1 << line << 15 << "" << -1 << -1;
    // In the middle line "AT" covers 7 to 9, the blank 9 to 10 and "OK" 10 to 12, so offset 11
    // falls on the K.
    QTest::newRow("word") << 0 << word << 11 << "OK" << 10 << 12;
    // A blank between words is a piece of its own: what follows "AT" is the blank at 9, not "OK".
    QTest::newRow("word after") << 1 << word << 7 << " " << 9 << 10;
    QTest::newRow("word in the last line") << 0 << word << 17 << "00" << 16 << 18;
    QTest::newRow("character") << 0 << character << 8 << "T" << 8 << 9;
    // Stepping back by a character crosses lines: before the first character of the last line
    // comes the break at 12.
    QTest::newRow("character before") << -1 << character << 13 << "\n" << 12 << 13;
}

void AccessibilityTest::terminalTextByBoundary() {
    QFETCH(int, direction);
    QFETCH(int, boundary);
    QFETCH(int, offset);
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(int, end);
    Windows windows;
    TerminalView& terminal = *windows.main->Terminal;
    terminal.AddLine("01 03 ");
    terminal.AddLine("AT OK");
    terminal.AddLine("06 00 01 ");
    QAccessibleTextInterface* reader = Of(&terminal)->textInterface();
    // Breaks stand between lines and none follows the last, so the count is 6 + 1 + 5 + 1 + 9 =
    // 22.
    QCOMPARE(reader->characterCount(), 22);
    QCOMPARE(reader->text(0, 22), terminal.plainText());

    const auto type = static_cast<QAccessible::TextBoundaryType>(boundary);
    // No row expects -2, so the -1 that means "nothing there" has to be written by the call itself
    // and cannot be left over from here.
    int gotStart = -2;
    int gotEnd = -2;
    const QString got = direction < 0   ? reader->textBeforeOffset(offset, type, &gotStart, &gotEnd)
                        : direction > 0 ? reader->textAfterOffset(offset, type, &gotStart, &gotEnd)
                                        : reader->textAtOffset(offset, type, &gotStart, &gotEnd);
    QCOMPARE(got, text);
    QCOMPARE(gotStart, start);
    QCOMPARE(gotEnd, end);
}

void AccessibilityTest::terminalLooksCaretAndSelection() {
    Windows windows;
    TerminalView& terminal = *windows.main->Terminal;
    // Weight and colour apply to the lines added after they are set, so each line gets its own
    // look although both have the same text.
    terminal.SetSelBold(true);
    terminal.SetSelColour(exchange::TxColour);
    terminal.AddLine("01 03 ");
    terminal.SetSelBold(false);
    terminal.SetSelColour(exchange::RxColour);
    terminal.AddLine("01 03 ");
    QAccessibleTextInterface* text = Of(&terminal)->textInterface();

    int start = -1;
    int end = -1;
    QCOMPARE(text->attributes(2, &start, &end),
             QStringLiteral("font-weight:bold;color:rgb(255,0,0);"));
    // The stretch with one look covers the six characters of the first line and stops before the
    // break at 6; the second line's stretch therefore runs from 7 to 13.
    QCOMPARE(start, 0);
    QCOMPARE(end, 6);
    QCOMPARE(text->attributes(12, &start, &end),
             QStringLiteral("font-weight:normal;color:rgb(0,128,0);"));
    QCOMPARE(start, 7);
    QCOMPARE(end, 13);

    terminal.setSelection(7, 9);
    QCOMPARE(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    QCOMPARE(start, 7);
    QCOMPARE(end, 9);
    // The caret sits at the end of the selection, not at its start.
    QCOMPARE(text->cursorPosition(), 9);

    // Now the reader makes the change and the widget is asked: characters 3 and 4 of "01 03 " are
    // "03".
    text->setSelection(0, 3, 5);
    QCOMPARE(terminal.selectedText(), QStringLiteral("03"));
    text->removeSelection(0);
    QCOMPARE(text->selectionCount(), 0);
    text->setCursorPosition(4);
    QCOMPARE(terminal.caretPosition(), 4);
    // Placing the caret leaves an empty selection, with start and end at the same offset.
    QCOMPARE(terminal.selectionStart(), terminal.selectionEnd());
}

void AccessibilityTest::terminalOffsetsMatchTheScreen() {
    Windows windows;
    QVERIFY(windows.active);
    TerminalView& terminal = *windows.main->Terminal;
    terminal.AddLine("01 03 00 00 00 0A C5 CD ");
    terminal.AddLine("01 03 14 00 00 ");
    terminal.Repaint();
    QAccessibleTextInterface* text = Of(&terminal)->textInterface();
    // The first line has 24 characters, so its break is at 24 and the second line starts at 25.
    // The offsets take both ends of the first line, the start of the second and a blank inside
    // each; the break is left out.
    for (const int offset : {0, 5, 23, 25, 30}) {
        const QRect cell = text->characterRect(offset);
        QVERIFY(!cell.isEmpty());
        // The round trip uses the middle of the cell, so rounding at an edge cannot move the
        // answer to a neighbour.
        QCOMPARE(text->offsetAtPoint(cell.center()), offset);
    }
    // Both calls work in screen coordinates, hence the mapping. A point just outside the top left
    // corner of the text area has no character and gives -1.
    QCOMPARE(text->offsetAtPoint(terminal.viewport()->mapToGlobal(QPoint(-5, -5))), -1);
}

void AccessibilityTest::terminalAnswersInAMillionCharacters() {
    Windows windows;
    TerminalView& terminal = *windows.main->Terminal;
    const std::string line = "01 03 00 00 00 0A C5 CD ";  // 24 characters and a break
    const int lines = 40000;                              // a million characters
    for (int i = 0; i < lines; ++i) {
        terminal.AddLine(line);
    }
    terminal.AddLine("06 00 01 ");
    QAccessibleTextInterface* text = Of(&terminal)->textInterface();
    // Each of the 40000 lines takes 25 places with its break, and the last adds 9 without one:
    // 1000009 in all.
    const int length = lines * 25 + 9;
    QCOMPARE(text->characterCount(), length);

    int start = -1;
    int end = -1;
    QCOMPARE(text->textAtOffset(25 * 20000 + 3, QAccessible::LineBoundary, &start, &end),
             QString::fromStdString(line) + QLatin1Char('\n'));
    QCOMPARE(start, 25 * 20000);
    QCOMPARE(end, 25 * 20001);
    // Each byte takes three characters, so "C5", the seventh, starts 18 into the line, and 19 is
    // its second digit.
    QCOMPARE(text->textAtOffset(25 * 20000 + 19, QAccessible::WordBoundary, &start, &end),
             QStringLiteral("C5"));
    QCOMPARE(start, 25 * 20000 + 18);
    // Counted from the end of the text, the line before is the last long one, which ends where the
    // nine characters of the final line begin.
    QCOMPARE(text->textBeforeOffset(-1, QAccessible::LineBoundary, &start, &end),
             QString::fromStdString(line) + QLatin1Char('\n'));
    QCOMPARE(end, length - 9);

    // Reading a far line from the top brings it into view.
    terminal.verticalScrollBar()->setValue(0);
    const int far = 25 * 30000;
    text->scrollToSubstring(far, far + 2);
    const int row = terminal.rowOf(far);
    QVERIFY(terminal.firstVisibleRow() <= row);
    // The row check alone would also pass for a row below the visible part; the two limits on y
    // make sure the character lies within the viewport's height.
    QVERIFY(terminal.pointOf(far).y() >= 0);
    QVERIFY(terminal.pointOf(far).y() < terminal.viewport()->height());
}

QTEST_MAIN(AccessibilityTest)
#include "AccessibilityTest.moc"
