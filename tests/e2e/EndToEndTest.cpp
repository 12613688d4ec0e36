// A request's whole road: typed into the real window, put on a real pseudo-terminal by the
// real port component, echoed by the device side, shown and counted.

#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>

#include "WindowFixture.h"
#include "exchange/FormatBytes.h"
#include "support/LoopbackProcess.h"
#include "support/Pty.h"

using apptest::Windows;
using exchange::RxColour;
using exchange::TxColour;

namespace {

const std::string kModbus("\x01\x03\x00\x00\x00\x0A", 6);

// Opens COM1 through the port dialog, as a user would.
bool OpenCom1(Windows& windows) {
    windows.script.Then(apptest::ClickOk());
    QTest::mouseClick(windows.main->btnComms, Qt::LeftButton);
    apptest::Reactivate(*windows.main);
    return windows.main->ApdComPort1.Open();
}

// The windows with COM1 opened on a device, through the dialog.
template <typename Device>
struct OnCom1 {
    Device device;
    Windows windows;
    TNewMainFRM& w = *windows.main;
    OnCom1() {
        device.MapTo(1);
        OpenCom1(windows);
    }
};

QStringList Lines(const TerminalView& terminal) {
    return terminal.plainText().split(QLatin1Char('\n'));
}

// The look of the first character of a line.
TextStyle LineStyle(const TerminalView& terminal, int line) {
    int position = 0;
    const QStringList lines = Lines(terminal);
    for (int i = 0; i < line; ++i) {
        position += static_cast<int>(lines.at(i).size()) + 1;
    }
    return terminal.styleAt(position);
}

bool IsTx(const TextStyle& style) {
    return style.bold && style.colour == TxColour;
}
bool IsRx(const TextStyle& style) {
    return !style.bold && style.colour == RxColour;
}

QString Panel(Windows& windows, int index) {
    return windows.main->StatusBar->Panel(index)->text();
}

// Calls act (for instance a click on Stop) once done() holds, checking while a run pumps
// messages; the check runs on a timer, since the click on Send returns only when the run ends.
class WhenDuringRun : public QObject {
  public:
    WhenDuringRun(std::function<bool()> done, std::function<void()> act)
        : done_(std::move(done)), act_(std::move(act)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (!fired && done_()) {
                fired = true;
                act_();
            }
        });
        timer_.start(5);
    }
    bool fired = false;

  private:
    std::function<bool()> done_;
    std::function<void()> act_;
    QTimer timer_;
};

// The loop-back plug as a user starts it: a separate program on its own pseudo-terminal.
class LoopbackPlug {
  public:
    LoopbackPlug() : process_(LOOPBACK_PROGRAM, {}), path_(process_.FirstLine()) {}
    void MapTo(int com) const {
        setenv(("MORVIK_COM" + std::to_string(com)).c_str(), path_.c_str(), 1);
    }

  private:
    testsupport::LoopbackProcess process_;
    std::string path_;
};

}  // namespace

class EndToEndTest : public QObject {
    Q_OBJECT
  private slots:
    void init() { apptest::UnmapComPorts(); }
    void cleanup() { apptest::UnmapComPorts(); }

    void theRoadOfOneRequest();
    void textRequestCountsItsEchoInAnyCase();
    void hexRequestKeepsCaseInItsEcho();
    void continuousRunAt300ShowsRequestsOneByOne();
    void continuousRunAt290ShowsNothingUntilStop();
    void fullRecordEndsTheRunAndReplaysIt();
    void refusedRequestsShowOnlyTheirMessage_data();
    void refusedRequestsShowOnlyTheirMessage();
    void requestTooLongForATriggerKeepsTheRunStateUntilStop();
    void appendCrcDuringARunAppendsThenCannotFocus();
    void typingIntoTheTerminalGoesToThePort();
    void aBurstLongerThanTheRawBufferArrivesInBlocks();
};

void EndToEndTest::theRoadOfOneRequest() {
    OnCom1<testsupport::Pty> session;
    auto& [device, windows, w] = session;
    QVERIFY(w.ApdComPort1.Open());

    QTest::keyClicks(w.EditBytes, QStringLiteral("01 03 00 00 00 0a"));
    QTest::mouseClick(w.btnCRC, Qt::LeftButton);
    QCOMPARE(w.EditBytes->text(), QStringLiteral("01 03 00 00 00 0AC5CD"));

    QTest::mouseClick(w.btnGo, Qt::LeftButton);
    QCOMPARE(device.Read(8), kModbus + "\xC5\xCD");
    QCOMPARE(Panel(windows, 0), QStringLiteral("Requests: 1"));
    QCOMPARE(Lines(*w.Terminal), QStringList{QStringLiteral("01 03 00 00 00 0A C5 CD ")});
    QVERIFY(IsTx(LineStyle(*w.Terminal, 0)));
    QVERIFY(w.btnGo->isEnabled());
    QVERIFY(!w.btnStop->isEnabled());

    device.Write(kModbus + "\xC5\xCD");
    QTRY_COMPARE(Panel(windows, 1), QStringLiteral("Responses: 1"));
    QTRY_COMPARE(w.Terminal->lineCount(), 2);
    QCOMPARE(Lines(*w.Terminal).at(1), QStringLiteral("01 03 00 00 00 0A C5 CD "));
    QVERIFY(IsRx(LineStyle(*w.Terminal, 1)));
    QVERIFY(windows.script.boxes.empty());
}

void EndToEndTest::textRequestCountsItsEchoInAnyCase() {
    OnCom1<testsupport::Pty> session;
    auto& [device, windows, w] = session;
    QVERIFY(w.ApdComPort1.Open());

    QTest::mouseClick(w.radEditASCII, Qt::LeftButton);
    QTest::keyClicks(w.EditBytes, QStringLiteral("at"));
    QCOMPARE(w.EditBytes->text(), QStringLiteral("AT"));
    QTest::mouseClick(w.btnGo, Qt::LeftButton);
    QCOMPARE(device.Read(4), std::string("AT\r\n"));
    QCOMPARE(Panel(windows, 0), QStringLiteral("Requests: 1"));

    device.Write("at\r\nOK");
    QTRY_COMPARE(Panel(windows, 1), QStringLiteral("Responses: 1"));
}

void EndToEndTest::hexRequestKeepsCaseInItsEcho() {
    OnCom1<testsupport::Pty> session;
    auto& [device, windows, w] = session;
    QVERIFY(w.ApdComPort1.Open());

    QTest::keyClicks(w.EditBytes, QStringLiteral("41 54"));
    QTest::mouseClick(w.btnGo, Qt::LeftButton);
    QCOMPARE(device.Read(2), std::string("AT"));
    device.Write("at");
    QTRY_COMPARE(w.Terminal->lineCount(), 2);
    QTest::qWait(50);
    QCOMPARE(Panel(windows, 1), QStringLiteral("Responses:"));
}

void EndToEndTest::continuousRunAt300ShowsRequestsOneByOne() {
    OnCom1<LoopbackPlug> session;
    auto& [plug, windows, w] = session;
    QVERIFY(w.ApdComPort1.Open());
    auto& state = w.Exchange().State();

    QTest::keyClicks(w.EditBytes, QStringLiteral("01 02"));
    w.ckCont->setChecked(true);
    QCOMPARE(w.DelayValue(), 300);
    std::vector<int> linesAtEachRequest;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (static_cast<int>(linesAtEachRequest.size()) < state.Requests) {
            linesAtEachRequest.push_back(w.Terminal->lineCount());
        }
    });
    watch.start(5);
    WhenDuringRun stop([&] { return state.Responses >= 3; },
                       [&] {
                           QVERIFY(!w.btnGo->isEnabled());
                           QVERIFY(!w.EditBytes->isEnabled());
                           QTest::mouseClick(w.btnStop, Qt::LeftButton);
                       });
    QTest::mouseClick(w.btnGo, Qt::LeftButton);  // returns when the run ends
    watch.stop();

    QVERIFY(stop.fired);
    QVERIFY(linesAtEachRequest.size() >= 3);
    QVERIFY(linesAtEachRequest.at(0) >= 1);
    QVERIFY(linesAtEachRequest.at(2) > linesAtEachRequest.at(0));
    QVERIFY(IsTx(LineStyle(*w.Terminal, 0)));
    QVERIFY(w.btnGo->isEnabled());
    QVERIFY(w.EditBytes->isEnabled());
    QVERIFY(!w.btnStop->isEnabled());
    QCOMPARE(Panel(windows, 1), QStringLiteral("Responses: %1").arg(state.Responses));
}

void EndToEndTest::continuousRunAt290ShowsNothingUntilStop() {
    OnCom1<LoopbackPlug> session;
    auto& [plug, windows, w] = session;
    QVERIFY(w.ApdComPort1.Open());
    auto& state = w.Exchange().State();

    QTest::keyClicks(w.EditBytes, QStringLiteral("01 02"));
    w.ckCont->setChecked(true);
    w.SpinDelay->setFocus();
    QTest::keyClick(w.SpinDelay, Qt::Key_Down);
    QCOMPARE(w.DelayValue(), 290);
    int linesDuringRun = 0;
    WhenDuringRun stop(
        [&] {
            linesDuringRun = std::max(linesDuringRun, w.Terminal->lineCount());
            return state.Responses >= 3;
        },
        [&] { QTest::mouseClick(w.btnStop, Qt::LeftButton); });
    QTest::mouseClick(w.btnGo, Qt::LeftButton);

    QVERIFY(stop.fired);
    QCOMPARE(linesDuringRun, 0);
    QCOMPARE(w.Terminal->lineCount(), state.HistCount);
    QVERIFY(state.HistCount >= 6);
    int requests = 0;
    for (int i = 0; i < w.Terminal->lineCount(); ++i) {
        const TextStyle look = LineStyle(*w.Terminal, i);
        QVERIFY(IsTx(look) || IsRx(look));
        requests += IsTx(look) ? 1 : 0;
    }
    QCOMPARE(requests, state.Requests);
    QCOMPARE(Lines(*w.Terminal).at(0), QStringLiteral("01 02 "));
}

void EndToEndTest::fullRecordEndsTheRunAndReplaysIt() {
    OnCom1<LoopbackPlug> session;
    auto& [plug, windows, w] = session;
    QVERIFY(w.ApdComPort1.Open());
    auto& state = w.Exchange().State();

    QTest::keyClicks(w.EditBytes, QStringLiteral("01"));
    w.ckCont->setChecked(true);
    w.SpinDelay->setFocus();
    w.SpinDelay->selectAll();
    QTest::keyClicks(w.SpinDelay, QStringLiteral("50"));
    QCOMPARE(w.DelayValue(), 50);
    QTest::mouseClick(w.btnGo, Qt::LeftButton);  // ends by itself once the record is full

    QCOMPARE(state.HistCount, 1000);
    // The replay, then the echoes still on their way, each shown once: the record, which starts
    // with a request, is not replayed again for each late block.
    QTest::qWait(100);
    QVERIFY(w.Terminal->lineCount() >= 1000);
    QVERIFY(IsTx(LineStyle(*w.Terminal, 0)));
    for (int i = 1000; i < w.Terminal->lineCount(); ++i) {
        QVERIFY(IsRx(LineStyle(*w.Terminal, i)));
    }
    QVERIFY(w.btnGo->isEnabled());
    QVERIFY(!w.btnStop->isEnabled());
    QVERIFY(windows.script.boxes.empty());
}

void EndToEndTest::refusedRequestsShowOnlyTheirMessage_data() {
    QTest::addColumn<bool>("openPort");
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("port closed") << false << false << "01"
                                 << "Error: The com port is not open yet, click the Com Parms\r\n"
                                    "button to open a port";
    QTest::newRow("empty text") << true << true << ""
                                << "Error: There is not an ASCII string to send";
    QTest::newRow("bad hex") << true << false << "01 0G"
                             << "Error: Could not convert string to send to binary";
    QTest::newRow("odd hex") << true << false << "010"
                             << "Error: Could not convert string to send to binary";
}

void EndToEndTest::refusedRequestsShowOnlyTheirMessage() {
    QFETCH(bool, openPort);
    QFETCH(bool, ascii);
    QFETCH(QString, text);
    QFETCH(QString, message);
    testsupport::Pty device;
    device.MapTo(1);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    if (openPort) {
        QVERIFY(OpenCom1(windows));
    }
    w.Terminal->AddLine("earlier");
    w.StatusBar->SetPanelText(0, QStringLiteral("Requests: 4"));
    if (ascii) {
        QTest::mouseClick(w.radEditASCII, Qt::LeftButton);
    }
    QTest::keyClicks(w.EditBytes, text);

    windows.script.Then(apptest::AcceptBox());
    QTest::mouseClick(w.btnGo, Qt::LeftButton);

    QCOMPARE(windows.script.boxes.size(), std::size_t(1));
    QCOMPARE(windows.script.boxes[0].text, message);
    QCOMPARE(windows.script.boxes[0].title, QStringLiteral("Morvik"));
    QCOMPARE(windows.script.boxes[0].icon, QMessageBox::NoIcon);
    QCOMPARE(Lines(*w.Terminal), QStringList{QStringLiteral("earlier")});
    QCOMPARE(Panel(windows, 0), QStringLiteral("Requests: 4"));
    QVERIFY(w.btnGo->isEnabled());
    QCOMPARE(w.Exchange().State().TrigHandle, std::uint16_t(0));
    QCOMPARE(device.ReadAvailable(), std::string());
}

void EndToEndTest::requestTooLongForATriggerKeepsTheRunStateUntilStop() {
    OnCom1<testsupport::Pty> session;
    auto& [device, windows, w] = session;
    QVERIFY(w.ApdComPort1.Open());

    QTest::keyClicks(w.EditBytes, QString(44, QLatin1Char('A')));  // 22 bytes
    windows.script.Then(apptest::AcceptBox());
    QTest::mouseClick(w.btnGo, Qt::LeftButton);

    QCOMPARE(windows.script.boxes.size(), std::size_t(1));
    QCOMPARE(windows.script.boxes[0].text, QStringLiteral("Data trigger too long."));
    QCOMPARE(windows.script.boxes[0].title, QStringLiteral("Morvik"));
    QCOMPARE(windows.script.boxes[0].icon, QMessageBox::Critical);
    QVERIFY(!w.btnGo->isEnabled());
    QVERIFY(w.btnStop->isEnabled());
    QVERIFY(!w.btnComms->isEnabled());
    QCOMPARE(device.ReadAvailable(), std::string());

    QTest::mouseClick(w.btnStop, Qt::LeftButton);
    QVERIFY(w.btnGo->isEnabled());
    QVERIFY(!w.btnStop->isEnabled());
    QVERIFY(w.btnComms->isEnabled());
}

void EndToEndTest::appendCrcDuringARunAppendsThenCannotFocus() {
    OnCom1<LoopbackPlug> session;
    auto& [plug, windows, w] = session;
    QVERIFY(w.ApdComPort1.Open());

    QTest::keyClicks(w.EditBytes, QStringLiteral("41"));
    w.ckCont->setChecked(true);
    windows.script.Then(apptest::AcceptBox());
    WhenDuringRun crc([&] { return w.Exchange().State().Requests >= 1; },
                      [&] { QTest::mouseClick(w.btnCRC, Qt::LeftButton); });
    WhenDuringRun stop([&] { return crc.fired && windows.script.Done(); },
                       [&] { QTest::mouseClick(w.btnStop, Qt::LeftButton); });
    QTest::mouseClick(w.btnGo, Qt::LeftButton);

    QVERIFY(stop.fired);
    QCOMPARE(w.EditBytes->text(), QStringLiteral("417F70"));
    QCOMPARE(windows.script.boxes.size(), std::size_t(1));
    QCOMPARE(windows.script.boxes[0].text,
             QStringLiteral("Cannot focus a disabled or invisible window."));
    QCOMPARE(windows.script.boxes[0].icon, QMessageBox::Critical);
}

void EndToEndTest::typingIntoTheTerminalGoesToThePort() {
    OnCom1<testsupport::Pty> session;
    auto& [device, windows, w] = session;
    QVERIFY(w.ApdComPort1.Open());
    w.Terminal->setFocus();

    QTest::keyClicks(w.Terminal, QStringLiteral("ab"));
    QCOMPARE(device.Read(2), std::string("ab"));
    QCOMPARE(w.Terminal->plainText(), QStringLiteral("ab"));
    QVERIFY(IsTx(w.Terminal->styleAt(0)));

    QTest::keyClick(w.Terminal, Qt::Key_Return);
    QCOMPARE(device.Read(1), std::string("\r"));
    QCOMPARE(w.Terminal->lineCount(), 2);
    QTest::keyClick(w.Terminal, Qt::Key_Backspace);
    QCOMPARE(device.Read(1), std::string("\b"));
    QCOMPARE(w.Terminal->plainText(), QStringLiteral("ab"));

    QTest::mouseClick(w.ckEcho, Qt::LeftButton);  // echo off; the focus goes back to the terminal
    QVERIFY(w.Terminal->hasFocus());
    QTest::keyClicks(w.Terminal, QStringLiteral("c"));
    QCOMPARE(device.Read(1), std::string("c"));
    QCOMPARE(w.Terminal->plainText(), QStringLiteral("ab"));
    QCOMPARE(Panel(windows, 0), QStringLiteral("Requests:"));
}

void EndToEndTest::aBurstLongerThanTheRawBufferArrivesInBlocks() {
    OnCom1<testsupport::Pty> session;
    auto& [device, windows, w] = session;
    QVERIFY(w.ApdComPort1.Open());

    std::string burst;
    for (int i = 0; i < 300; ++i) {
        burst += static_cast<char>(i);
    }
    device.Write(burst);
    auto shown = [&] {
        QString hex;
        for (const QString& line : Lines(*w.Terminal)) {
            hex += line;
        }
        return hex;
    };
    QTRY_COMPARE(shown().size(), qsizetype(900));
    QVERIFY(w.Terminal->lineCount() >= 2);
    for (const QString& line : Lines(*w.Terminal)) {
        QVERIFY(line.size() <= 255 * 3);
    }
    QCOMPARE(shown(), QString::fromLatin1(exchange::FormatBytes(burst, exchange::TermView::Hex)));
    QVERIFY(windows.script.boxes.empty());
}

QTEST_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
