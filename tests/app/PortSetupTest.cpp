// The port dialog and the opening of the port, over real pseudo-terminals and the real port
// component: defaults, lists, the settings that reach the device, the indicator, and every way
// an opening fails.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <cstdlib>

#include "WindowFixture.h"
#include "app/LayoutScale.h"
#include "support/Pty.h"

using apptest::Choice;
using apptest::Windows;
using layout::Scaled;

namespace {

// A missing device and a device held by someone else give this same text, so both tests compare
// with it.
constexpr const char* kInUse = "ERROR: This com port is already in use or does not exist";

// Gives the texts in list order. The order matters as much as the content, because the tests
// choose entries by index.
QStringList Items(const QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) {
        items << list->itemText(i);
    }
    return items;
}

termios DeviceSettings(const testsupport::Pty& pty) {
    termios settings{};
    // The master side reports the settings of its terminal.
    tcgetattr(pty.master(), &settings);
    return settings;
}

}  // namespace

// Most tests follow one pattern: map a port number to a pseudo-terminal, build the windows, queue
// what is to be done to each modal window, then click. The click blocks while the dialog runs, so
// steps have to be queued before it, and results are checked after it.
class PortSetupTest : public QObject {
    Q_OBJECT
  private slots:
    // Runs before each test function and data row, so that a device path set for one test does not
    // decide what the next one opens.
    void init() { apptest::UnmapComPorts(); }
    void cleanup() { apptest::UnmapComPorts(); }

    void dialogControlsSitAtTheirScaledPositions();
    void dialogStartsWithTheDefaults();
    void dialogIsTransientForTheWindowAndCentredOnTheScreen();
    void listsCannotBeTypedInto();
    void dialogTabOrder();
    void cancelEscAndCloseBoxLeaveThePortClosed_data();
    void cancelEscAndCloseBoxLeaveThePortClosed();
    void enterConfirmsTheDialog();
    void changedSelectionsAreKeptAfterCancel();

    void defaultsOpenCom1AndShowTheIndicator();
    void chosenSettingsReachTheDevice_data();
    void chosenSettingsReachTheDevice();
    void missingDeviceShowsTheMessageAndTheDialogAgain();
    void failedOpeningClosesThePortThatWasOpen();
    void deviceInUseIsRefused();
    void otherOpeningErrorGoesToTheDefaultErrorDisplay();
    void aDialogWithoutAParityChangesNothing();
    void reconfirmingReopensTheSamePort();
    void receivedBytesReachTheTerminal();
    void closingDuringAContinuousRunWaitsForStop();
};

void PortSetupTest::dialogControlsSitAtTheirScaledPositions() {
    Windows windows;
    TParamsFRM& d = *windows.params;
    QCOMPARE(d.windowTitle(), QStringLiteral("Parameters"));
    // Positions and sizes are given for 96 dpi and go through the same scaling as the dialog, so
    // the test holds at other resolutions too.
    QCOMPARE(d.size(), QSize(Scaled(299), Scaled(143)));
    QCOMPARE(d.minimumSize(), d.maximumSize());  // fixed size
    QVERIFY(!(d.windowFlags() & Qt::WindowMinMaxButtonsHint));
    struct Row {
        QWidget* control;
        QRect at96dpi;
        QString caption;
    };
    // The lists have an empty caption because only labels and buttons have theirs compared.
    const Row rows[] = {
        {d.Label3, {14, 8, 51, 13}, "Comm Port"},   {d.DropComPort, {12, 24, 79, 21}, ""},
        {d.Label4, {112, 8, 51, 13}, "Baud Rate"},  {d.DropBaudRate, {110, 24, 79, 21}, ""},
        {d.Label5, {210, 8, 26, 13}, "Parity"},     {d.DropParity, {208, 24, 79, 21}, ""},
        {d.Label6, {14, 60, 42, 13}, "Stop Bits"},  {d.DropStopBits, {12, 76, 79, 21}, ""},
        {d.Label7, {112, 60, 43, 13}, "Data Bits"}, {d.DropDataBits, {110, 76, 79, 21}, ""},
        {d.btnOk, {126, 110, 75, 25}, "OK"},        {d.btnCancel, {210, 110, 75, 25}, "Cancel"},
    };
    for (const Row& row : rows) {
        const QRect& r = row.at96dpi;
        QCOMPARE(row.control->geometry(), Scaled(r.x(), r.y(), r.width(), r.height()));
        // qobject_cast gives null for another type of control, so a list falls through both
        // branches and only its geometry is checked.
        if (auto* label = qobject_cast<QLabel*>(row.control)) {
            QCOMPARE(label->text(), row.caption);
        } else if (auto* button = qobject_cast<QPushButton*>(row.control)) {
            QCOMPARE(button->text(), row.caption);
            QVERIFY(!button->icon().isNull());
        }
    }
    QVERIFY(d.btnOk->isDefault());
    QVERIFY(!d.btnCancel->isDefault());
    QCOMPARE(Items(d.DropComPort), QStringList({"COM1", "COM2", "COM3", "COM4"}));
    // Other tests rely on these positions: index 4 is 9600, index 0 of the stop bits is "2", and
    // data bits are worked out as 8 minus the index. A changed order would make them choose
    // something else.
    QCOMPARE(Items(d.DropBaudRate), QStringList({"115200", "57600", "38400", "19200", "9600",
                                                 "4800", "2400", "1200", "300"}));
    QCOMPARE(Items(d.DropParity), QStringList({"NONE", "ODD", "EVEN", "MARK", "SPACE"}));
    QCOMPARE(Items(d.DropStopBits), QStringList({"2", "1"}));
    QCOMPARE(Items(d.DropDataBits), QStringList({"8", "7", "6", "5"}));
}

void PortSetupTest::dialogIsTransientForTheWindowAndCentredOnTheScreen() {
    Windows windows;
    TNewMainFRM& w = *windows.main;
    // Away from the middle, so that a dialog centred on the window would show it.
    w.move(w.screen()->availableGeometry().topLeft() + QPoint(10, 10));
    QVERIFY(apptest::Reactivate(w));
    const QWindow* transientParent = nullptr;
    QRect shownAt;
    // Both values are taken while the dialog is on the screen. The step then rejects it, since the
    // click below returns only when the dialog has closed.
    windows.script.Then([&](QWidget& modal) {
        transientParent = modal.windowHandle()->transientParent();
        shownAt = modal.frameGeometry();
        static_cast<QDialog&>(modal).reject();
    });
    w.btnComms->click();
    QVERIFY(windows.script.Done());
    QCOMPARE(transientParent, w.windowHandle());
    const QPoint middle = windows.params->screen()->availableGeometry().center();
    // The distance is the horizontal and the vertical offset added together: 2 and 2 pixels pass,
    // 3 and 2 do not.
    QVERIFY2((shownAt.center() - middle).manhattanLength() <= 4,
             qPrintable(QStringLiteral("centred at %1,%2, the screen's middle is %3,%4")
                            .arg(shownAt.center().x())
                            .arg(shownAt.center().y())
                            .arg(middle.x())
                            .arg(middle.y())));
    QVERIFY(windows.script.unexpected.isEmpty());
}

void PortSetupTest::dialogStartsWithTheDefaults() {
    Windows windows;
    TParamsFRM& d = *windows.params;
    // The dialog exists before it is first shown, so its defaults can be read without opening it.
    QVERIFY(d.isHidden());
    QCOMPARE(d.DropComPort->currentText(), QStringLiteral("COM1"));
    QCOMPARE(d.DropBaudRate->currentText(), QStringLiteral("9600"));
    QCOMPARE(d.DropParity->currentText(), QStringLiteral("NONE"));
    QCOMPARE(d.DropStopBits->currentText(), QStringLiteral("2"));
    QCOMPARE(d.DropDataBits->currentText(), QStringLiteral("8"));
}

void PortSetupTest::listsCannotBeTypedInto() {
    Windows windows;
    TParamsFRM& d = *windows.params;
    for (QComboBox* list :
         {d.DropComPort, d.DropBaudRate, d.DropParity, d.DropStopBits, d.DropDataBits}) {
        QVERIFY(!list->isEditable());
        QVERIFY(list->lineEdit() == nullptr);
        // An index of -1 would mean an empty selection. The user cannot type a value, so a valid
        // one has to be there from the start.
        QVERIFY(list->currentIndex() >= 0);
    }
}

void PortSetupTest::dialogTabOrder() {
    Windows windows;
    TParamsFRM& d = *windows.params;
    // Focus goes through the port, stop bits and data bits before the baud rate and parity, which
    // is not the order in rows on the screen. The port list stands at both ends to show that Tab
    // wraps round.
    const std::vector<QWidget*> order = {d.DropComPort,  d.DropStopBits, d.DropDataBits,
                                         d.DropBaudRate, d.DropParity,   d.btnOk,
                                         d.btnCancel,    d.DropComPort};
    std::vector<QWidget*> visited;
    windows.script.Then([&](QWidget&) {
        // Focus only moves in an active window, so the dialog is made active before the first key.
        QVERIFY(apptest::Reactivate(d));
        d.DropComPort->setFocus();
        // Notes the focused control, then presses Tab. Eight entries take seven presses, and the
        // last control reached is noted after the loop.
        for (std::size_t i = 0; i + 1 < order.size(); ++i) {
            visited.push_back(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        visited.push_back(QApplication::focusWidget());
        d.reject();
    });
    windows.main->btnComms->click();
    QCOMPARE(visited, order);
}

void PortSetupTest::cancelEscAndCloseBoxLeaveThePortClosed_data() {
    QTest::addColumn<int>("way");
    QTest::newRow("Cancel") << 0;
    QTest::newRow("Esc") << 1;
    QTest::newRow("close box") << 2;
}

void PortSetupTest::cancelEscAndCloseBoxLeaveThePortClosed() {
    QFETCH(int, way);
    testsupport::Pty pty;
    // COM1 leads to a device that could be opened, so a closed port at the end comes from the way
    // the dialog was left and not from a missing device.
    pty.MapTo(1);
    Windows windows;
    // The numbers are those of the data rows: 0 Cancel, 1 Esc, and anything else the close box.
    windows.script.Then(way == 0   ? apptest::ClickCancel()
                        : way == 1 ? apptest::PressKey(Qt::Key_Escape)
                                   : apptest::CloseWindow());
    windows.main->btnComms->click();
    QVERIFY(windows.script.Done());
    QVERIFY(!windows.main->ApdComPort1.Open());
    QVERIFY(!windows.main->imgMorvik->isVisible());
    QVERIFY(!windows.main->lblComPort->isVisible());
    QVERIFY(windows.script.boxes.empty());
    QVERIFY(windows.script.unexpected.isEmpty());
}

void PortSetupTest::enterConfirmsTheDialog() {
    testsupport::Pty pty;
    pty.MapTo(1);
    Windows windows;
    // The key goes to the dialog and not to a particular button, so it is the default button, OK,
    // that has to answer it.
    windows.script.Then(apptest::PressKey(Qt::Key_Return));
    windows.main->btnComms->click();
    QVERIFY(windows.main->ApdComPort1.Open());
}

void PortSetupTest::changedSelectionsAreKeptAfterCancel() {
    testsupport::Pty pty;
    pty.MapTo(1);
    Windows windows;
    // Chooses COM3, 115200 and MARK by index and then cancels. Cancel leaves the port closed but
    // does not put the lists back.
    windows.script.Then([](QWidget& modal) {
        auto& d = static_cast<TParamsFRM&>(modal);
        d.DropComPort->setCurrentIndex(2);
        d.DropBaudRate->setCurrentIndex(0);
        d.DropParity->setCurrentIndex(3);
        d.btnCancel->click();
    });
    QString comShown;
    // This step waits in the queue for the second click. The port is read while the dialog is
    // shown again, which proves that showing it does not reset the choice.
    windows.script.Then([&](QWidget& modal) {
        auto& d = static_cast<TParamsFRM&>(modal);
        comShown = d.DropComPort->currentText();
        d.btnCancel->click();
    });
    windows.main->btnComms->click();
    QVERIFY(!windows.main->ApdComPort1.Open());
    windows.main->btnComms->click();
    QCOMPARE(comShown, QStringLiteral("COM3"));
    QCOMPARE(windows.params->DropBaudRate->currentText(), QStringLiteral("115200"));
    QCOMPARE(windows.params->DropParity->currentText(), QStringLiteral("MARK"));
    QVERIFY(!windows.main->ApdComPort1.Open());
}

void PortSetupTest::defaultsOpenCom1AndShowTheIndicator() {
    testsupport::Pty pty;
    pty.MapTo(1);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    windows.script.Then(apptest::ClickOk());
    w.btnComms->click();
    QVERIFY(windows.script.boxes.empty());
    QVERIFY(w.ApdComPort1.Open());
    QCOMPARE(w.ApdComPort1.ComNumber(), std::uint16_t{1});
    QVERIFY(w.imgMorvik->isVisible());
    QVERIFY(w.lblComPort->isVisible());
    QCOMPARE(w.lblComPort->text(), QStringLiteral("COM1"));
    // Read from the terminal itself, so these checks cover what was applied to the device and not
    // just what the component remembers.
    const termios settings = DeviceSettings(pty);
    QCOMPARE(cfgetospeed(&settings), speed_t(B9600));
    QCOMPARE(settings.c_cflag & CSIZE, tcflag_t(CS8));
    QVERIFY(settings.c_cflag & CSTOPB);  // two stop bits
    QVERIFY(!(settings.c_cflag & PARENB));
    // Neither hardware nor software flow control is on. With IXON set, the terminal would take the
    // bytes 0x11 and 0x13 for control characters instead of data.
    QVERIFY(!(settings.c_cflag & CRTSCTS));
    QVERIFY(!(settings.c_iflag & (IXON | IXOFF)));
}

void PortSetupTest::chosenSettingsReachTheDevice_data() {
    QTest::addColumn<int>("com");
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<int>("parityIndex");
    QTest::addColumn<int>("stopIndex");
    QTest::addColumn<int>("dataIndex");
    QTest::addColumn<uint>("speed");
    QTest::addColumn<uint>("parityBits");
    QTest::addColumn<bool>("twoStopBits");
    // The first five values are list indexes, so COM2 is 1; the rest are what the device should
    // show. Here 0 is 115200, 1 is ODD, 1 is one stop bit and 1 is seven data bits.
    QTest::newRow("COM2 115200 odd 1 7")
        << 1 << 0 << 1 << 1 << 1 << uint(B115200) << uint(PARENB | PARODD) << false;
    QTest::newRow("COM3 19200 even 2 6")
        << 2 << 3 << 2 << 0 << 2 << uint(B19200) << uint(PARENB) << true;
    // CMSPAR makes the parity bit fixed: with PARODD it is mark, without it space. This row and
    // the next differ in that flag.
    QTest::newRow("COM4 300 mark 1 5")
        << 3 << 8 << 3 << 1 << 3 << uint(B300) << uint(PARENB | PARODD | CMSPAR) << false;
    QTest::newRow("COM1 1200 space 2 8")
        << 0 << 7 << 4 << 0 << 0 << uint(B1200) << uint(PARENB | CMSPAR) << true;
}

void PortSetupTest::chosenSettingsReachTheDevice() {
    QFETCH(int, com);
    QFETCH(int, baudIndex);
    QFETCH(int, parityIndex);
    QFETCH(int, stopIndex);
    QFETCH(int, dataIndex);
    QFETCH(uint, speed);
    QFETCH(uint, parityBits);
    QFETCH(bool, twoStopBits);
    testsupport::Pty pty;
    // MapTo takes the port number, while the column holds the list index.
    pty.MapTo(com + 1);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    windows.script.Then(apptest::Choose({com, baudIndex, parityIndex, stopIndex, dataIndex}));
    w.btnComms->click();
    QVERIFY(w.ApdComPort1.Open());
    QCOMPARE(w.ApdComPort1.ComNumber(), std::uint16_t(com + 1));
    QCOMPARE(w.lblComPort->text(), QStringLiteral("COM%1").arg(com + 1));
    QVERIFY(w.lblComPort->isVisible() && w.imgMorvik->isVisible());
    const termios settings = DeviceSettings(pty);
    QCOMPARE(uint(cfgetospeed(&settings)), speed);
    // A pseudo-terminal keeps the speed, the stop bits and the kind of parity, but forces
    // eight data bits and parity off; the component shows what it applied for those two.
    QCOMPARE(uint(settings.c_cflag & (PARODD | CMSPAR)), parityBits & ~uint(PARENB));
    QCOMPARE(bool(settings.c_cflag & CSTOPB), twoStopBits);
    QCOMPARE(uint(settings.c_cflag & CSIZE), uint(CS8));
    // The index is cast straight to the enumeration, so the parity list and TParity have to keep
    // the same order.
    QCOMPARE(w.ApdComPort1.Parity(), static_cast<port::TParity>(parityIndex));
    // The list runs from 8 down to 5, so index 3 gives 8 - 3 = 5 data bits.
    QCOMPARE(uint(w.ApdComPort1.DataBits()), uint(8 - dataIndex));
    QCOMPARE(uint(w.ApdComPort1.StopBits()), twoStopBits ? 2u : 1u);
}

void PortSetupTest::missingDeviceShowsTheMessageAndTheDialogAgain() {
    // A new, empty folder makes sure that nothing exists under the path.
    QTemporaryDir folder;
    setenv("MORVIK_COM2", qPrintable(folder.filePath("no-such-device")), 1);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    bool shownAgain = false;
    // Three modal windows in a row from one click: the dialog, the message, and the dialog again,
    // which has to be cancelled for the click to return.
    windows.script.Then(apptest::Choose({1, 4, 0, 0, 0}))
        .Then(apptest::AcceptBox())
        .Then([&](QWidget& modal) {
            auto& d = static_cast<TParamsFRM&>(modal);
            // The dialog comes back with the failed choice still selected, so the user can correct
            // it.
            shownAgain = d.DropComPort->currentText() == QStringLiteral("COM2");
            d.btnCancel->click();
        });
    w.btnComms->click();
    QVERIFY(windows.script.Done());
    QVERIFY(shownAgain);
    QCOMPARE(windows.script.boxes.size(), std::size_t{1});
    QCOMPARE(windows.script.boxes[0].text, QString::fromLatin1(kInUse));
    // This message has no icon, unlike the other opening errors, which are shown as critical.
    QCOMPARE(windows.script.boxes[0].icon, QMessageBox::NoIcon);
    QCOMPARE(windows.script.boxes[0].title, QStringLiteral("Morvik"));
    QVERIFY(!w.ApdComPort1.Open());
    QVERIFY(!w.imgMorvik->isVisible());
    QVERIFY(!w.lblComPort->isVisible());
    QVERIFY(windows.script.unexpected.isEmpty());
}

void PortSetupTest::failedOpeningClosesThePortThatWasOpen() {
    testsupport::Pty pty;
    pty.MapTo(1);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    windows.script.Then(apptest::ClickOk());
    w.btnComms->click();
    QVERIFY(w.ApdComPort1.Open());
    // COM2 maps to nothing that exists.
    setenv("MORVIK_COM2", "/dev/null/none", 1);
    windows.script.Then(apptest::Choose({1, 4, 0, 0, 0}))
        .Then(apptest::AcceptBox())
        .Then(apptest::ClickCancel());
    w.btnComms->click();
    QVERIFY(windows.script.Done());
    // The port that was open before is not opened again when the new choice fails.
    QVERIFY(!w.ApdComPort1.Open());
    QVERIFY(!w.lblComPort->isVisible());
    // Send now reports that no port is open.
    windows.script.Then(apptest::AcceptBox());
    w.SetEditText("01");
    w.btnGo->click();
    // The failed opening has left a box of its own in the list, so the one from Send is the last.
    QCOMPARE(windows.script.boxes.back().text,
             QStringLiteral("Error: The com port is not open yet, click the Com Parms\r\nbutton "
                            "to open a port"));
    QVERIFY(windows.script.unexpected.isEmpty());
}

void PortSetupTest::deviceInUseIsRefused() {
    testsupport::Pty pty;
    pty.MapTo(1);
    port::TApdComPort holder;  // another program holding the device
    holder.SetComNumber(1);
    // The holder gets its path directly and has to be open before the dialog is confirmed, so that
    // the window's own port meets a device already in use.
    holder.SetDevicePath(pty.path());
    holder.SetOpen(true);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    windows.script.Then(apptest::ClickOk()).Then(apptest::AcceptBox()).Then(apptest::ClickCancel());
    w.btnComms->click();
    QVERIFY(windows.script.Done());
    QCOMPARE(windows.script.boxes.size(), std::size_t{1});
    QCOMPARE(windows.script.boxes[0].text, QString::fromLatin1(kInUse));
    QVERIFY(!w.ApdComPort1.Open());
    QVERIFY(!w.imgMorvik->isVisible());

    // Once the other program lets go, the same choice opens.
    holder.SetOpen(false);
    windows.script.Then(apptest::ClickOk());
    w.btnComms->click();
    QVERIFY(w.ApdComPort1.Open());
    QVERIFY(w.lblComPort->isVisible());
    QVERIFY(windows.script.unexpected.isEmpty());
}

void PortSetupTest::otherOpeningErrorGoesToTheDefaultErrorDisplay() {
    testsupport::Pty pty;
    pty.MapTo(1);
    QTemporaryDir folder;
    const QString loop = folder.filePath("loop");
    QVERIFY(symlink(qPrintable(loop), qPrintable(loop)) == 0);  // opening it fails with ELOOP
    setenv("MORVIK_COM3", qPrintable(loop), 1);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    // COM1 is opened first so that the indicator is showing. Otherwise its absence after the
    // failure would prove nothing.
    windows.script.Then(apptest::ClickOk());
    w.btnComms->click();
    QVERIFY(w.lblComPort->isVisible());

    // No third step is queued: after this kind of error the dialog must not return, and one that
    // did would be recorded as unexpected.
    windows.script.Then(apptest::Choose({2, 4, 0, 0, 0})).Then(apptest::AcceptBox());
    w.btnComms->click();
    QVERIFY(windows.script.Done());  // and the dialog did not come back
    QCOMPARE(windows.script.boxes.size(), std::size_t{1});
    const apptest::Box& box = windows.script.boxes[0];
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, QStringLiteral("Morvik"));
    // The text has to name the path and end with a full stop. The next check makes sure that it is
    // not just the in-use message with a full stop added.
    QVERIFY2(box.text.contains(loop) && box.text.endsWith(QLatin1Char('.')), qPrintable(box.text));
    QVERIFY(box.text != QString::fromLatin1(kInUse) + QLatin1Char('.'));
    QVERIFY(!w.ApdComPort1.Open());
    // No port is open, so the indicator does not name one.
    QVERIFY(!w.imgMorvik->isVisible());
    QVERIFY(!w.lblComPort->isVisible());
    QVERIFY(windows.script.unexpected.isEmpty());
}

void PortSetupTest::aDialogWithoutAParityChangesNothing() {
    testsupport::Pty pty;
    pty.MapTo(1);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    QVERIFY(apptest::OpenCom1(windows));
    windows.script
        .Then([](QWidget& modal) {
            auto& dialog = static_cast<TParamsFRM&>(modal);
            // The port is changed as well, to COM2. If part of the choice were applied before the
            // missing parity was noticed, the port number checked below would no longer be 1.
            dialog.DropComPort->setCurrentIndex(1);
            dialog.DropParity->setCurrentIndex(-1);  // only a program can leave it so
            dialog.btnOk->click();
        })
        .Then(apptest::AcceptBox());
    w.btnComms->click();
    QVERIFY(windows.script.Done());  // and the dialog did not come back
    QCOMPARE(windows.script.boxes.size(), std::size_t{1});
    QCOMPARE(windows.script.boxes[0].text,
             QStringLiteral("No parity is selected in the port dialog."));
    QCOMPARE(windows.script.boxes[0].icon, QMessageBox::Critical);
    // The port that was open is still open, and the indicator still names it.
    QVERIFY(w.ApdComPort1.Open());
    QCOMPARE(w.ApdComPort1.ComNumber(), std::uint16_t{1});
    QVERIFY(w.lblComPort->isVisible());
    QCOMPARE(w.lblComPort->text(), QStringLiteral("COM1"));
    QVERIFY(windows.script.unexpected.isEmpty());
}

void PortSetupTest::reconfirmingReopensTheSamePort() {
    testsupport::Pty pty;
    pty.MapTo(1);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    windows.script.Then(apptest::ClickOk());
    w.btnComms->click();
    w.SetEditText("01 03");
    w.btnGo->click();  // a single send arms the echo trigger
    // Takes the sent bytes off the pseudo-terminal, and at the same time proves that the send is
    // over before the port is opened again.
    QCOMPARE(pty.Read(2), std::string("\x01\x03"));

    windows.script.Then(apptest::ClickOk());
    w.btnComms->click();
    QVERIFY(windows.script.Done());
    QVERIFY(windows.script.boxes.empty());
    QVERIFY(w.ApdComPort1.Open());
    QVERIFY(w.lblComPort->isVisible());
    QCOMPARE(w.lblComPort->text(), QStringLiteral("COM1"));
    // The trigger survived the reopening: the echo still counts.
    pty.Write("\x01\x03");
    // The echo comes in through the event loop, so the count is waited for and not read at once.
    QTRY_COMPARE(w.StatusBar->Panel(1)->text(), QStringLiteral("Responses: 1"));
}

void PortSetupTest::receivedBytesReachTheTerminal() {
    testsupport::Pty pty;
    pty.MapTo(1);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    windows.script.Then(apptest::ClickOk());
    w.btnComms->click();
    QVERIFY(w.ApdComPort1.Open());
    // The port's worker hands the arrival to the window's event loop.
    pty.Write(std::string("\x06\x00\x01", 3));
    // Each byte is shown as two hex digits and a space, so the last one leaves a space at the end.
    QTRY_COMPARE(w.Terminal->plainText(), QStringLiteral("06 00 01 "));
    QCOMPARE(w.Terminal->styleAt(0).colour, exchange::RxColour);
}

void PortSetupTest::closingDuringAContinuousRunWaitsForStop() {
    testsupport::Pty pty;
    pty.MapTo(1);
    // Echoes what is sent, so that the continuous run gets its answers.
    testsupport::EchoDevice device(pty);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    windows.script.Then(apptest::ClickOk());
    w.btnComms->click();
    QVERIFY(w.ApdComPort1.Open());
    w.SetEditText("01 03 00 00 00 0A");
    w.ckCont->setChecked(true);
    bool openAfterClose = false;
    // Runs inside the first pause of the run: ask to close, then press Stop.
    QTimer::singleShot(0, &w, [&] {
        w.close();
        // During the run the close is only noted: the window stays visible and remembers the
        // request.
        openAfterClose = w.isVisible() && w.CloseRequested();
        // Stop is put off to a later turn of the event loop, so the state after close() is
        // recorded while the run is still going.
        QTimer::singleShot(0, &w, [&] { w.btnStop->click(); });
    });
    w.btnGo->click();
    QVERIFY(openAfterClose);
    // Nothing calls close() a second time, so the window has to carry out the noted request itself
    // once the run has stopped.
    QVERIFY(!w.isVisible());
    QVERIFY(w.Exchange().State().Requests >= 1);
    QVERIFY(windows.script.unexpected.isEmpty());
}

QTEST_MAIN(PortSetupTest)
#include "PortSetupTest.moc"
