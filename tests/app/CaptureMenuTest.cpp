// Capturing from the window: the menu command and its file dialog, a failure's one box, a place
// no record may go refused with its box, standard descriptors that are never a capture's, and
// a program ended by SIGTERM in the middle of a run, which keeps every entry.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "WindowFixture.h"
#include "posix/UniqueFd.h"
#include "support/FileSizeLimit.h"
#include "support/LoopbackProcess.h"
#include "support/Pty.h"
#include "support/StderrCapture.h"
#include "support/TempFolder.h"
#include "support/TextFile.h"

using apptest::OpenCom1;
using apptest::Windows;

namespace {

// Answers the next file dialog: remembers what it proposed, then chooses path.
void AnswerFileDialog(QString path, QString& proposedFolder, QString& proposedName) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [=, &proposedFolder, &proposedName] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        proposedFolder = dialog->directory().absolutePath();
        auto* nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        proposedName = nameBox->text();
        // Typed, as a user would: selectFile() leaves the name box alone while it has the focus.
        nameBox->setText(path);
        static_cast<QDialog*>(dialog)->accept();
    });
    timer->start(10);
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int Count(const std::string& text, const std::string& what) {
    int count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// The program's part in sigtermMidRunKeepsEveryEntry: opens COM1, captures into path, runs
// requests continuously and says on standard output how many went out, until it is killed.
int RunUntilKilled(int argc, char** argv, const char* path) {
    QApplication application(argc, argv);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    // Without a port there is nothing to send, and the process ends with code 3 instead of waiting
    // to be killed.
    if (!OpenCom1(windows)) {
        return 3;
    }
    w.Capture().Start(path);
    w.SetEditText("41 42");
    w.SpinDelay->SetValue(100);
    w.ckCont->setChecked(true);
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [&] {
        std::printf("requests %d\n", w.Exchange().State().Requests);
        // Standard output into a pipe is buffered in blocks; without the flush the parent would
        // wait for lines that are still held here.
        std::fflush(stdout);
    });
    report.start(20);
    // The click is left to the event loop, so the run starts only once exec() is going.
    QTimer::singleShot(0, &w, [&] { w.btnGo->click(); });
    return QApplication::exec();
}

}  // namespace

class CaptureMenuTest : public QObject {
    Q_OBJECT
  private slots:
    // Qt Test calls this before every test and cleanup() after it, even a failed one, so a port
    // mapped by one test is not found by the next.
    void init() { apptest::UnmapComPorts(); }
    void cleanup() { apptest::UnmapComPorts(); }

    void menuCommandCapturesAndStops();
    void aFailedCaptureShowsOneBoxAndTheExchangeGoesOn();
    void sigtermMidRunKeepsEveryEntry();
    void closingTheWindowWritesTheLastEntries();
    void commandLineCaptureStartsWithTheProgram();
    void aPlaceNoRecordMayGoIsRefusedWithABox();
    void commandLineCaptureIntoAFifoIsRefusedAndSigtermEnds();
    void aClosedStandardOutputIsNoCapturesDescriptor();
    void aCaptureBeyondTheFileSizeLimitFailsAndTheWindowGoesOn();
};

void CaptureMenuTest::menuCommandCapturesAndStops() {
    testsupport::Pty pty;
    pty.MapTo(1);
    testsupport::EchoDevice device(pty);
    testsupport::TempFolder folder;
    Windows windows;
    TNewMainFRM& w = *windows.main;
    QVERIFY(OpenCom1(windows));
    QCOMPARE(w.Capture1->text(), QStringLiteral("Ca&pture..."));

    const QString path = QString::fromStdString(folder.Path() + "/bench.log");
    QString proposedFolder;
    QString proposedName;
    // Armed before the key press, because the dialog it opens is modal.
    AnswerFileDialog(path, proposedFolder, proposedName);
    // Alt+P comes from the mnemonic in "Ca&pture...". The caption turns to "Stop ca&pture" with
    // the same letter, so the same key ends the capture below.
    QTest::keyClick(&w, Qt::Key_P, Qt::AltModifier);
    QTRY_COMPARE(w.Capture1->text(), QStringLiteral("Stop ca&pture"));
    QCOMPARE(proposedFolder, QDir::currentPath());
    QVERIFY2(QRegularExpression(QStringLiteral("^morvik-\\d{8}-\\d{6}\\.log$"))
                 .match(proposedName)
                 .hasMatch(),
             qPrintable(proposedName));
    // The main window has to be active again after the dialog for the next Alt+P to reach its
    // menu.
    QVERIFY(apptest::Reactivate(w));

    w.SetEditText("01 03 00 00 00 0A C5 CD");
    w.btnGo->click();
    QTRY_COMPARE(w.StatusBar->Panel(1)->text(), QStringLiteral("Responses: 1"));
    // Entries reach the file with a delay, so the file is read again until the received bytes are
    // in it.
    QTRY_VERIFY(testsupport::Slurp(path.toStdString()).find("  RX  01 03 00 00 00 0A C5 CD  +") !=
                std::string::npos);
    // The menu must have let go of its command first, or the key would go to a menu still in use.
    QTRY_VERIFY(w.MainMenu1->activeAction() == nullptr);
    QTest::keyClick(&w, Qt::Key_P, Qt::AltModifier);
    QTRY_COMPARE(w.Capture1->text(), QStringLiteral("Ca&pture..."));
    // The echo of a Modbus read, alone, is no reply to it (only 05 and 06 are answered so).
    QTRY_VERIFY(testsupport::Slurp(path.toStdString())
                    .find("  ==  request 1  8 bytes  echo yes  reply +") != std::string::npos);
    const auto lines = testsupport::Lines(testsupport::Slurp(path.toStdString()));
    // The five are the start, the port, the bytes sent, the bytes received and the request's
    // summary. The fourth was already checked while waiting for it above.
    QCOMPARE(lines.size(), std::size_t{5});
    QVERIFY(lines[0].ends_with("  capture started"));
    // The port was opened before the capture began, yet the log still names it, with its settings.
    QVERIFY(lines[1].ends_with("  COM1  opened " + pty.path() + "  9600 8N2"));
    QVERIFY(lines[2].ends_with("  COM1  TX  01 03 00 00 00 0A C5 CD"));
    QVERIFY(lines[4].ends_with("  echo only"));
    // The window shows what it always did.
    QCOMPARE(w.Terminal->plainText(),
             QStringLiteral("01 03 00 00 00 0A C5 CD \n01 03 00 00 00 0A C5 CD "));
    QVERIFY(windows.script.unexpected.isEmpty());
}

void CaptureMenuTest::aFailedCaptureShowsOneBoxAndTheExchangeGoesOn() {
    testsupport::Pty pty;
    pty.MapTo(1);
    testsupport::EchoDevice device(pty);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    QVERIFY(OpenCom1(windows));
    testsupport::TempFolder folder;
    const std::string path = folder.Path() + "/bench.log";
    testsupport::StderrCapture stderrText;
    windows.script.Then(apptest::AcceptBox());
    // No file of this process may grow: the capture's first write fails as on a full disk.
    std::optional<testsupport::FileSizeLimit> full(0);
    QVERIFY(full->Set());
    w.Capture().Start(path);
    w.SetEditText("41 42");
    w.btnGo->click();
    QTRY_COMPARE(windows.script.boxes.size(), std::size_t{1});
    full.reset();
    const QString message =
        QString::fromStdString("The capture into " + path + " stopped: File too large");
    QCOMPARE(windows.script.boxes[0].text, message);
    QCOMPARE(w.Capture1->text(), QStringLiteral("Ca&pture..."));
    QVERIFY(!w.Capture().Running());
    // The first echo before the next request: one that came after it would count as its reply.
    QTRY_COMPARE(w.Exchange().State().Responses, 1);
    QVERIFY(apptest::Reactivate(w));
    w.btnGo->click();
    QTRY_COMPARE(w.Exchange().State().Responses, 1);
    QCOMPARE(w.StatusBar->Panel(1)->text(), QStringLiteral("Responses: 1"));
    QTest::qWait(300);  // a second box would have come by now
    QCOMPARE(windows.script.boxes.size(), std::size_t{1});
    QCOMPARE(Count(stderrText.Text(), "Morvik: " + message.toStdString() + "\n"), 1);
    QVERIFY(windows.script.unexpected.isEmpty());
}

// The menu's file dialog may name anything: what the rule for every record refuses gets its box,
// and the window stays as it was, a capture that ran included.
void CaptureMenuTest::aPlaceNoRecordMayGoIsRefusedWithABox() {
    testsupport::Pty pty;
    pty.MapTo(1);
    testsupport::TempFolder folder;
    const std::string fifo = folder.Path() + "/fifo.log";
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string toDevice = folder.Path() + "/device.log";
    QCOMPARE(::symlink(pty.path().c_str(), toDevice.c_str()), 0);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    QVERIFY(OpenCom1(windows));
    struct Case {
        std::string path;
        std::string problem;
    };
    const Case cases[] = {
        {fifo, "it is not a regular file"},
        {toDevice, "it is not a regular file"},
        {"/dev/stdout", "it leads into /proc, not to a file"},
    };
    for (const Case& c : cases) {
        windows.script.Then(apptest::AcceptBox());
        QString proposedFolder;
        QString proposedName;
        AnswerFileDialog(QString::fromStdString(c.path), proposedFolder, proposedName);
        QTRY_VERIFY(w.MainMenu1->activeAction() == nullptr);
        QTest::keyClick(&w, Qt::Key_P, Qt::AltModifier);
        QTRY_COMPARE(windows.script.boxes.size(), std::size_t{1});
        QCOMPARE(windows.script.boxes[0].text,
                 QString::fromStdString("The capture file " + c.path +
                                        " cannot be opened: " + c.problem));
        QCOMPARE(w.Capture1->text(), QStringLiteral("Ca&pture..."));
        QVERIFY(!w.Capture().Running());
        windows.script.boxes.clear();
        QVERIFY(apptest::Reactivate(w));
    }
    // A capture that runs goes on when the next one is refused.
    const std::string path = folder.Path() + "/bench.log";
    w.Capture().Start(path);
    QVERIFY(w.Capture().Running());
    windows.script.Then(apptest::AcceptBox());
    w.Capture().Start(fifo);
    QTRY_COMPARE(windows.script.boxes.size(), std::size_t{1});
    QVERIFY(w.Capture().Running());
    QCOMPARE(w.Capture1->text(), QStringLiteral("Stop ca&pture"));
    w.SetEditText("41 42");
    w.btnGo->click();
    QCOMPARE(pty.Read(2), std::string("AB"));
    w.Capture().Finish();
    QVERIFY2(testsupport::Slurp(path).find("  COM1  TX  41 42\n") != std::string::npos,
             testsupport::Slurp(path).c_str());
    QVERIFY(windows.script.unexpected.isEmpty());
}

void CaptureMenuTest::sigtermMidRunKeepsEveryEntry() {
    testsupport::Pty pty;
    testsupport::EchoDevice device(pty);
    testsupport::TempFolder folder;
    const std::string path = folder.Path() + "/run.log";
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    ::setenv("MORVIK_COM1", pty.path().c_str(), 1);
    // The child is this test's own executable; main() sees the argument and calls
    // RunUntilKilled(). It finds its port through the environment variable set just above, which
    // it inherits.
    testsupport::LoopbackProcess child(program.c_str(), {"--run-until-killed", path});
    int sent = 0;
    while (sent < 5) {
        const std::string line = child.FirstLine();
        QVERIFY2(line.starts_with("requests "), line.c_str());
        // The number begins after the nine characters of "requests ".
        sent = std::atoi(line.c_str() + 9);
    }
    QCOMPARE(child.StopWithSignal(SIGTERM), SIGTERM);  // ended as it would without a capture
    const std::string text = testsupport::Slurp(path);
    QVERIFY(text.ends_with('\n'));
    // The child may send more between its last report and the signal, so the reported count is
    // only a lower limit.
    QVERIFY2(Count(text, "  COM1  TX  41 42\n") >= sent, text.c_str());
    // A deferred run, recorded as it happened, each request with its window closed or cut off.
    const auto lines = testsupport::Lines(text);
    int summaries = 0;
    for (const std::string& line : lines) {
        summaries += line.find("  ==  request ") != std::string::npos ? 1 : 0;
    }
    QVERIFY(summaries >= sent);
}

void CaptureMenuTest::closingTheWindowWritesTheLastEntries() {
    testsupport::Pty pty;
    pty.MapTo(1);
    testsupport::TempFolder folder;
    const std::string path = folder.Path() + "/bench.log";
    {
        Windows windows;
        TNewMainFRM& w = *windows.main;
        QVERIFY(OpenCom1(windows));
        w.Capture().Start(path);
        w.SetEditText("41 42");
        w.btnGo->click();
        // The bytes 41 42 are "AB". Reading them here proves that the request went out, and as no
        // echo device is attached, nothing comes back.
        QCOMPARE(pty.Read(2), std::string("AB"));
        // Gone before the capture's next write is due.
    }
    const std::string text = testsupport::Slurp(path);
    QVERIFY2(text.find("  COM1  TX  41 42\n") != std::string::npos, text.c_str());
    // The request was still waiting when the window went, yet its summary is written, with 0 bytes
    // and no echo, as the last line.
    QVERIFY2(text.ends_with("  ==  request 1  0 bytes  echo no\n"), text.c_str());
}

void CaptureMenuTest::commandLineCaptureStartsWithTheProgram() {
    testsupport::TempFolder home;
    const std::string path = home.Path() + "/bench.jsonl";
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.Path().c_str());  // the program keeps its COM numbers there
    // If set, this variable would take the place of the .config folder under HOME and lead the
    // program to the real settings.
    qunsetenv("XDG_CONFIG_HOME");
    testsupport::LoopbackProcess program(MORVIK_PROGRAM, {"--capture", path});
    // The child took its copy of the environment when it started, so the test's own HOME can be
    // put back at once.
    qputenv("HOME", savedHome);
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::Slurp(path).ends_with("\n"), 10000);
    QCOMPARE(program.StopWithSignal(SIGTERM), SIGTERM);
    const auto lines = testsupport::Lines(testsupport::Slurp(path));
    // No port is opened, so the opening entry stands alone. Here it is a JSON object, where the
    // .log file above had plain text.
    QCOMPARE(lines.size(), std::size_t{1});
    QVERIFY2(lines[0].starts_with("{\"type\":\"capture\",\"time\":\""), lines[0].c_str());
}

// A FIFO given on the command line: its box, nothing opened on it for writing, and SIGTERM ends
// the program at once.
void CaptureMenuTest::commandLineCaptureIntoAFifoIsRefusedAndSigtermEnds() {
    testsupport::TempFolder home;
    const std::string fifo = home.Path() + "/bench.log";
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
    const os::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    QVERIFY(reader.Valid());
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.Path().c_str());
    qunsetenv("XDG_CONFIG_HOME");
    const std::string err = home.Path() + "/err.txt";
    testsupport::LoopbackProcess program("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>\"" + err + "\"",
                                                     MORVIK_PROGRAM, "--capture", fifo});
    qputenv("HOME", savedHome);
    const std::string told =
        "Morvik: The capture file " + fifo + " cannot be opened: it is not a regular file\n";
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::Slurp(err).find(told) != std::string::npos, 10000);
    // Nobody writes to it: a writer would have taken the FIFO's other end.
    QCOMPARE(program.StopWithSignal(SIGTERM), SIGTERM);
    char byte = 0;
    QCOMPARE(::read(reader.Get(), &byte, 1), ssize_t{0});
}

void CaptureMenuTest::aClosedStandardOutputIsNoCapturesDescriptor() {
    testsupport::TempFolder home;
    const std::string path = home.Path() + "/bench.log";
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.Path().c_str());
    qunsetenv("XDG_CONFIG_HOME");
    testsupport::LoopbackProcess program(
        "/bin/sh", {"-c", "exec \"$0\" \"$@\" <&- >&-", MORVIK_PROGRAM, "--capture", path});
    qputenv("HOME", savedHome);
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::Slurp(path).ends_with("\n"), 10000);
    const std::string fds = "/proc/" + std::to_string(program.Pid()) + "/fd/";
    for (const char* fd : {"0", "1"}) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(fds + fd, error);
        QCOMPARE(target.string(), std::string("/dev/null"));
    }
    QCOMPARE(program.StopWithSignal(SIGTERM), SIGTERM);
    QCOMPARE(testsupport::Lines(testsupport::Slurp(path)).size(), std::size_t{1});
}

// A capture that meets the file size limit fails as a full disk does, with its box, instead of
// the limit's signal ending the window.
void CaptureMenuTest::aCaptureBeyondTheFileSizeLimitFailsAndTheWindowGoesOn() {
    testsupport::TempFolder home;
    const std::string path = home.Path() + "/bench.log";
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.Path().c_str());
    qunsetenv("XDG_CONFIG_HOME");
    // No file may grow at all; what the program says goes into a pipe, which the limit spares.
    testsupport::LoopbackProcess program("/bin/sh", {"-c", "ulimit -f 0 && exec \"$0\" \"$@\" 2>&1",
                                                     MORVIK_PROGRAM, "--capture", path});
    qputenv("HOME", savedHome);
    const std::string told = "Morvik: The capture into " + path + " stopped: File too large";
    std::string line = program.FirstLine();
    while (!line.empty() && line != told) {
        line = program.FirstLine();
    }
    QCOMPARE(line, told);
    QCOMPARE(program.StopWithSignal(SIGTERM), SIGTERM);
}

int main(int argc, char** argv) {
    // Decided before any QApplication exists, because RunUntilKilled() creates its own and a
    // process can have only one.
    if (argc == 3 && std::strcmp(argv[1], "--run-until-killed") == 0) {
        // A count of 1 leaves only the program's name visible to Qt, and keeps the test's own
        // arguments from it.
        int qtArgc = 1;
        return RunUntilKilled(qtArgc, argv, argv[2]);
    }
    QApplication application(argc, argv);
    CaptureMenuTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "CaptureMenuTest.moc"
