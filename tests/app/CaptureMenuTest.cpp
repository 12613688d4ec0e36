// Capturing from the window: the menu command and its file dialog, a failure's one box, and a
// program ended by SIGTERM in the middle of a run, which keeps every entry.

#include <signal.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "WindowFixture.h"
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
        std::fflush(stdout);
    });
    report.start(20);
    QTimer::singleShot(0, &w, [&] { w.btnGo->click(); });
    return QApplication::exec();
}

}  // namespace

class CaptureMenuTest : public QObject {
    Q_OBJECT
  private slots:
    void init() { apptest::UnmapComPorts(); }
    void cleanup() { apptest::UnmapComPorts(); }

    void menuCommandCapturesAndStops();
    void aFailedCaptureShowsOneBoxAndTheExchangeGoesOn();
    void sigtermMidRunKeepsEveryEntry();
    void closingTheWindowWritesTheLastEntries();
    void commandLineCaptureStartsWithTheProgram();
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
    AnswerFileDialog(path, proposedFolder, proposedName);
    QTest::keyClick(&w, Qt::Key_P, Qt::AltModifier);
    QTRY_COMPARE(w.Capture1->text(), QStringLiteral("Stop ca&pture"));
    QCOMPARE(proposedFolder, QDir::currentPath());
    QVERIFY2(QRegularExpression(QStringLiteral("^morvik-\\d{8}-\\d{6}\\.log$"))
                 .match(proposedName)
                 .hasMatch(),
             qPrintable(proposedName));
    QVERIFY(apptest::Reactivate(w));

    w.SetEditText("01 03 00 00 00 0A C5 CD");
    w.btnGo->click();
    QTRY_COMPARE(w.StatusBar->Panel(1)->text(), QStringLiteral("Responses: 1"));
    QTRY_VERIFY(testsupport::Slurp(path.toStdString()).find("  RX  01 03 00 00 00 0A C5 CD  +") !=
                std::string::npos);
    QTRY_VERIFY(w.MainMenu1->activeAction() == nullptr);
    QTest::keyClick(&w, Qt::Key_P, Qt::AltModifier);
    QTRY_COMPARE(w.Capture1->text(), QStringLiteral("Ca&pture..."));
    // The echo of a Modbus read, alone, is no reply to it (only 05 and 06 are answered so).
    QTRY_VERIFY(testsupport::Slurp(path.toStdString())
                    .find("  ==  request 1  8 bytes  echo yes  reply +") != std::string::npos);
    const auto lines = testsupport::Lines(testsupport::Slurp(path.toStdString()));
    QCOMPARE(lines.size(), std::size_t{5});
    QVERIFY(lines[0].ends_with("  capture started"));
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
    testsupport::StderrCapture stderrText;
    windows.script.Then(apptest::AcceptBox());
    w.Capture().Start("/dev/full");
    w.SetEditText("41 42");
    w.btnGo->click();
    QTRY_COMPARE(windows.script.boxes.size(), std::size_t{1});
    const QString message =
        QStringLiteral("The capture into /dev/full stopped: No space left on device");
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

void CaptureMenuTest::sigtermMidRunKeepsEveryEntry() {
    testsupport::Pty pty;
    testsupport::EchoDevice device(pty);
    testsupport::TempFolder folder;
    const std::string path = folder.Path() + "/run.log";
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    ::setenv("MORVIK_COM1", pty.path().c_str(), 1);
    testsupport::LoopbackProcess child(program.c_str(), {"--run-until-killed", path});
    int sent = 0;
    while (sent < 5) {
        const std::string line = child.FirstLine();
        QVERIFY2(line.starts_with("requests "), line.c_str());
        sent = std::atoi(line.c_str() + 9);
    }
    QCOMPARE(child.StopWithSignal(SIGTERM), SIGTERM);  // ended as it would without a capture
    const std::string text = testsupport::Slurp(path);
    QVERIFY(text.ends_with('\n'));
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
        QCOMPARE(pty.Read(2), std::string("AB"));
        // Gone before the capture's next write is due.
    }
    const std::string text = testsupport::Slurp(path);
    QVERIFY2(text.find("  COM1  TX  41 42\n") != std::string::npos, text.c_str());
    QVERIFY2(text.ends_with("  ==  request 1  0 bytes  echo no\n"), text.c_str());
}

void CaptureMenuTest::commandLineCaptureStartsWithTheProgram() {
    testsupport::TempFolder home;
    const std::string path = home.Path() + "/bench.jsonl";
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.Path().c_str());  // the program keeps its COM numbers there
    qunsetenv("XDG_CONFIG_HOME");
    testsupport::LoopbackProcess program(MORVIK_PROGRAM, {"--capture", path});
    qputenv("HOME", savedHome);
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::Slurp(path).ends_with("\n"), 10000);
    QCOMPARE(program.StopWithSignal(SIGTERM), SIGTERM);
    const auto lines = testsupport::Lines(testsupport::Slurp(path));
    QCOMPARE(lines.size(), std::size_t{1});
    QVERIFY2(lines[0].starts_with("{\"type\":\"capture\",\"time\":\""), lines[0].c_str());
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--run-until-killed") == 0) {
        int qtArgc = 1;
        return RunUntilKilled(qtArgc, argv, argv[2]);
    }
    QApplication application(argc, argv);
    CaptureMenuTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "CaptureMenuTest.moc"
