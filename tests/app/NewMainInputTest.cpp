// What the user types and clicks on the tool panel: the request box, the delay box, the small
// handlers, the message boxes and the error guard, and the window's message pump.

#include <QApplication>
#include <QClipboard>
#include <QLocale>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "WindowFixture.h"
#include "app/MessagePump.h"

using apptest::Windows;

namespace {

// Clicks the delay box's up or down button where the style draws it.
void ClickStepButton(SpinEdit& spin, bool up) {
    // The buttons are not widgets of their own, so there is nothing to click by name. The style is
    // asked where it draws them, and for that it needs an option describing this box.
    QStyleOptionSpinBox option;
    option.initFrom(&spin);
    option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    // Frame and button symbols are taken from the real box because the style's layout depends on
    // them; a different setting could put the click beside the button.
    option.buttonSymbols = spin.buttonSymbols();
    option.frame = spin.hasFrame();
    const QRect button = spin.style()->subControlRect(
        QStyle::CC_SpinBox, &option, up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown, &spin);
    QTest::mouseClick(&spin, Qt::LeftButton, Qt::NoModifier, button.center());
}

// Types each character as a key carrying it, as a keyboard layout that has it would.
void Type(QWidget* widget, const QString& text) {
    for (const QChar ch : text) {
        // Qt's key codes for ASCII letters and digits are the upper case characters: "a" is sent
        // as Key_A with the text "a". Other characters, such as "é" or a space, go as an unknown
        // key, so that only their text can have an effect.
        const int key = ch.isLetterOrNumber() && ch.unicode() < 128 ? ch.toUpper().unicode()
                                                                    : int(Qt::Key_unknown);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
    }
}

// Replaces the text by keys, as a user would, so the box's own key handling applies. The text is
// emptied first, so an empty string leaves an empty box. The cursor ends up behind the last
// character.
void Retype(SpinEdit& spin, const QString& text) {
    spin.setFocus();
    spin.selectAll();
    QTest::keyClick(&spin, Qt::Key_Backspace);
    QTest::keyClicks(&spin, text);
}

}  // namespace

// Qt Test runs the private slots as tests. One ending in _data fills a table, and the slot of the
// same name without the ending runs once for each row. Each test that needs the window builds its
// own Windows, so text, focus and settings don't carry over from one to the next.
class NewMainInputTest : public QObject {
    Q_OBJECT
  private slots:
    void typedLettersAreUpperCase_data();
    void typedLettersAreUpperCase();
    void charactersTheCodePageCannotHoldAreRefused();
    void at255TypedCharactersTheBoxIsFull();
    void programTextMayRunPastTheTypingLimit();
    void focusOtherThanByClickSelectsTheText();

    void delayStepsByTenWithinItsRange_data();
    void delayStepsByTenWithinItsRange();
    void delayButtonsStepToo();
    void delayRefusesKeysWithABeep_data();
    void delayRefusesKeysWithABeep();
    void delayIsReadFromItsText_data();
    void delayIsReadFromItsText();
    void typedDelayOutOfRangeIsReadUnchangedUntilFocusLeaves();

    void sendTextChoiceSwitchesAppendCrc();
    void viewEchoAndRefreshMoveTheFocusToTheTerminal_data();
    void viewEchoAndRefreshMoveTheFocusToTheTerminal();
    void clearTermClearsTheTerminal();
    void focusingADisabledOrHiddenEditBoxFails();

    void messageBoxIsTitledWithoutIconAndOneOk();
    void escapingErrorIsShownWithAFullStopAndStopIcon();
    void handlerErrorGoesToTheDefaultErrorDisplay();

    void pumpHandlesWaitingMessagesEvenPastTheDeadline();
    void pumpWaitsUntilTheDeadlineHandlingWhatComes();
    void pumpSleepsAWaitLongerThanATimerTakesInSteps();
    void qtsTimerTakesTheLongestStep();
};

// --- EditBytes ---------------------------------------------------------------------------------

void NewMainInputTest::typedLettersAreUpperCase_data() {
    // shown is the text in the box and bytes is the same text in the code page, as EditText
    // returns it. The two differ in length for characters outside ASCII only when the box's text
    // is encoded as UTF-8, so the bytes are written out one by one.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("at") << "at"
                        << "AT" << QByteArray("AT");
    QTest::newRow("hex") << "01 0a ff"
                         << "01 0A FF" << QByteArray("01 0A FF");
    QTest::newRow("accented") << QString::fromUtf8("éàöÿ") << QString::fromUtf8("ÉÀÖŸ")
                              << QByteArray("\xC9\xC0\xD6\x9F");
    // The upper case of sharp s is two letters, and that of the micro sign is a Greek letter the
    // code page lacks. Neither can be replaced one for one, so both stay as typed.
    QTest::newRow("sharp s, micro stay")
        << QString::fromUtf8("ßµ") << QString::fromUtf8("ßµ") << QByteArray("\xDF\xB5");
    QTest::newRow("euro") << QString::fromUtf8("€š") << QString::fromUtf8("€Š")
                          << QByteArray("\x80\x8A");
}

void NewMainInputTest::typedLettersAreUpperCase() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QByteArray, bytes);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    // The text must arrive as key events: text set by the program keeps its lower case, as
    // programTextMayRunPastTheTypingLimit shows.
    Type(w.EditBytes, typed);
    QCOMPARE(w.EditBytes->text(), shown);
    QCOMPARE(QByteArray::fromStdString(w.EditText()), bytes);
}

void NewMainInputTest::charactersTheCodePageCannotHoldAreRefused() {
    Windows windows;
    TNewMainFRM& w = *windows.main;
    // Typed characters are judged one at a time, so the letters around the refused ones still get
    // in.
    Type(w.EditBytes, QString::fromUtf8("a\u03A9b\u4E2D"));  // omega, a CJK sign
    QCOMPARE(w.EditBytes->text(), QStringLiteral("AB"));

    // A paste is judged as a whole: the one bad character keeps out the x and the y too, and the
    // box does not become ABXY.
    QApplication::clipboard()->setText(QString::fromUtf8("x\u03A9y"));
    w.EditBytes->paste();
    QCOMPARE(w.EditBytes->text(), QStringLiteral("AB"));
    // The same route with acceptable text, which also shows that pasted letters are turned to
    // upper case.
    QApplication::clipboard()->setText(QStringLiteral("cd"));
    QTest::keyClick(w.EditBytes, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(w.EditBytes->text(), QStringLiteral("ABCD"));
}

void NewMainInputTest::at255TypedCharactersTheBoxIsFull() {
    Windows windows;
    TNewMainFRM& w = *windows.main;
    // Fills the box to one below the limit, so that the next key is the last one accepted.
    // Different digits show which key got in.
    QTest::keyClicks(w.EditBytes, QString(254, QLatin1Char('1')));
    QTest::keyClick(w.EditBytes, Qt::Key_2);
    QCOMPARE(w.EditBytes->text().size(), 255);
    QTest::keyClick(w.EditBytes, Qt::Key_3);
    QCOMPARE(w.EditBytes->text().size(), 255);
    QVERIFY(w.EditBytes->text().endsWith(QLatin1Char('2')));
    // A full box takes nothing from a paste either, and the end of the text is not replaced.
    QApplication::clipboard()->setText(QStringLiteral("45"));
    w.EditBytes->paste();
    QCOMPARE(w.EditBytes->text().size(), 255);
    // Deleting one makes room for one.
    QTest::keyClick(w.EditBytes, Qt::Key_Backspace);
    // Typed at 254 characters, so it is accepted again, and is raised to upper case like any other
    // letter.
    QTest::keyClick(w.EditBytes, Qt::Key_A);
    QCOMPARE(w.EditBytes->text().size(), 255);
    QVERIFY(w.EditBytes->text().endsWith(QLatin1Char('A')));
}

void NewMainInputTest::programTextMayRunPastTheTypingLimit() {
    Windows windows;
    TNewMainFRM& w = *windows.main;
    // 300 zeros and four more characters make 304, well past the limit of 255 for typing.
    const std::string longText(300, '0');
    w.SetEditText(longText + "c5cd");
    QCOMPARE(w.EditText(), longText + "c5cd");  // set by the program: kept as given
    // Moves the cursor to the end without selecting. With a selection, the key below would replace
    // text instead of adding to it.
    w.EditBytes->end(false);
    QTest::keyClick(w.EditBytes, Qt::Key_1);
    // The typed 1 was refused, but the text was not cut back to 255 either. Being over the limit
    // blocks additions only; the deletions below work as usual.
    QCOMPARE(w.EditText().size(), std::size_t{304});
    QTest::keyClick(w.EditBytes, Qt::Key_Backspace);
    QCOMPARE(w.EditText(), longText + "C5C");  // the user's edit shows every letter upper case
    QTest::keyClick(w.EditBytes, Qt::Key_Backspace);
    QCOMPARE(w.EditText().size(), std::size_t{302});

    // The same through the line edit's own setter.
    w.EditBytes->setText(QString(260, QLatin1Char('0')));
    QTest::keyClick(w.EditBytes, Qt::Key_1);
    QCOMPARE(w.EditBytes->text(), QString(260, QLatin1Char('0')));
}

void NewMainInputTest::focusOtherThanByClickSelectsTheText() {
    Windows windows;
    TNewMainFRM& w = *windows.main;
    w.SetEditText("01 03");
    // The focus has to be elsewhere first, because the selection is made when the box receives it.
    // The same step is repeated before each of the other ways in.
    w.btnComms->setFocus();
    // This relies on the tab order, in which the request box comes directly before btnComms.
    QTest::keyClick(w.btnComms, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), w.EditBytes);
    QCOMPARE(w.EditBytes->selectedText(), QStringLiteral("01 03"));

    w.btnComms->setFocus();
    w.FocusEditBytes();
    QCOMPARE(w.EditBytes->selectedText(), QStringLiteral("01 03"));

    w.btnComms->setFocus();
    QTest::mouseClick(w.EditBytes, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    QCOMPARE(QApplication::focusWidget(), w.EditBytes);
    // A click places the cursor, so it must leave nothing selected.
    QCOMPARE(w.EditBytes->selectedText(), QString());
}

// --- SpinDelay ---------------------------------------------------------------------------------

void NewMainInputTest::delayStepsByTenWithinItsRange_data() {
    // A step is 10, and the result is then brought into 50 to 30000. From 20 a step up makes 30,
    // which is raised to 50; from 40000 a step down makes 39990, which is lowered to 30000. An
    // empty box counts as 50, so a step up gives 60.
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("after");
    QTest::newRow("up") << "300" << int(Qt::Key_Up) << "310";
    QTest::newRow("down") << "300" << int(Qt::Key_Down) << "290";
    QTest::newRow("down at the bottom") << "50" << int(Qt::Key_Down) << "50";
    QTest::newRow("up at the top") << "30000" << int(Qt::Key_Up) << "30000";
    QTest::newRow("up from below the range") << "20" << int(Qt::Key_Up) << "50";
    QTest::newRow("down from above the range") << "40000" << int(Qt::Key_Down) << "30000";
    QTest::newRow("up from no number") << "" << int(Qt::Key_Up) << "60";
    QTest::newRow("page keys do nothing") << "300" << int(Qt::Key_PageUp) << "300";
}

void NewMainInputTest::delayStepsByTenWithinItsRange() {
    QFETCH(QString, start);
    QFETCH(int, key);
    QFETCH(QString, after);
    Windows windows;
    SpinEdit& spin = *windows.main->SpinDelay;
    // Typing does not correct a number out of range, so the rows starting at 20 or 40000 really do
    // begin there.
    Retype(spin, start);
    QTest::keyClick(&spin, static_cast<Qt::Key>(key));
    QCOMPARE(spin.text(), after);
}

void NewMainInputTest::delayButtonsStepToo() {
    Windows windows;
    SpinEdit& spin = *windows.main->SpinDelay;
    // A new window starts with a delay of 300, so one click up shows 310 and two clicks down from
    // there show 290.
    ClickStepButton(spin, true);
    QCOMPARE(spin.text(), QStringLiteral("310"));
    ClickStepButton(spin, false);
    ClickStepButton(spin, false);
    QCOMPARE(spin.text(), QStringLiteral("290"));
    // At the lower end the button must do nothing, although the helper always clicks it as if it
    // were enabled.
    spin.SetValue(50);
    ClickStepButton(spin, false);
    QCOMPARE(spin.text(), QStringLiteral("50"));
}

void NewMainInputTest::delayRefusesKeysWithABeep_data() {
    // text is what the key carries and taken says whether the box accepts it. Acceptance is judged
    // by the single key and not by the resulting number, so a sign or a decimal point gets in even
    // where it makes the text unreadable as a whole number.
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("taken");
    QTest::newRow("digit") << int(Qt::Key_7) << "7" << true;
    QTest::newRow("plus") << int(Qt::Key_Plus) << "+" << true;
    QTest::newRow("minus") << int(Qt::Key_Minus) << "-" << true;
    QTest::newRow("decimal separator") << int(Qt::Key_Period) << QLocale().decimalPoint() << true;
    QTest::newRow("letter") << int(Qt::Key_A) << "a" << false;
    QTest::newRow("space") << int(Qt::Key_Space) << " " << false;
    QTest::newRow("comma in a point locale") << int(Qt::Key_Comma) << "," << false;
    // Enter has no meaning in this box and counts as a refused key.
    QTest::newRow("enter") << int(Qt::Key_Return) << "\r" << false;
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << "\b" << true;
}

void NewMainInputTest::delayRefusesKeysWithABeep() {
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(bool, taken);
    // In a locale with a decimal comma, the comma row would contradict the row for the decimal
    // separator, so the assumption is checked first.
    QCOMPARE(QLocale().decimalPoint(), QStringLiteral("."));  // the tests run in the C locale
    Windows windows;
    SpinEdit& spin = *windows.main->SpinDelay;
    int beeps = 0;
    // Takes the place of the real sound and counts. It is set before the Retype, so a beep while
    // the starting text is entered would be counted too and fail the test.
    spin.beep = [&beeps] { ++beeps; };
    Retype(spin, QStringLiteral("30"));
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&spin, &press);
    QCOMPARE(beeps, taken ? 0 : 1);
    if (!taken) {
        QCOMPARE(spin.text(), QStringLiteral("30"));
    } else if (key == Qt::Key_Backspace) {
        QCOMPARE(spin.text(), QStringLiteral("3"));
    } else {
        // Retype left the cursor behind the 30, so an accepted character is added at the end.
        QCOMPARE(spin.text(), QStringLiteral("30") + text);
    }
}

void NewMainInputTest::delayIsReadFromItsText_data() {
    // Text that reads as a whole number gives that number, even out of range or negative. Anything
    // else gives the minimum of 50.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("in range") << "1234" << 1234;
    QTest::newRow("empty") << "" << 50;
    QTest::newRow("decimal") << "1.5" << 50;
    QTest::newRow("signed") << "+400" << 400;
    QTest::newRow("negative") << "-10" << -10;
    QTest::newRow("sign alone") << "-" << 50;
    QTest::newRow("below range") << "20" << 20;
    QTest::newRow("above range") << "99999" << 99999;
    // It is all digits, but it is larger than a 32-bit int can hold (2147483647), so it counts as
    // no number.
    QTest::newRow("too big for a number") << "99999999999" << 50;
    QTest::newRow("signs in the middle") << "1-2" << 50;
}

void NewMainInputTest::delayIsReadFromItsText() {
    QFETCH(QString, text);
    QFETCH(int, value);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    Retype(*w.SpinDelay, text);
    // Reading must be tested on the text as typed, so this first makes sure that the box has not
    // corrected or refused part of it.
    QCOMPARE(w.SpinDelay->text(), text);
    QCOMPARE(w.DelayValue(), value);
}

void NewMainInputTest::typedDelayOutOfRangeIsReadUnchangedUntilFocusLeaves() {
    Windows windows;
    TNewMainFRM& w = *windows.main;
    Retype(*w.SpinDelay, QStringLiteral("20"));
    QCOMPARE(w.DelayValue(), 20);
    // Leaving the box is what brings the number into range: 20 becomes 50 here, in the text as
    // well as in the value read.
    QTest::keyClick(w.SpinDelay, Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != w.SpinDelay);
    QCOMPARE(w.SpinDelay->text(), QStringLiteral("50"));
    QCOMPARE(w.DelayValue(), 50);

    Retype(*w.SpinDelay, QStringLiteral("40000"));
    // A run started while the focus is still in the box would therefore use the typed 40000 and
    // not the upper limit.
    QCOMPARE(w.DelayValue(), 40000);
    w.EditBytes->setFocus();
    QCOMPARE(w.SpinDelay->text(), QStringLiteral("30000"));

    // A text that is no number reads as the minimum and is left as typed.
    Retype(*w.SpinDelay, QString());
    w.EditBytes->setFocus();
    QCOMPARE(w.SpinDelay->text(), QString());
    QCOMPARE(w.DelayValue(), 50);
}

// --- small handlers ----------------------------------------------------------------------------

void NewMainInputTest::sendTextChoiceSwitchesAppendCrc() {
    Windows windows;
    TNewMainFRM& w = *windows.main;
    w.SetEditText("01 03");
    // Puts the focus somewhere else, so that finding it in the request box afterwards shows that
    // the handler moved it there.
    w.btnGo->setFocus();
    QTest::mouseClick(w.radEditASCII, Qt::LeftButton);
    QVERIFY(w.radEditASCII->isChecked());
    // A CRC is appended to hex bytes only, so the button goes off with the text choice and comes
    // back with the hex choice below.
    QVERIFY(!w.btnCRC->isEnabled());
    QCOMPARE(QApplication::focusWidget(), w.EditBytes);
    QCOMPARE(w.EditBytes->selectedText(), QStringLiteral("01 03"));
    QVERIFY(w.SendTextIsAscii());

    w.btnGo->setFocus();
    QTest::mouseClick(w.radEditHex, Qt::LeftButton);
    QVERIFY(w.btnCRC->isEnabled());
    QCOMPARE(QApplication::focusWidget(), w.EditBytes);
    QCOMPARE(w.EditBytes->selectedText(), QStringLiteral("01 03"));
    // Changing the kind of text converts nothing; the request stays as it was typed.
    QCOMPARE(w.EditText(), std::string("01 03"));
    QVERIFY(!w.SendTextIsAscii());
}

void NewMainInputTest::viewEchoAndRefreshMoveTheFocusToTheTerminal_data() {
    // The rows carry names and not pointers, because the window that owns the controls is built
    // afresh in the test for each row.
    QTest::addColumn<QString>("control");
    QTest::newRow("radTermASCII") << "radTermASCII";
    QTest::newRow("ckEcho") << "ckEcho";
    QTest::newRow("ckRefresh") << "ckRefresh";
}

void NewMainInputTest::viewEchoAndRefreshMoveTheFocusToTheTerminal() {
    QFETCH(QString, control);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    QAbstractButton* button = control == "radTermASCII"
                                  ? static_cast<QAbstractButton*>(w.radTermASCII)
                              : control == "ckEcho" ? static_cast<QAbstractButton*>(w.ckEcho)
                                                    : static_cast<QAbstractButton*>(w.ckRefresh);
    // The starting state is read from the control, so the test holds whichever way the check boxes
    // are set by default.
    const bool wasChecked = button->isChecked();
    w.SetEditText("kept");
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->isChecked(), !wasChecked);
    QCOMPARE(QApplication::focusWidget(), w.Terminal);
    QCOMPARE(w.EditText(), std::string("kept"));
    // A radio button cannot be switched off by clicking it again, so the way back goes through its
    // partner. The check boxes in the other branch are simply clicked twice.
    if (control == "radTermASCII") {
        QVERIFY(w.TermViewIsAscii());
        // Takes the focus away from the terminal again, as otherwise the next check would pass
        // without the handler doing anything.
        w.EditBytes->setFocus();
        QTest::mouseClick(w.radTermHex, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), w.Terminal);
        QVERIFY(!w.TermViewIsAscii());
    } else {
        // A check box's handler runs on every change, unchecking too.
        w.EditBytes->setFocus();
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(button->isChecked(), wasChecked);
        QCOMPARE(QApplication::focusWidget(), w.Terminal);
    }
}

void NewMainInputTest::clearTermClearsTheTerminal() {
    Windows windows;
    TNewMainFRM& w = *windows.main;
    // Gives the terminal some content, since an empty one would pass without being cleared.
    w.Terminal->AddLine("01 03 ");
    w.SetRunControls(true);  // available during a run too
    QTest::mouseClick(w.btnClearTerm, Qt::LeftButton);
    QCOMPARE(w.Terminal->plainText(), QString());
}

void NewMainInputTest::focusingADisabledOrHiddenEditBoxFails() {
    Windows windows;
    TNewMainFRM& w = *windows.main;
    // The run state disables the request box, which is the first of the two ways in which focusing
    // fails.
    w.SetRunControls(true);
    try {
        w.FocusEditBytes();
        // QFAIL records the failure and returns from the test; it throws nothing that the catch
        // below would take.
        QFAIL("no error");
    } catch (const std::runtime_error& error) {
        QCOMPARE(QString::fromLatin1(error.what()),
                 QStringLiteral("Cannot focus a disabled or invisible window"));
    }
    w.SetRunControls(false);
    // The controls are enabled again, so this time the failure comes from the window being hidden.
    w.Hide1->trigger();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, w.FocusEditBytes());
    w.Show1->trigger();
    // Neither failure leaves anything behind: once shown and enabled, the box takes the focus as
    // usual.
    w.FocusEditBytes();
    QCOMPARE(QApplication::focusWidget(), w.EditBytes);
}

// --- boxes -------------------------------------------------------------------------------------

void NewMainInputTest::messageBoxIsTitledWithoutIconAndOneOk() {
    Windows windows;
    QRect where;
    QString buttonText;
    // The step runs while ShowMessage is waiting in the box. Position and button text have to be
    // taken here, before the click closes the box.
    windows.script.Then([&](QWidget& modal) {
        auto& box = static_cast<QMessageBox&>(modal);
        QVERIFY(box.isModal());
        where = box.frameGeometry();
        buttonText = box.button(QMessageBox::Ok)->text();
        box.button(QMessageBox::Ok)->click();
    });
    // Does not return until the step above has clicked OK, so the checks below see the finished
    // box.
    windows.main->ShowMessage("Error: There is not an ASCII string to send");
    QCOMPARE(windows.script.boxes.size(), std::size_t{1});
    const apptest::Box& box = windows.script.boxes[0];
    QCOMPARE(box.title, QStringLiteral("Morvik"));
    QCOMPARE(box.text, QStringLiteral("Error: There is not an ASCII string to send"));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.buttons, 1);
    QCOMPARE(buttonText, QStringLiteral("OK"));
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // A few pixels are allowed, because halving odd widths and heights rounds.
    QVERIFY2(
        (where.center() - screenCentre).manhattanLength() <= 4,
        qPrintable(QStringLiteral("box at %1,%2").arg(where.center().x()).arg(where.center().y())));
}

void NewMainInputTest::escapingErrorIsShownWithAFullStopAndStopIcon() {
    Windows windows;
    // The answer must be lined up beforehand: the box stops the code that raised it until someone
    // closes it.
    windows.script.Then(apptest::AcceptBox());
    // Guarded catches the error, shows it and returns false, so the caller can tell that the work
    // was cut short and the exception goes no further.
    const bool completed = messages::Guarded([] { throw port::ETriggerTooLong(); });
    QVERIFY(!completed);
    QCOMPARE(windows.script.boxes.size(), std::size_t{1});
    QCOMPARE(windows.script.boxes[0].title, QStringLiteral("Morvik"));
    QCOMPARE(windows.script.boxes[0].text, QStringLiteral("Data trigger too long."));
    QCOMPARE(windows.script.boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(windows.script.boxes[0].buttons, 1);
    // Work that ends normally gives true and shows nothing, so the count of boxes stays at 1.
    QVERIFY(messages::Guarded([] {}));
    QCOMPARE(windows.script.boxes.size(), std::size_t{1});
}

void NewMainInputTest::handlerErrorGoesToTheDefaultErrorDisplay() {
    Windows windows;
    TNewMainFRM& w = *windows.main;
    w.SetRunControls(true);
    windows.script.Then(apptest::AcceptBox());
    // The handler is called directly and the test has no try around it: an error that got out of
    // the handler would break the test.
    w.radEditASCIIClick();  // the edit box is disabled, so its focus step fails
    QCOMPARE(windows.script.boxes.size(), std::size_t{1});
    // FocusEditBytes throws this text without a full stop; the display adds it.
    QCOMPARE(windows.script.boxes[0].text,
             QStringLiteral("Cannot focus a disabled or invisible window."));
    QCOMPARE(windows.script.boxes[0].icon, QMessageBox::Critical);
    QVERIFY(!w.btnCRC->isEnabled());  // the steps before the failure stand
    QVERIFY(windows.script.unexpected.isEmpty());
}

// --- message pump ------------------------------------------------------------------------------

void NewMainInputTest::pumpHandlesWaitingMessagesEvenPastTheDeadline() {
    Windows windows;
    int handled = 0;
    // A queued call only waits in the event queue. It cannot run before the pump handles events,
    // so the count shows that the pump did so.
    QMetaObject::invokeMethod(
        windows.main.get(), [&] { ++handled; }, Qt::QueuedConnection);
    // The deadline is already 10 ms past. A pump that checked the time before handling events
    // would return with the count still at 0.
    windows.main->ProcessMessagesUntil(std::chrono::steady_clock::now() -
                                       std::chrono::milliseconds(10));
    QCOMPARE(handled, 1);
}

void NewMainInputTest::pumpWaitsUntilTheDeadlineHandlingWhatComes() {
    Windows windows;
    bool handled = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    // Due after 20 of the 300 ms, so it comes up in the middle of the wait. The pump must handle
    // it and then go on waiting, not return after the first event.
    QTimer::singleShot(20, windows.main.get(), [&] { handled = true; });
    windows.main->ProcessMessagesUntil(deadline);
    QVERIFY(handled);
    QVERIFY(std::chrono::steady_clock::now() >= deadline);
}

void NewMainInputTest::pumpSleepsAWaitLongerThanATimerTakesInSteps() {
    Windows windows;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    // With steps of at most 30 ms, a wait of 200 ms takes six full steps and a rest of 20.
    // Returning after the first step would end far too early, which the next line would catch.
    messagepump::ProcessMessagesUntil(deadline, std::chrono::milliseconds(30));
    QVERIFY(std::chrono::steady_clock::now() >= deadline);
}

// A longer step would never start, and the pause would never end.
void NewMainInputTest::qtsTimerTakesTheLongestStep() {
    QTimer timer;
    timer.start(messagepump::LongestTimerStep);
    // A QTimer that could not be started is not active.
    QVERIFY(timer.isActive());
    // The interval must come back unchanged, which shows that the longest step fits into what the
    // timer stores.
    QCOMPARE(std::chrono::milliseconds(timer.intervalAsDuration()), messagepump::LongestTimerStep);
}

// Makes a main function that creates the application and runs the slots. The moc file is included
// below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(NewMainInputTest)
#include "NewMainInputTest.moc"
