// A request's whole road: typed into the real window, put on a real pseudo-terminal by the
// real port component, echoed by the device side, shown and counted.

#include <QTest>

#include "WindowFixture.h"
#include "exchange/FormatBytes.h"
#include "support/NetworkServers.h"
#include "support/Pty.h"

using apptest::OpenCom1;
using apptest::Windows;
using exchange::RxColour;
using exchange::TxColour;

namespace {

// The length is given because the request holds zero bytes; built from the bare literal, the
// string would end after 01 03.
const std::string kModbus("\x01\x03\x00\x00\x00\x0A", 6);

// The windows with COM1 opened on a device, through the dialog.
template <typename Device>
struct OnCom1 {
    // Members are destroyed in reverse order, so the device outlives the windows that hold its
    // port open. The tests unpack exactly these three members with a structured binding, so adding
    // or reordering one changes what the names there refer to.
    Device device;
    Windows windows;
    TNewMainFRM& w = *windows.main;
    // The device has to be mapped to COM1 before the dialog opens that port.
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

// The two looks differ in weight as well as colour: sent text is bold and received text is not,
// and both properties must fit.
bool IsTx(const TextStyle& style) {
    return style.bold && style.colour == TxColour;
}
bool IsRx(const TextStyle& style) {
    return !style.bold && style.colour == RxColour;
}

QString Panel(Windows& windows, int index) {
    return windows.main->StatusBar->Panel(index)->text();
}

}  // namespace

class EndToEndTest : public QObject {
    Q_OBJECT
  private slots:
    // Qt Test runs init and cleanup around each test function, so a mapping made by one test
    // cannot reach the next.
    void init() { apptest::UnmapComPorts(); }
    void cleanup() { apptest::UnmapComPorts(); }

    void theRoadOfOneRequest();
    void requestTooLongForATriggerKeepsTheRunStateUntilStop();
    void typingIntoTheTerminalGoesToThePort();
    void aBurstLongerThanTheRawBufferArrivesInBlocks();
    void everyByteValueThroughSer2netIsShownAndItsEchoCountedOnce();
};

void EndToEndTest::theRoadOfOneRequest() {
    OnCom1<testsupport::Pty> session;
    auto& [device, windows, w] = session;
    QVERIFY(w.ApdComPort1.Open());

    QTest::keyClicks(w.EditBytes, QStringLiteral("01 03 00 00 00 0a"));
    QTest::mouseClick(w.btnCRC, Qt::LeftButton);
    // The lower-case 0a typed above reads back as 0A, and the two CRC bytes follow as digits
    // without a blank.
    QCOMPARE(w.EditBytes->text(), QStringLiteral("01 03 00 00 00 0AC5CD"));

    QTest::mouseClick(w.btnGo, Qt::LeftButton);
    // Eight bytes are the six of the request plus its two CRC bytes.
    QCOMPARE(device.Read(8), kModbus + "\xC5\xCD");
    QCOMPARE(Panel(windows, 0), QStringLiteral("Requests: 1"));
    QCOMPARE(Lines(*w.Terminal), QStringList{QStringLiteral("01 03 00 00 00 0A C5 CD ")});
    QVERIFY(IsTx(LineStyle(*w.Terminal, 0)));
    // A single send gives the controls back before any answer has come; the echo is written only
    // further down.
    QVERIFY(w.btnGo->isEnabled());
    QVERIFY(!w.btnStop->isEnabled());

    device.Write(kModbus + "\xC5\xCD");
    // The echo arrives through the event loop, so the count and the second line are waited for,
    // unlike the checks after Send, whose effects are there when the click returns.
    QTRY_COMPARE(Panel(windows, 1), QStringLiteral("Responses: 1"));
    QTRY_COMPARE(w.Terminal->lineCount(), 2);
    QCOMPARE(Lines(*w.Terminal).at(1), QStringLiteral("01 03 00 00 00 0A C5 CD "));
    QVERIFY(IsRx(LineStyle(*w.Terminal, 1)));
    QVERIFY(windows.script.boxes.empty());
}

void EndToEndTest::requestTooLongForATriggerKeepsTheRunStateUntilStop() {
    OnCom1<testsupport::Pty> session;
    auto& [device, windows, w] = session;
    QVERIFY(w.ApdComPort1.Open());

    QTest::keyClicks(w.EditBytes, QString(44, QLatin1Char('A')));  // 22 bytes
    // The answer to the box is queued first because the box opens and closes within the click on
    // Send.
    windows.script.Then(apptest::AcceptBox());
    QTest::mouseClick(w.btnGo, Qt::LeftButton);

    QCOMPARE(windows.script.boxes.size(), std::size_t(1));
    QCOMPARE(windows.script.boxes[0].text, QStringLiteral("Data trigger too long."));
    QCOMPARE(windows.script.boxes[0].title, QStringLiteral("Morvik"));
    QCOMPARE(windows.script.boxes[0].icon, QMessageBox::Critical);
    // The failure leaves Send after the controls were switched to the run state, so they stay that
    // way until Stop is clicked.
    QVERIFY(!w.btnGo->isEnabled());
    QVERIFY(w.btnStop->isEnabled());
    QVERIFY(!w.btnComms->isEnabled());
    // The trigger is armed before the request is written, so its failure means no byte reached the
    // device.
    QCOMPARE(device.ReadAvailable(), std::string());

    QTest::mouseClick(w.btnStop, Qt::LeftButton);
    QVERIFY(w.btnGo->isEnabled());
    QVERIFY(!w.btnStop->isEnabled());
    QVERIFY(w.btnComms->isEnabled());
}

void EndToEndTest::typingIntoTheTerminalGoesToThePort() {
    OnCom1<testsupport::Pty> session;
    auto& [device, windows, w] = session;
    QVERIFY(w.ApdComPort1.Open());
    w.Terminal->setFocus();

    QTest::keyClicks(w.Terminal, QStringLiteral("ab"));
    QCOMPARE(device.Read(2), std::string("ab"));
    // With echo on, a typed character goes to the port and also appears in the terminal, in the
    // look of sent text.
    QCOMPARE(w.Terminal->plainText(), QStringLiteral("ab"));
    QVERIFY(IsTx(w.Terminal->styleAt(0)));

    QTest::keyClick(w.Terminal, Qt::Key_Return);
    QCOMPARE(device.Read(1), std::string("\r"));
    QCOMPARE(w.Terminal->lineCount(), 2);
    // Return had opened a second line; Backspace sends \b to the device and removes that line
    // break, which leaves "ab" again.
    QTest::keyClick(w.Terminal, Qt::Key_Backspace);
    QCOMPARE(device.Read(1), std::string("\b"));
    QCOMPARE(w.Terminal->plainText(), QStringLiteral("ab"));

    QTest::mouseClick(w.ckEcho, Qt::LeftButton);  // echo off; the focus goes back to the terminal
    QVERIFY(w.Terminal->hasFocus());
    QTest::keyClicks(w.Terminal, QStringLiteral("c"));
    QCOMPARE(device.Read(1), std::string("c"));
    QCOMPARE(w.Terminal->plainText(), QStringLiteral("ab"));
    // Typed characters are not requests, so the panel still shows its label without a number.
    QCOMPARE(Panel(windows, 0), QStringLiteral("Requests:"));
}

void EndToEndTest::aBurstLongerThanTheRawBufferArrivesInBlocks() {
    OnCom1<testsupport::Pty> session;
    auto& [device, windows, w] = session;
    QVERIFY(w.ApdComPort1.Open());

    std::string burst;
    for (int i = 0; i < 300; ++i) {
        // The cast wraps at 256, so the burst runs 00 to FF and then 00 to 2B again.
        burst += static_cast<char>(i);
    }
    device.Write(burst);
    // Where the burst is split into lines depends on how the bytes arrive, so the lines are joined
    // before the content is compared.
    auto shown = [&] {
        QString hex;
        for (const QString& line : Lines(*w.Terminal)) {
            hex += line;
        }
        return hex;
    };
    // Each byte is shown as two digits and a blank: 300 * 3 = 900.
    QTRY_COMPARE(shown().size(), qsizetype(900));
    // One block holds at most 255 bytes, or 765 characters in the hex view, so 300 bytes need two
    // lines or more.
    QVERIFY(w.Terminal->lineCount() >= 2);
    for (const QString& line : Lines(*w.Terminal)) {
        QVERIFY(line.size() <= 255 * 3);
    }
    QCOMPARE(shown(), QString::fromLatin1(exchange::FormatBytes(burst, exchange::TermView::Hex)));
    QVERIFY(windows.script.boxes.empty());
}

QTEST_MAIN(EndToEndTest)
void EndToEndTest::everyByteValueThroughSer2netIsShownAndItsEchoCountedOnce() {
    // The bytes pass from the port through the ser2net server to the pseudo-terminal, where the
    // echo device returns them. Each object uses the one declared before it, so they must be
    // destroyed in reverse, the windows first.
    testsupport::Pty pty;
    testsupport::EchoDevice device(pty);
    testsupport::Ser2net server(pty.path());
    ::setenv("MORVIK_COM1", server.Url().c_str(), 1);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    QVERIFY(OpenCom1(windows));

    // Requests of up to 20 bytes, as a trigger takes at most 21: 00 to 13, 14 to 27, ... FF.
    for (int first = 0; first < 256; first += 20) {
        // The step of 20 makes 13 sends; the last starts at 240 and carries only 16 bytes, F0 to
        // FF.
        QString hex;
        for (int value = first; value < std::min(first + 20, 256); ++value) {
            // Two padded upper-case digits and a blank are the form the terminal shows, so the
            // same string serves as expected text; only the edit box gets it without the last
            // blank.
            hex += QStringLiteral("%1 ").arg(value, 2, 16, QLatin1Char('0')).toUpper();
        }
        w.StatusBar->Panel(1)->setText(QString());  // so that this Send's count shows
        w.EditBytes->setText(hex.trimmed());
        QTest::mouseClick(w.btnGo, Qt::LeftButton);
        // Two lines in each round, the request and its echo, also mean that a new Send starts with
        // an emptied terminal.
        QTRY_COMPARE(w.Terminal->lineCount(), 2);
        QCOMPARE(Lines(*w.Terminal).at(0), hex);
        QCOMPARE(Lines(*w.Terminal).at(1), hex);
        QVERIFY(IsRx(LineStyle(*w.Terminal, 1)));
        QTRY_COMPARE(Panel(windows, 1), QStringLiteral("Responses: 1"));
    }
    QTest::qWait(200);  // a second count would come by now
    QCOMPARE(Panel(windows, 1), QStringLiteral("Responses: 1"));
    QVERIFY(windows.script.boxes.empty());
}

#include "EndToEndTest.moc"
