// The main window as the user first sees it: every control at its position, captions
// whole, tab order, the start-up state, Show/Hide and resizing.

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include "WindowFixture.h"
#include "app/LayoutScale.h"

using apptest::Windows;
using layout::Scaled;

namespace {

// Looks a control up by its member name, so the data rows can name controls as plain text. The map
// is rebuilt from the given window on each call, since each test has a window of its own. at()
// throws for a name that is not listed: a misspelt row stops the test instead of handing back a
// null pointer. A control used in a row or as a parent must be listed here.
QWidget* Control(TNewMainFRM& w, const QString& name) {
    const std::map<QString, QWidget*> controls = {{"btnGo", w.btnGo},
                                                  {"btnStop", w.btnStop},
                                                  {"btnComms", w.btnComms},
                                                  {"btnClearTerm", w.btnClearTerm},
                                                  {"Label1", w.Label1},
                                                  {"radEditHex", w.radEditHex},
                                                  {"radEditASCII", w.radEditASCII},
                                                  {"EditBytes", w.EditBytes},
                                                  {"btnCRC", w.btnCRC},
                                                  {"Label2", w.Label2},
                                                  {"SpinDelay", w.SpinDelay},
                                                  {"ckCont", w.ckCont},
                                                  {"ckRefresh", w.ckRefresh},
                                                  {"ckClearTerm", w.ckClearTerm},
                                                  {"ckEcho", w.ckEcho},
                                                  {"GroupBox1", w.GroupBox1},
                                                  {"radTermHex", w.radTermHex},
                                                  {"radTermASCII", w.radTermASCII},
                                                  {"imgMorvik", w.imgMorvik},
                                                  {"lblComPort", w.lblComPort},
                                                  {"ButtonBar", w.ButtonBar},
                                                  {"Terminal", w.Terminal},
                                                  {"StatusBar", w.StatusBar}};
    return controls.at(name);
}

// Push buttons, radio buttons and check boxes all take the first branch through their shared base
// class. The text comes back with its mnemonic mark, so Send reads "S&end". Other widgets, line
// edits and spin boxes among them, give a null string, which compares equal to the "" in their
// rows; the content of EditBytes is therefore not checked as a caption.
QString Caption(QWidget* control) {
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        return button->text();
    }
    if (auto* label = qobject_cast<QLabel*>(control)) {
        return label->text();
    }
    if (auto* box = qobject_cast<QGroupBox*>(control)) {
        return box->title();
    }
    return QString();
}

}  // namespace

// Qt Test runs the private slots and pairs each test with the _data slot of the same name. Every
// test builds its own Windows, so none depends on what an earlier one left enabled, checked or
// hidden. A new test should do likewise.
class NewMainLayoutTest : public QObject {
    Q_OBJECT
  private slots:
    void controlsSitAtTheirScaledPositions_data();
    void controlsSitAtTheirScaledPositions();
    void noCaptionIsClipped();
    void tabGoesThroughTheControlsInOrder();
    void firstStepsReachAppendCrcByTab();
    void windowIsTitledSizedAndCentred();
    void startsInItsInitialState();
    void statusStripSitsUnderThePanel();
    void hideAndShowMoveTheStatusStrip();
    void hideLeavesTheControlsAlone();
    void widerWindowWidensPanelStripAndTerminal();
    void runControlsSwitchAsAGroup_data();
    void runControlsSwitchAsAGroup();
    void menuCommandsAndButtonsAnswerTheirKeys();
    void disabledOrHiddenButtonIgnoresItsKey();
};

void NewMainLayoutTest::controlsSitAtTheirScaledPositions_data() {
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("at96dpi");
    QTest::addColumn<QString>("caption");

    // The row's name serves twice: as the label in the test report and as the key that the test
    // hands to Control(). The rectangle is relative to the parent given in the row and is written
    // unscaled; the test scales it before comparing.
    const auto row = [](const char* name, const char* parent, const char* className, int l, int t,
                        int w, int h, const char* caption) {
        QTest::newRow(name) << QString::fromLatin1(parent) << QString::fromLatin1(className)
                            << QRect(l, t, w, h) << QString::fromLatin1(caption);
    };
    row("btnGo", "ButtonBar", "QPushButton", 4, 2, 97, 25, "S&end");
    row("btnStop", "ButtonBar", "QPushButton", 112, 2, 97, 25, "&Stop");
    row("btnComms", "ButtonBar", "QPushButton", 218, 2, 97, 25, "&Com Params");
    row("btnClearTerm", "ButtonBar", "QPushButton", 326, 2, 97, 25, "Clear &Term");
    row("Label1", "ButtonBar", "QLabel", 4, 32, 65, 13, "String to send");
    row("radEditHex", "ButtonBar", "QRadioButton", 82, 34, 53, 13, "Hex");
    row("radEditASCII", "ButtonBar", "QRadioButton", 126, 34, 51, 13, "ASCII");
    row("EditBytes", "ButtonBar", "QLineEdit", 4, 48, 243, 21, "");
    row("btnCRC", "ButtonBar", "QPushButton", 252, 46, 105, 25, "Append CRC");
    row("Label2", "ButtonBar", "QLabel", 364, 32, 55, 17, "Delay (mS)");
    // The class check accepts derived classes, so a base class is enough here and the concrete
    // spin box type stays open.
    row("SpinDelay", "ButtonBar", "QAbstractSpinBox", 364, 48, 61, 22, "");
    // Captions are compared character for character, so the two spaces at the end belong to the
    // expected text.
    row("ckCont", "ButtonBar", "QCheckBox", 6, 72, 217, 17,
        "Send byte string continuously with delay  ");
    row("ckRefresh", "ButtonBar", "QCheckBox", 6, 88, 219, 17,
        "Refresh Term with every new characer");
    row("ckClearTerm", "ButtonBar", "QCheckBox", 6, 102, 153, 21, "Clear Term before send");
    row("ckEcho", "ButtonBar", "QCheckBox", 160, 104, 75, 17, "Term Echo");
    row("GroupBox1", "ButtonBar", "QGroupBox", 252, 82, 129, 35, "Term Display");
    // From here the position counts from the corner of GroupBox1, not of the panel: 12, 14 inside
    // a box at 252, 82 comes to 264, 96 on ButtonBar.
    row("radTermHex", "GroupBox1", "QRadioButton", 12, 14, 43, 17, "Hex");
    row("radTermASCII", "GroupBox1", "QRadioButton", 70, 14, 53, 17, "ASCII");
    row("imgMorvik", "ButtonBar", "QLabel", 392, 74, 33, 33, "");
    row("lblComPort", "ButtonBar", "QLabel", 392, 106, 33, 13, "COM#");
}

void NewMainLayoutTest::controlsSitAtTheirScaledPositions() {
    QFETCH(QString, parent);
    QFETCH(QString, className);
    QFETCH(QRect, at96dpi);
    QFETCH(QString, caption);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    // The tag of the current row is the control's name, so renaming a row also changes which
    // control is tested.
    QWidget* control = Control(w, QString::fromLatin1(QTest::currentDataTag()));

    // The parent is checked before the geometry because geometry() is relative to it: the right
    // numbers under the wrong parent would put the control somewhere else.
    QCOMPARE(control->parentWidget(), Control(w, parent));
    QVERIFY2(control->inherits(className.toLatin1()), control->metaObject()->className());
    QCOMPARE(control->geometry(),
             Scaled(at96dpi.x(), at96dpi.y(), at96dpi.width(), at96dpi.height()));
    QCOMPARE(Caption(control), caption);
}

// Compares the width each control asks for, with its text, font and style, against the width it
// was given. Controls of the parameters window are measured too, though that window is hidden at
// start, since neither value needs it on screen. The group box and the notice are measured
// separately below.
void NewMainLayoutTest::noCaptionIsClipped() {
    Windows windows;
    TNewMainFRM& w = *windows.main;
    QWidget* const captioned[] = {w.btnGo,
                                  w.btnStop,
                                  w.btnComms,
                                  w.btnClearTerm,
                                  w.Label1,
                                  w.radEditHex,
                                  w.radEditASCII,
                                  w.btnCRC,
                                  w.Label2,
                                  w.ckCont,
                                  w.ckRefresh,
                                  w.ckClearTerm,
                                  w.ckEcho,
                                  w.radTermHex,
                                  w.radTermASCII,
                                  w.lblComPort,
                                  windows.params->Label3,
                                  windows.params->Label4,
                                  windows.params->Label5,
                                  windows.params->Label6,
                                  windows.params->Label7,
                                  windows.params->btnOk,
                                  windows.params->btnCancel};
    for (QWidget* control : captioned) {
        const QFontMetrics metrics(control->font());
        QVERIFY2(control->sizeHint().width() <= control->width(),
                 qPrintable(Caption(control) + QStringLiteral(" needs %1, has %2")
                                                   .arg(control->sizeHint().width())
                                                   .arg(control->width())));
        // Vertically only one line of text has to fit. The height of the size hint is not used, as
        // it can include margins and frame beyond the text itself.
        QVERIFY2(metrics.height() <= control->height(), qPrintable(Caption(control)));
    }
    const QFontMetrics groupMetrics(w.GroupBox1->font());
    // The title is measured as bare text, so 16 pixels are added for the space around it. In a box
    // 129 wide, the title may take up to 113.
    QVERIFY(groupMetrics.horizontalAdvance(w.GroupBox1->title()) + 16 <= w.GroupBox1->width());
    // The notice must fit its panel.
    QLabel* notice = w.StatusBar->Panel(2);
    QVERIFY(notice->sizeHint().width() <= notice->width());
}

// Checks the order in two ways: by walking the focus chain, which covers every control, and then
// by pressing Tab for the first two steps. The list ends with EditBytes, where the walk starts, so
// it also proves that the chain closes on itself.
void NewMainLayoutTest::tabGoesThroughTheControlsInOrder() {
    Windows windows;
    TNewMainFRM& w = *windows.main;
    const std::vector<QWidget*> expected = {
        w.btnComms, w.btnStop,    w.btnGo,        w.SpinDelay,  w.ckClearTerm,  w.btnClearTerm,
        w.ckCont,   w.radEditHex, w.radEditASCII, w.radTermHex, w.radTermASCII, w.ckEcho,
        w.btnCRC,   w.ckRefresh,  w.Terminal,     w.EditBytes};
    w.btnStop->setEnabled(true);  // a disabled control is passed over; here all take part
    w.EditBytes->setFocus();
    // focusWidget() gives null while the application has no active window, so this also shows that
    // the window can take key presses before the rest relies on it.
    QCOMPARE(QApplication::focusWidget(), w.EditBytes);
    // Follows the focus chain as Tab does, skipping what cannot take the focus by Tab.
    QWidget* at = w.EditBytes;
    for (QWidget* next : expected) {
        // The step comes before the check, so the walk moves off the control it has just matched.
        // A widget with a focus proxy is passed over because it hands the focus on to another.
        // Both buttons of a radio pair are met here, whereas a real Tab enters the pair at its
        // checked button.
        do {
            at = at->nextInFocusChain();
        } while (!((at->focusPolicy() & Qt::TabFocus) && at->isEnabled() && at->isVisible() &&
                   at->focusProxy() == nullptr));
        if (at->parentWidget() == w.SpinDelay) {
            at = w.SpinDelay;  // the box's own line edit stands for it
        }
        QCOMPARE(at, next);
    }
    // And the real key: Tab from the edit box goes to Com Params, on to Stop.
    w.EditBytes->setFocus();
    // Stop can be the second stop only because it was enabled above; in the start-up state Tab
    // would pass it by.
    QTest::keyClick(w.EditBytes, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.btnComms);
    QTest::keyClick(w.btnComms, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.btnStop);
}

// The README's first steps: after typing the request, Append CRC is so many Tabs away (Stop is
// disabled, and Tab enters each radio group at its checked button), and Space presses it.
void NewMainLayoutTest::firstStepsReachAppendCrcByTab() {
    constexpr int kTabsInTheReadme = 9;
    Windows windows;
    TNewMainFRM& w = *windows.main;
    QTest::keyClicks(w.EditBytes, QStringLiteral("01 03 00 00 00 0a"));
    int tabs = 0;
    // Each key goes to whichever control has the focus at that moment, as it would for a user. The
    // limit of 30 ends the loop if Append CRC is never reached, and the count then fails the
    // comparison.
    while (QApplication::focusWidget() != w.btnCRC && tabs < 30) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ++tabs;
    }
    QCOMPARE(tabs, kTabsInTheReadme);
    QTest::keyClick(w.btnCRC, Qt::Key_Space);
    // The typed 0a reads back as 0A, and the two CRC bytes, C5 and CD, follow the last byte
    // without a space.
    QCOMPARE(w.EditText(), std::string("01 03 00 00 00 0AC5CD"));
}

void NewMainLayoutTest::windowIsTitledSizedAndCentred() {
    Windows windows;
    TNewMainFRM& w = *windows.main;
    QCOMPARE(w.windowTitle(), QStringLiteral("Morvik"));
    QVERIFY(!w.windowIcon().isNull());
    // QIcon may return a smaller pixmap than was asked for but does not enlarge one, so this
    // requires an icon that really offers 32 by 32.
    QCOMPARE(w.windowIcon().pixmap(32, 32).size(), QSize(32, 32));
    // The size is that of the central widget: the menu bar and the window frame come on top of it.
    QCOMPARE(w.centralWidget()->width(), Scaled(428));
    QCOMPARE(w.centralWidget()->height(), Scaled(290));
    const QRect screen = w.screen()->availableGeometry();
    // Two pixels of play on each axis allow for the rounding when odd sizes are halved.
    QVERIFY(std::abs(w.geometry().center().x() - screen.center().x()) <= 2);
    QVERIFY(std::abs(w.geometry().center().y() - screen.center().y()) <= 2);
    QCOMPARE(w.font().family(), QStringLiteral("Liberation Sans"));
    // The line before gives the family that was requested, this one the family that was found.
    // With the font not installed, the first would still pass and this would fail; the caption
    // widths depend on the real font.
    QCOMPARE(QFontInfo(w.font()).family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(w.font().pointSize(), 8);
    // The menu bar holds three commands and no drop-down lists.
    const QList<QAction*> commands = w.MainMenu1->actions();
    // A failed QCOMPARE leaves the test, so the indexes below are reached only with three commands
    // present.
    QCOMPARE(commands.size(), 3);
    QCOMPARE(commands[0], w.Show1);
    QCOMPARE(commands[1], w.Hide1);
    QCOMPARE(commands[2], w.Capture1);
    QCOMPARE(w.Show1->text(), QStringLiteral("Sh&ow"));
    QCOMPARE(w.Hide1->text(), QStringLiteral("&Hide"));
    QCOMPARE(w.Capture1->text(), QStringLiteral("Ca&pture..."));
    for (const QAction* command : commands) {
        QVERIFY(command->menu() == nullptr);
    }
}

void NewMainLayoutTest::startsInItsInitialState() {
    Windows hidden(false);
    // Before the window is shown: the state it is created in, which FormShow then changes.
    QCOMPARE(hidden.main->EditBytes->text(), QStringLiteral("EDIT1"));
    QCOMPARE(hidden.main->ButtonBar->text(), QStringLiteral("ButtonBar"));
    QCOMPARE(hidden.main->Terminal->plainText(), QStringLiteral("Terminal"));
    QVERIFY(hidden.main->btnStop->isEnabled());

    Windows windows;
    TNewMainFRM& w = *windows.main;
    QCOMPARE(QApplication::focusWidget(), w.EditBytes);
    QCOMPARE(w.EditBytes->text(), QString());
    QVERIFY(!w.btnStop->isEnabled());
    QVERIFY(w.btnGo->isEnabled());
    QVERIFY(w.btnCRC->isEnabled());
    QVERIFY(w.btnComms->isEnabled());
    QCOMPARE(w.ButtonBar->text(), QString());
    QCOMPARE(w.Terminal->plainText(), QString());
    QVERIFY(w.ButtonBar->isVisible());
    QVERIFY(!w.imgMorvik->isVisible());
    QVERIFY(!w.lblComPort->isVisible());
    QVERIFY(w.radEditHex->isChecked() && !w.radEditASCII->isChecked());
    QVERIFY(w.radTermHex->isChecked() && !w.radTermASCII->isChecked());
    QVERIFY(!w.ckCont->isChecked() && !w.ckRefresh->isChecked());
    QVERIFY(w.ckClearTerm->isChecked() && w.ckEcho->isChecked());
    QCOMPARE(w.SpinDelay->text(), QStringLiteral("300"));
    QCOMPARE(w.DelayValue(), 300);
    QCOMPARE(w.StatusBar->Panel(0)->text(), QStringLiteral("Requests:"));
    QCOMPARE(w.StatusBar->Panel(1)->text(), QStringLiteral("Responses:"));
    QVERIFY(!w.StatusBar->Panel(2)->text().isEmpty());
    QCOMPARE(w.StatusBar->Panel(3)->text(), QStringLiteral("961016 qzr"));
    QVERIFY(!w.ApdComPort1.Open());
    QVERIFY(windows.params->isHidden());
    // The indicator's look: yellow on blue, centred, the application icon above it.
    QCOMPARE(w.lblComPort->palette().color(QPalette::WindowText), QColor(Qt::yellow));
    QCOMPARE(w.lblComPort->palette().color(QPalette::Window), QColor(Qt::blue));
    QCOMPARE(w.lblComPort->alignment(), Qt::AlignCenter);
    QCOMPARE(w.imgMorvik->pixmap().size(), QSize(32, 32));
    // The label is hidden at start, so it is shown before it is painted into an image. The palette
    // checks above give only the colours that were set; the image shows that they are really
    // drawn.
    w.lblComPort->show();
    const QImage indicatorShown = w.lblComPort->grab().toImage();
    QCOMPARE(indicatorShown.pixelColor(1, 1), QColor(Qt::blue));
    bool yellowText = false;
    // One pixel of pure yellow is enough to prove that the text was painted. Smoothed edges are
    // blends of yellow and blue and do not count, which is why the whole image is searched instead
    // of one fixed spot.
    for (int x = 0; x < indicatorShown.width() && !yellowText; ++x) {
        for (int y = 0; y < indicatorShown.height() && !yellowText; ++y) {
            yellowText = indicatorShown.pixelColor(x, y) == QColor(Qt::yellow);
        }
    }
    QVERIFY(yellowText);
    QVERIFY(w.StatusBar->focusPolicy() == Qt::NoFocus);
    QVERIFY(windows.script.unexpected.isEmpty());
}

// At 96 dpi the panel takes rows 0 to 122, the strip 123 to 141, and the terminal the remaining
// 148 of 290. The expected values add separately scaled parts instead of scaling 142 in one go,
// since rounding the sum could differ by a pixel.
void NewMainLayoutTest::statusStripSitsUnderThePanel() {
    Windows windows;
    TNewMainFRM& w = *windows.main;
    const int width = w.centralWidget()->width();
    QCOMPARE(w.ButtonBar->geometry(), QRect(0, 0, width, Scaled(123)));
    QCOMPARE(w.StatusBar->geometry(), QRect(0, Scaled(123), width, Scaled(19)));
    QCOMPARE(w.Terminal->geometry(), QRect(0, Scaled(123) + Scaled(19), width,
                                           w.centralWidget()->height() - Scaled(123) - Scaled(19)));
    // QRect::bottom() is the last row inside the rectangle, so one more is the first row below the
    // menu bar.
    QCOMPARE(w.centralWidget()->y(), w.MainMenu1->geometry().bottom() + 1);
    // Panels 100, 100, 150 wide, side by side, sunken; the last reaches the right edge.
    const int widths[] = {Scaled(100), Scaled(100), Scaled(150)};
    int left = 0;
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(w.StatusBar->Panel(i)->geometry(), QRect(left, 0, widths[i], Scaled(19)));
        left += widths[i];
    }
    // The last panel has no width of its own but takes what the others leave: 428 less 350, so 78
    // at 96 dpi.
    QCOMPARE(w.StatusBar->Panel(3)->geometry(), QRect(left, 0, width - left, Scaled(19)));
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(w.StatusBar->Panel(i)->frameShadow(), QFrame::Sunken);
        QVERIFY(w.StatusBar->Panel(i)->alignment() & Qt::AlignLeft);
    }
}

// Each command is triggered twice in a row, as hiding a hidden panel or showing a visible one must
// change nothing. At 96 dpi the terminal is 271 high with the panel hidden and returns to 148 when
// it is shown.
void NewMainLayoutTest::hideAndShowMoveTheStatusStrip() {
    Windows windows;
    TNewMainFRM& w = *windows.main;
    const int width = w.centralWidget()->width();
    const int height = w.centralWidget()->height();
    for (int twice = 0; twice < 2; ++twice) {
        w.Hide1->trigger();
        QVERIFY(!w.ButtonBar->isVisible());
        QCOMPARE(w.StatusBar->geometry(), QRect(0, 0, width, Scaled(19)));
        QCOMPARE(w.Terminal->geometry(), QRect(0, Scaled(19), width, height - Scaled(19)));
    }
    for (int twice = 0; twice < 2; ++twice) {
        w.Show1->trigger();
        QVERIFY(w.ButtonBar->isVisible());
        QCOMPARE(w.ButtonBar->geometry(), QRect(0, 0, width, Scaled(123)));
        QCOMPARE(w.StatusBar->geometry(), QRect(0, Scaled(123), width, Scaled(19)));
        QCOMPARE(w.Terminal->y(), Scaled(123) + Scaled(19));
        QCOMPARE(w.Terminal->height(), height - Scaled(123) - Scaled(19));
    }
}

// The run state is set before hiding, so this also catches a Show that puts the controls back into
// their start-up state: Stop must still be enabled and Send still disabled.
void NewMainLayoutTest::hideLeavesTheControlsAlone() {
    Windows windows;
    TNewMainFRM& w = *windows.main;
    w.SetEditText("01 03");
    w.ckCont->setChecked(true);
    w.SetRunControls(true);
    w.Hide1->trigger();
    w.Show1->trigger();
    QCOMPARE(w.EditBytes->text(), QStringLiteral("01 03"));
    QVERIFY(w.ckCont->isChecked());
    QVERIFY(w.btnStop->isEnabled());
    QVERIFY(!w.btnGo->isEnabled());
    QCOMPARE(w.btnGo->geometry(), Scaled(4, 2, 97, 25));
}

void NewMainLayoutTest::widerWindowWidensPanelStripAndTerminal() {
    Windows windows;
    TNewMainFRM& w = *windows.main;
    const QRect spinBefore = w.SpinDelay->geometry();
    const QRect panel2Before = w.StatusBar->Panel(2)->geometry();
    const int lastBefore = w.StatusBar->Panel(3)->width();
    w.resize(w.width() + 200, w.height() + 100);
    // The window system may apply a resize later, so the width is waited for before anything else
    // is read. The 200 is in real pixels and is added unscaled on both sides.
    QTRY_COMPARE(w.centralWidget()->width(), Scaled(428) + 200);
    const int width = w.centralWidget()->width();
    QCOMPARE(w.ButtonBar->width(), width);
    QCOMPARE(w.ButtonBar->height(), Scaled(123));
    QCOMPARE(w.StatusBar->width(), width);
    QCOMPARE(w.Terminal->width(), width);
    QCOMPARE(w.Terminal->height(), w.centralWidget()->height() - Scaled(123) - Scaled(19));
    QCOMPARE(w.SpinDelay->geometry(), spinBefore);
    QCOMPARE(w.StatusBar->Panel(2)->geometry(), panel2Before);
    // The whole gain goes to the last panel, at 96 dpi from 78 to 278, while the panel before it
    // keeps its place and width.
    QCOMPARE(w.StatusBar->Panel(3)->width(), lastBefore + 200);
}

void NewMainLayoutTest::runControlsSwitchAsAGroup_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("duringRun");
    // These are locked while a run is on. The rows further down stay enabled during a run: Stop,
    // which is enabled only then, and four controls that the switch leaves alone.
    for (const char* name :
         {"EditBytes", "SpinDelay", "btnGo", "btnComms", "ckCont", "ckClearTerm", "radEditASCII",
          "radEditHex", "radTermASCII", "radTermHex", "ckEcho"}) {
        QTest::newRow(name) << QString::fromLatin1(name) << false;
    }
    QTest::newRow("btnStop") << QStringLiteral("btnStop") << true;
    for (const char* name : {"btnClearTerm", "btnCRC", "ckRefresh", "Terminal"}) {
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    }
}

void NewMainLayoutTest::runControlsSwitchAsAGroup() {
    QFETCH(QString, name);
    QFETCH(bool, duringRun);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    QWidget* control = Control(w, name);
    w.SetRunControls(true);
    QCOMPARE(control->isEnabled(), duringRun);
    w.SetRunControls(false);
    // The duringRun column cannot give this value: Stop and the four unaffected controls are all
    // enabled during a run, yet afterwards Stop alone is disabled.
    const bool afterStop = name == QStringLiteral("btnStop") ? false : true;
    QCOMPARE(control->isEnabled(), afterStop);
}

void NewMainLayoutTest::menuCommandsAndButtonsAnswerTheirKeys() {
    Windows windows;
    TNewMainFRM& w = *windows.main;
    QTest::keyClick(&w, Qt::Key_H, Qt::AltModifier);
    QVERIFY(!w.ButtonBar->isVisible());
    // The bar lets the keyboard go once the command's highlight is over.
    QTRY_VERIFY(w.MainMenu1->activeAction() == nullptr);
    QTest::keyClick(&w, Qt::Key_O, Qt::AltModifier);
    QVERIFY(w.ButtonBar->isVisible());
    QTRY_VERIFY(w.MainMenu1->activeAction() == nullptr);

    // A button's key presses it briefly, then clicks.
    w.Terminal->AddLine("x");
    QTest::keyClick(&w, Qt::Key_T, Qt::AltModifier);
    // The click follows the key press after a short delay, so the result is waited for instead of
    // being read at once.
    QTRY_COMPARE(w.Terminal->plainText(), QString());

    // The answer is queued before the key is sent, so that it is ready when the dialog opens.
    windows.script.Then(apptest::ClickCancel());
    QTest::keyClick(&w, Qt::Key_C, Qt::AltModifier);
    QTRY_VERIFY(windows.script.Done());
    // A closed dialog may leave the main window inactive, and the next Alt key needs it active
    // again.
    QVERIFY(apptest::Reactivate(w));

    // Send with the port closed: its message, in the message box.
    windows.script.Then(apptest::AcceptBox());
    QTest::keyClick(&w, Qt::Key_E, Qt::AltModifier);
    // The count is one although two dialogs have been answered: only the message box is recorded
    // in boxes, not the parameters window.
    QTRY_COMPARE(windows.script.boxes.size(), std::size_t{1});
    QCOMPARE(windows.script.boxes[0].text,
             QStringLiteral("Error: The com port is not open yet, click the Com Parms\r\nbutton "
                            "to open a port"));

    QVERIFY(apptest::Reactivate(w));

    QSignalSpy stop(w.btnStop, &QPushButton::clicked);
    // Without a run Stop is disabled and would ignore its key, so it is enabled by hand.
    w.btnStop->setEnabled(true);
    QTest::keyClick(&w, Qt::Key_S, Qt::AltModifier);
    QTRY_COMPARE(stop.count(), 1);
    QVERIFY(windows.script.unexpected.isEmpty());
}

void NewMainLayoutTest::disabledOrHiddenButtonIgnoresItsKey() {
    Windows windows;
    TNewMainFRM& w = *windows.main;
    QSignalSpy stop(w.btnStop, &QPushButton::clicked);
    QSignalSpy clear(w.btnClearTerm, &QPushButton::clicked);
    QVERIFY(!w.btnStop->isEnabled());
    QTest::keyClick(&w, Qt::Key_S, Qt::AltModifier);
    // A key that does work, pressed after it: once its click is through, the first would be too.
    QTest::keyClick(&w, Qt::Key_T, Qt::AltModifier);
    QTRY_COMPARE(clear.count(), 1);
    QCOMPARE(stop.count(), 0);

    // The same method for a hidden button, with the roles exchanged: Alt+T is now the key that
    // must do nothing, and Alt+S, sent later, is the one that works. Once Stop has clicked, a
    // click on Clear Term would have come through too. The clear count must still be the 1 from
    // the first half, and the line must still be in the terminal.
    w.Hide1->trigger();
    w.Terminal->AddLine("kept");
    // Sent to the terminal because it stays visible while the panel is hidden.
    QTest::keyClick(w.Terminal, Qt::Key_T, Qt::AltModifier);
    w.Show1->trigger();
    w.btnStop->setEnabled(true);
    QTest::keyClick(&w, Qt::Key_S, Qt::AltModifier);
    QTRY_COMPARE(stop.count(), 1);
    QCOMPARE(clear.count(), 1);
    QCOMPARE(w.Terminal->plainText(), QStringLiteral("kept"));
    QVERIFY(windows.script.unexpected.isEmpty());
}

// Supplies main() with a QApplication, which the widgets need. The include after it brings in the
// meta-object code, necessary here because the Q_OBJECT class is defined in a source file and not
// in a header.
QTEST_MAIN(NewMainLayoutTest)
#include "NewMainLayoutTest.moc"
