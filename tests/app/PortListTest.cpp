// COM1 to COM4 on a machine: the dialog's list says what each number is and follows adapters
// plugged in or out while it is shown; the port opens the device its number stands for, and a
// failed opening says on standard error which path that was and why. Fake machine trees under
// the real dialog and the real port component.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "WindowFixture.h"
#include "devices/ComNumberFile.h"
#include "devices/ComPorts.h"
#include "support/FakeMachine.h"
#include "support/Pty.h"
#include "support/StderrCapture.h"
#include "support/TempFolder.h"

using apptest::Choice;
using apptest::Windows;
using testsupport::FakeMachine;

namespace {

// The tests below expect this adapter at /dev/ttyUSB1, which leaves ttyUSB0 to the FT232R. Its
// byId, product and serial also go into the number file by hand, so the file and the plugged
// device agree.
const FakeMachine::Usb kCp2102 = testsupport::Cp2102();

// A machine and a number file of its own, so no test sees the real devices or settings.
struct Machine {
    // A test that needs more, such as a command-line path, changes the returned copy before it
    // builds ComPorts from it.
    devices::ComPorts::Options Options() const {
        devices::ComPorts::Options options;
        options.root = fake.Root();
        options.numberFile = config + "/com-numbers";
        return options;
    }
    // Without the machine's folder, as the dialog shows it.
    QString Shown(const QComboBox* list, int index, int role) const {
        // The fake root lies in front of each device path. With it cut out, an expected line can
        // be written as a fixed text such as "COM1  16550A UART - /dev/ttyS0".
        return list->itemData(index, role).toString().remove(QString::fromStdString(fake.Root()));
    }

    FakeMachine fake;
    // Must stay above config: members are initialised in the order they are declared, and config
    // takes its value from folder.Path().
    testsupport::TempFolder folder{"morvik-config"};
    std::string config = folder.Path();
};

// Gives the whole line around the first match, without its newline, or an empty string when
// nothing matches. For "a\nbc\nd" and "c" the match is at 3, start is 1 and end is 4, so two
// characters from position 2 give "bc". On the very first line start is npos, and the unsigned end
// - start - 1 wraps round to end, which is the right length.
QString FirstLine(const std::string& text, const std::string& containing) {
    const auto at = text.find(containing);
    if (at == std::string::npos) {
        return {};
    }
    const auto start = text.rfind('\n', at);
    const auto end = text.find('\n', at);
    return QString::fromStdString(
        text.substr(start == std::string::npos ? 0 : start + 1,
                    end == std::string::npos ? std::string::npos : end - start - 1));
}

}  // namespace

class PortListTest : public QObject {
    Q_OBJECT
  private slots:
    // Qt Test runs this before each test function and each data row. A setenv changes the
    // environment of the whole process, so a port mapped by one test would otherwise still be
    // there for the next.
    void init() { apptest::UnmapComPorts(); }
    void cleanup() { apptest::UnmapComPorts(); }

    void listSaysWhatEachNumberIs();
    void listFollowsAdaptersWhileShown();
    void anotherProgramsHoldOnTheNumbersHoldsNothingUp();
    void keptNumberOpensItsAdapter();
    void consoleAskedForByNameOpensWithAWarning();
    void openingErrorNamesThePathAndTheRule_data();
    void openingErrorNamesThePathAndTheRule();
};

void PortListTest::listSaysWhatEachNumberIs() {
    Machine machine;
    machine.fake.AddUart("ttyS0", "4", 0);
    machine.fake.Plug(testsupport::Ft232r(0, "A10KXYZ"));
    // One tab-separated line keeps COM2 for an adapter that is not plugged in. That is why the
    // FT232R is expected at COM3 and not at COM2. The stream is a temporary, so the file is
    // flushed and closed before ComPorts is built.
    std::ofstream(machine.config + "/com-numbers")
        << "COM2\t" << machine.fake.ById(kCp2102.byId) << "\t100\t" << kCp2102.product << "\t"
        << kCp2102.serial << "\n";
    devices::ComPorts ports(machine.Options());
    TParamsFRM d(&ports);
    d.show();
    QVERIFY(d.isVisible());

    const QStringList expected = {
        "COM1  16550A UART - /dev/ttyS0",
        "COM2  not connected (CP2102 USB to UART Bridge Controller, 0001)",
        "COM3  FT232R USB UART (FTDI) - /dev/ttyUSB0",
        "COM4  free",
    };
    // The same line must reach assistive tools: the accessible name of each row is compared with
    // the description, not with the short "COM1" of the closed box.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(d.DropComPort->view());
    QVERIFY(list != nullptr);
    for (int i = 0; i < 4; ++i) {
        // The closed box and the index are as before.
        QCOMPARE(d.DropComPort->itemText(i), QStringLiteral("COM%1").arg(i + 1));
        QCOMPARE(machine.Shown(d.DropComPort, i, TParamsFRM::kDescriptionRole), expected[i]);
        QAccessibleInterface* item = list->child(i);
        QVERIFY(item != nullptr);
        QCOMPARE(item->text(QAccessible::Name).remove(QString::fromStdString(machine.fake.Root())),
                 expected[i]);
    }
    QCOMPARE(d.DropComPort->currentText(), QStringLiteral("COM1"));

    // The open list is wide enough for its longest line, and it is that line it shows.
    d.DropComPort->showPopup();
    QAbstractItemView* view = d.DropComPort->view();
    QTRY_VERIFY(view->isVisible());
    const QString longest = d.DropComPort->itemData(1, TParamsFRM::kDescriptionRole).toString();
    // Measured with the view's own font, and on the unshortened text with the fake root still in
    // it if there is any, since that is what gets drawn.
    QVERIFY2(view->viewport()->width() >= view->fontMetrics().horizontalAdvance(longest),
             qPrintable(QStringLiteral("%1 px for %2 px")
                            .arg(view->viewport()->width())
                            .arg(view->fontMetrics().horizontalAdvance(longest))));
    d.DropComPort->hidePopup();
    d.hide();
}

void PortListTest::listFollowsAdaptersWhileShown() {
    Machine machine;
    devices::ComPorts ports(machine.Options());
    TParamsFRM d(&ports);
    d.show();
    QVERIFY(d.isVisible());
    QCOMPARE(machine.Shown(d.DropComPort, 0, TParamsFRM::kDescriptionRole),
             QStringLiteral("COM1  free"));

    // Nothing asks the dialog to look. QTRY runs the event loop while it waits, so the line has to
    // change by the dialog's own doing within five seconds.
    machine.fake.Plug(kCp2102);
    QTRY_COMPARE_WITH_TIMEOUT(
        machine.Shown(d.DropComPort, 0, TParamsFRM::kDescriptionRole),
        QStringLiteral("COM1  CP2102 USB to UART Bridge Controller (Silicon Labs) - /dev/ttyUSB1"),
        5000);
    machine.fake.Unplug("ttyUSB1");
    // The number stays with the adapter after it is gone: COM1 turns to "not connected" and not
    // back to "free".
    QTRY_COMPARE_WITH_TIMEOUT(
        machine.Shown(d.DropComPort, 0, TParamsFRM::kDescriptionRole),
        QStringLiteral("COM1  not connected (CP2102 USB to UART Bridge Controller, 0001)"), 5000);
    // The accessible text is a role of its own, so it has to be renewed together with the
    // description.
    QCOMPARE(machine.Shown(d.DropComPort, 0, Qt::AccessibleTextRole),
             QStringLiteral("COM1  not connected (CP2102 USB to UART Bridge Controller, 0001)"));

    // Hidden, it does not look; shown again, it sees what changed meanwhile.
    d.hide();
    machine.fake.Plug(kCp2102);
    // The wait runs the event loop, so a look still going on behind the hidden dialog would have
    // its chance to change the line.
    QTest::qWait(400);
    QCOMPARE(machine.Shown(d.DropComPort, 0, TParamsFRM::kDescriptionRole),
             QStringLiteral("COM1  not connected (CP2102 USB to UART Bridge Controller, 0001)"));
    d.show();
    // A plain compare with no waiting: the look has to be finished by the time show() returns.
    QCOMPARE(
        machine.Shown(d.DropComPort, 0, TParamsFRM::kDescriptionRole),
        QStringLiteral("COM1  CP2102 USB to UART Bridge Controller (Silicon Labs) - /dev/ttyUSB1"));
    d.hide();
}

// Another program holding the number file's lock does not hold the dialog up: it shows the
// numbers at once, read without the lock, and writes them once the lock is free.
void PortListTest::anotherProgramsHoldOnTheNumbersHoldsNothingUp() {
    Machine machine;
    machine.fake.Plug(kCp2102);
    const std::string file = machine.config + "/com-numbers";
    // The lock is on a file beside the number file, so holding it does not create com-numbers
    // itself. The checks further down rely on that file being absent.
    const int held = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(held >= 0);
    QCOMPARE(::flock(held, LOCK_EX), 0);  // another open file: it conflicts in this process too
    // Starts before the component and the dialog exist, so that a message given while they are set
    // up is caught too.
    testsupport::StderrCapture said;
    devices::ComPorts ports(machine.Options());
    TParamsFRM d(&ports);
    d.show();
    QCOMPARE(
        machine.Shown(d.DropComPort, 0, TParamsFRM::kDescriptionRole),
        QStringLiteral("COM1  CP2102 USB to UART Bridge Controller (Silicon Labs) - /dev/ttyUSB1"));
    QVERIFY(!std::filesystem::exists(file));
    QVERIFY(said.WaitFor("for over 20 ms; it is written at a later look"));
    QTest::qWait(600);  // looks again meanwhile, and is still held off
    QVERIFY(!std::filesystem::exists(file));
    ::close(held);
    // Closing the only descriptor releases the lock. Nothing else prompts the write, so it has to
    // come from a later look of the dialog that is still shown.
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(file), 5000);
    QCOMPARE(devices::LoadNumbers(file).numbers[0].stableName, machine.fake.ById(kCp2102.byId));
    d.hide();
}

void PortListTest::keptNumberOpensItsAdapter() {
    testsupport::Pty pty;
    Machine machine;
    machine.fake.AddUart("ttyS0", "4", 0);  // takes COM1
    machine.fake.Plug(kCp2102);
    // Makes the adapter's node lead to the pseudo-terminal, so bytes sent through COM2 can be read
    // back from pty.
    machine.fake.NodeTo("ttyUSB1", pty.path());
    devices::ComPorts ports(machine.Options());
    Windows windows(true, &ports);
    TNewMainFRM& w = *windows.main;
    // The values are list indexes in the order port, baud rate, parity, stop bits, data bits: 1 is
    // COM2 and 4 is 9600. The step is queued first because the click does not return until the
    // dialog is done.
    windows.script.Then(apptest::Choose({1, 4, 0, 0, 0}));
    w.btnComms->click();
    QVERIFY(windows.script.Done());
    QVERIFY(w.ApdComPort1.Open());
    QCOMPARE(w.lblComPort->text(), QStringLiteral("COM2"));
    w.ApdComPort1.TransmitString("hi");
    QCOMPARE(QString::fromStdString(pty.Read(2)), QStringLiteral("hi"));
    QVERIFY(windows.script.unexpected.isEmpty());
}

void PortListTest::consoleAskedForByNameOpensWithAWarning() {
    testsupport::Pty pty;
    Machine machine;
    machine.fake.AddUart("ttyS0", "4", 0);
    machine.fake.SetConsoles("ttyS0");
    machine.fake.NodeTo("ttyS0", pty.path());
    devices::ComPorts::Options options = machine.Options();
    // Entry 0 stands for COM1. The console's path is named outright here, and the opening is
    // expected to succeed with a warning.
    options.commandLine[0] = machine.fake.Dev("ttyS0");
    devices::ComPorts ports(options);
    Windows windows(true, &ports);
    TNewMainFRM& w = *windows.main;
    testsupport::StderrCapture said;
    windows.script.Then(apptest::ClickOk());
    w.btnComms->click();
    QVERIFY(windows.script.Done());
    QVERIFY(w.ApdComPort1.Open());
    w.ApdComPort1.TransmitString("hi");
    QCOMPARE(QString::fromStdString(pty.Read(2)), QStringLiteral("hi"));
    QVERIFY(said.WaitFor("the system console"));
    // Exactly one message: the warning is not repeated, and no other message with this prefix
    // comes with it.
    QCOMPARE(said.Count("Morvik: "), std::size_t{1});
    QCOMPARE(FirstLine(said.Text(), "system console"),
             QString::fromStdString("Morvik: COM1 opens " + machine.fake.Dev("ttyS0") +
                                    ", the system console: the kernel writes its messages there "
                                    "too, and what is sent goes to whatever reads the console"));
    QCOMPARE(machine.Shown(windows.params->DropComPort, 0, TParamsFRM::kDescriptionRole),
             QStringLiteral("COM1  system console - /dev/ttyS0"));
    QVERIFY(windows.script.unexpected.isEmpty());
}

// One row for each way a number can get its path, with the words by which the message has to name
// that way.
void PortListTest::openingErrorNamesThePathAndTheRule_data() {
    QTest::addColumn<int>("com");
    QTest::addColumn<QString>("rule");
    QTest::newRow("command line") << 1 << "--com1";
    QTest::newRow("environment") << 2 << "MORVIK_COM2";
    QTest::newRow("kept number") << 3 << "kept number";
}

void PortListTest::openingErrorNamesThePathAndTheRule() {
    QFETCH(int, com);
    QFETCH(QString, rule);
    Machine machine;
    const std::string missing = machine.config + "/no-such-device";
    devices::ComPorts::Options options = machine.Options();
    // All three rules are set up in every run, each for a different number but with the same
    // missing path. Only the chosen number is opened, so the rule named in the message must belong
    // to that number.
    options.commandLine[0] = missing;
    setenv("MORVIK_COM2", missing.c_str(), 1);
    std::ofstream(machine.config + "/com-numbers") << "COM3\t" << missing << "\t100\tGone\t\n";
    devices::ComPorts ports(options);
    Windows windows(true, &ports);
    TNewMainFRM& w = *windows.main;
    testsupport::StderrCapture said;
    // The port number counts from 1 and the list from 0, so COM3 is index 2. After the error box
    // the dialog comes back, and the last step cancels it so that the click can return.
    windows.script.Then(apptest::Choose({com - 1, 4, 0, 0, 0}))
        .Then(apptest::AcceptBox())
        .Then(apptest::ClickCancel());
    w.btnComms->click();
    QVERIFY(windows.script.Done());
    QCOMPARE(windows.script.boxes.size(), std::size_t{1});
    QCOMPARE(windows.script.boxes[0].text,
             QStringLiteral("ERROR: This com port is already in use or does not exist"));
    QVERIFY(said.WaitFor("did not open"));
    // For the first row this reads "COM1 (path, by --com1) did not open", with the path given a
    // second time in the reason. Path and rule go into one arg call, so a percent sign in the path
    // is not taken for a place marker.
    QCOMPARE(FirstLine(said.Text(), "did not open"),
             QStringLiteral("Morvik: COM%1 (%2, by %3) did not open: Serial device %2 (COM%1) "
                            "does not exist")
                 .arg(com)
                 .arg(QString::fromStdString(missing), rule));
}

QTEST_MAIN(PortListTest)
#include "PortListTest.moc"
