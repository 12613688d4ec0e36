// Faults and bad input met by the real main window, offscreen, over the real port component and
// real pseudo-terminals: a device that vanishes mid-run, stalls or floods, bytes of every kind
// from the device, and whatever a user can type or paste. After each, a plain request and its
// echo must still be counted as one request and one response.

#include <poll.h>
#include <unistd.h>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "RunSteps.h"
#include "WindowFixture.h"
#include "exchange/FormatBytes.h"
#include "support/ProcessProbe.h"
#include "support/Pty.h"
#include "support/StderrCapture.h"

using apptest::LongestGap;
using apptest::OpenCom1;
using apptest::Steps;
using apptest::Windows;
using exchange::RxColour;

namespace {

const std::string kRequest("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8);
const QString kRequestText = QStringLiteral("01 03 00 00 00 0A C5 CD");
const QString kRequestLine = kRequestText + QLatin1Char(' ');

// The windows as start-up makes them, with COM1 mapped to a pseudo-terminal and opened through
// the dialog (unless the test opens it later).
struct OnCom1 {
    explicit OnCom1(bool openNow = true) {
        device.MapTo(1);
        open = openNow && Open();
    }
    bool Open() { return OpenCom1(windows); }

    testsupport::Pty device;
    Windows windows;
    TNewMainFRM& w = *windows.main;
    bool open = false;
};

QString Panel(TNewMainFRM& w, int index) {
    return w.StatusBar->Panel(index)->text();
}

QStringList Lines(const TerminalView& terminal) {
    return terminal.plainText().split(QLatin1Char('\n'));
}

// The received lines (green, regular) of the terminal.
QStringList RxLines(const TerminalView& terminal) {
    QStringList received;
    int position = 0;
    for (const QString& line : Lines(terminal)) {
        const TextStyle style = terminal.styleAt(position);
        if (!line.isEmpty() && !style.bold && style.colour == RxColour) {
            received << line;
        }
        position += static_cast<int>(line.size()) + 1;
    }
    return received;
}

// The worker thread of the one open port.
pid_t PortWorker() {
    const auto named = testsupport::ThreadsNamed(port::TApdComPort::WorkerName);
    return named.size() == 1 ? named.front() : -1;
}

// A plain single request in hex and the device's echo: counted once each, the echo shown.
void ExpectPlainExchange(Windows& windows, const testsupport::Pty& device) {
    TNewMainFRM& w = *windows.main;
    w.radEditHex->setChecked(true);
    w.radTermHex->setChecked(true);
    w.ckCont->setChecked(false);
    w.EditBytes->SetBytes(kRequestText.toStdString());
    QVERIFY(w.btnGo->isEnabled());
    device.ReadAvailable(std::chrono::milliseconds(20));  // whatever an earlier step left
    w.btnGo->click();
    QCOMPARE(device.Read(kRequest.size()), kRequest);
    const auto& state = w.Exchange().State();
    QCOMPARE(state.Requests, 1);
    QCOMPARE(Panel(w, 0), QStringLiteral("Requests: 1"));
    device.Write(kRequest);
    QTRY_COMPARE(state.Responses, 1);
    QCOMPARE(Panel(w, 1), QStringLiteral("Responses: 1"));
    QTRY_VERIFY(!RxLines(*w.Terminal).isEmpty());
    QCOMPARE(RxLines(*w.Terminal).last(), kRequestLine);
    QCOMPARE(device.ReadAvailable(std::chrono::milliseconds(50)), std::string());
}

// Types each character as one key, as an input method hands it over (a character outside the
// basic plane as its pair of surrogates).
void TypeCharacters(QWidget* widget, const QString& text) {
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype length = text[at].isHighSurrogate() ? 2 : 1;
        const QString typed = text.mid(at, length);
        at += length;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, typed);
        QApplication::sendEvent(widget, &release);
    }
}

std::string EveryByteValue() {
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) {
        all[static_cast<std::size_t>(i)] = static_cast<char>(i);
    }
    return all;
}

}  // namespace

class WindowFaultTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init() { apptest::UnmapComPorts(); }
    void cleanup() { apptest::UnmapComPorts(); }

    void vanishingMidRunGivesOneErrorAndKeepsWhatCame();
    void vanishingWhileIdleKeepsWhatCameAndTheNextSendSaysSo();
    void aDeviceThatComesBackIsUsedWithoutTheUser();
    void stalledDeviceFailsTheWriteAndTheWindowGoesOn();
    void slowLineRunAndTypingLoseNothing();
    void closingAtOnceAfterASendOnASlowLineLosesNothing();
    void floodDuringARunIsShownWholeAndInOrder();
    void badBytesFromTheDevice_data();
    void badBytesFromTheDevice();
    void textTheCodePageCannotHoldAndLongPastes();
    void everyByteValueInHex();
    void badDelayTexts_data();
    void badDelayTexts();
    void formatDirectivesAreShownAndLoggedAsTheyCame();

  private:
    std::string folder_;
};

void WindowFaultTest::initTestCase() {
    // Closing a port writes the dispatch log into the current folder.
    char folder[] = "/tmp/morvik-window-fault-XXXXXX";
    QVERIFY(::mkdtemp(folder) != nullptr);
    folder_ = folder;
    std::filesystem::current_path(folder_);
}

void WindowFaultTest::cleanupTestCase() {
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(folder_, ignored);
}

void WindowFaultTest::vanishingWhileIdleKeepsWhatCameAndTheNextSendSaysSo() {
    OnCom1 on;
    auto& [device, windows, w, open] = on;
    QVERIFY(open);
    const pid_t worker = PortWorker();
    QVERIFY(worker > 0);

    // The worker has the last bytes, the window has not had them yet, when the plug is pulled.
    const long long readBefore = testsupport::ThreadBytesRead(worker);
    device.Write("last words");
    QElapsedTimer waited;
    waited.start();
    while (testsupport::ThreadBytesRead(worker) < readBefore + 10 && waited.elapsed() < 10000) {
        ::usleep(1000);
    }
    QVERIFY(testsupport::ThreadBytesRead(worker) >= readBefore + 10);
    QVERIFY(RxLines(*w.Terminal).isEmpty());
    device.CloseMaster();
    QTRY_COMPARE(RxLines(*w.Terminal),
                 QStringList{QStringLiteral("6C 61 73 74 20 77 6F 72 64 73 ")});
    QVERIFY(windows.script.boxes.empty());

    windows.script.Then(apptest::AcceptBox());
    w.EditBytes->SetBytes(kRequestText.toStdString());
    QTest::mouseClick(w.btnGo, Qt::LeftButton);
    QCOMPARE(windows.script.boxes.size(), std::size_t{1});
    QCOMPARE(windows.script.boxes[0].text,
             QString::fromStdString("Serial device " + device.path() + " (COM1) is gone."));
    QVERIFY(windows.script.unexpected.isEmpty());
    QTest::mouseClick(w.btnStop, Qt::LeftButton);
    QVERIFY(w.btnGo->isEnabled());
}

void WindowFaultTest::aDeviceThatComesBackIsUsedWithoutTheUser() {
    testsupport::StderrCapture said;
    // COM1 is a link to the device, as udev makes for an adapter.
    const std::string link = (std::filesystem::current_path() / "ttyUSB0").string();
    auto first = std::make_unique<testsupport::Pty>();
    std::filesystem::create_symlink(first->path(), link);
    ::setenv("MORVIK_COM1", link.c_str(), 1);
    Windows windows;
    QVERIFY(OpenCom1(windows));
    TNewMainFRM& w = *windows.main;
    first->CloseMaster();

    // A new terminal linked where the old one was; the one before keeps its number meanwhile.
    testsupport::Pty second;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(second.path(), link);
    QVERIFY(said.WaitFor("Morvik: " + link + " (COM1) is back\n"));
    second.Write("back again");
    QTRY_VERIFY_WITH_TIMEOUT(
        RxLines(*w.Terminal).contains(QStringLiteral("62 61 63 6B 20 61 67 61 69 6E ")), 10000);
    QVERIFY(windows.script.boxes.empty());
    ExpectPlainExchange(windows, second);
    QVERIFY(w.imgMorvik->isVisible());
}

void WindowFaultTest::vanishingMidRunGivesOneErrorAndKeepsWhatCame() {
    OnCom1 on;
    auto& [device, windows, w, open] = on;
    QVERIFY(open);
    const auto& state = w.Exchange().State();
    const pid_t worker = PortWorker();
    QVERIFY(worker > 0);

    auto echo = std::make_unique<testsupport::EchoDevice>(device);
    w.EditBytes->SetBytes(kRequestText.toStdString());
    w.ckCont->setChecked(true);  // delay 300: every line shown as it comes
    windows.script.Then(apptest::AcceptBox());
    Steps steps;
    steps.When([&] { return state.Responses >= 3; },
               [&] {
                   echo.reset();
                   device.CloseMaster();
               });
    QTest::mouseClick(w.btnGo, Qt::LeftButton);  // returns when the failure ends the run

    QVERIFY(steps.Done());
    QCOMPARE(windows.script.boxes.size(), std::size_t{1});
    QCOMPARE(windows.script.boxes[0].text,
             QString::fromStdString("Serial device " + device.path() + " (COM1) is gone."));
    QCOMPARE(windows.script.boxes[0].icon, QMessageBox::Critical);
    QVERIFY(windows.script.unexpected.isEmpty());
    // Every echo that was delivered is on the screen, and no more came than were asked for.
    const QStringList received = RxLines(*w.Terminal);
    QCOMPARE(received.size(), state.Responses);
    QVERIFY(received.size() >= 3);
    for (const QString& line : received) {
        QCOMPARE(line, kRequestLine);
    }
    QVERIFY(state.Requests - state.Responses <= 1);

    // Gone, the worker sleeps; the window goes on.
    const double cpuBefore = testsupport::ThreadCpuSeconds(worker);
    QTest::qWait(2000);
    const double cpu = testsupport::ThreadCpuSeconds(worker) - cpuBefore;
    qInfo("worker CPU while gone: %.3f ms in 2 s", cpu * 1000);
    QVERIFY(cpu >= 0 && cpu < 0.05);
    QVERIFY(w.btnStop->isEnabled());
    QTest::mouseClick(w.btnStop, Qt::LeftButton);
    QVERIFY(w.btnGo->isEnabled());

    // Confirming the dialog closes the gone port at once and opens the new device.
    testsupport::Pty replacement;
    replacement.MapTo(1);
    QElapsedTimer closing;
    closing.start();
    QVERIFY(OpenCom1(windows));
    qInfo("closing the gone port and opening another took %lld ms", closing.elapsed());
    QVERIFY(windows.script.unexpected.isEmpty());
    ExpectPlainExchange(windows, replacement);
}

void WindowFaultTest::stalledDeviceFailsTheWriteAndTheWindowGoesOn() {
    OnCom1 on(false);
    auto& [device, windows, w, open] = on;
    // A second writer on the device side fills what the device no longer reads.
    const int filler = ::open(device.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(filler >= 0);
    const auto fill = [filler] { testsupport::FillUntilFull(filler); };
    QVERIFY(on.Open());
    const auto& state = w.Exchange().State();
    constexpr int kLimitMs = 1000;
    w.ApdComPort1.SetTransmitTimeout(std::chrono::milliseconds(kLimitMs));

    // No pause between requests: the port's buffer fills at once, and what does not fit is
    // skipped (the run records rather than shows, the pause being below 300 ms).
    w.EditBytes->SetBytes(kRequestText.toStdString());
    w.SpinDelay->SetValue(50);
    w.ckCont->setChecked(true);
    int sentBeforeStall = 0;
    LongestGap gap;
    // Checked on every pass: the device stops reading right after the second request, while it
    // has room for every byte sent. A timer of some milliseconds let a fast machine send
    // hundreds of requests first, up to what the device holds, and the port's buffer then held
    // some of them before the stall.
    Steps steps(std::chrono::milliseconds(0));
    steps.When([&] { return state.Requests >= 2; },
               [&] {
                   fill();  // the device stops reading
                   sentBeforeStall = state.Requests;
                   gap.Start();
               });
    // While the failure is shown (the run has ended), the device's bytes are still shown.
    const QString talking = QStringLiteral("73 74 69 6C 6C 20 74 61 6C 6B 69 6E 67 ");
    bool talked = false;
    windows.script.Then([&](QWidget& box) {
        device.Write("still talking");
        talked = QTest::qWaitFor([&] { return RxLines(*w.Terminal).contains(talking); }, 10000);
        static_cast<QDialog&>(box).accept();
    });
    QTest::mouseClick(w.btnGo, Qt::LeftButton);
    gap.Stop();
    ::close(filler);

    QCOMPARE(windows.script.boxes.size(), std::size_t{1});
    QCOMPARE(windows.script.boxes[0].text, QStringLiteral("Failed to put entire block."));
    QVERIFY(windows.script.unexpected.isEmpty());
    QVERIFY(talked);
    // The port's 4096 bytes held 512 requests (one more if the device had a few bytes of room);
    // the rest were skipped, not queued.
    const int buffered = state.Requests - sentBeforeStall;
    qInfo(
        "%d requests were taken into the port's buffer; longest time without events: %lld ms "
        "(write limit %d ms)",
        buffered, gap.Longest(), kLimitMs);
    QVERIFY(buffered >= 4096 / 8 && buffered <= 4096 / 8 + 1);
    QVERIFY(gap.Longest() < kLimitMs / 2);
    QTest::mouseClick(w.btnStop, Qt::LeftButton);

    // The device reads again: the requests sent, the filler, at most part of a request, and
    // nothing of what the port dropped.
    const std::string drained = device.ReadAvailable();
    const std::size_t fillerStart = drained.find('\x55');
    const std::size_t fillerEnd = drained.find_last_of('\x55') + 1;
    QVERIFY(fillerStart != std::string::npos);
    std::string whole;
    for (int i = 0; i < sentBeforeStall; ++i) {
        whole += kRequest;
    }
    QCOMPARE(drained.substr(0, fillerStart), whole);
    const std::string part = drained.substr(fillerEnd);
    QVERIFY(part.size() < kRequest.size());
    QCOMPARE(part, kRequest.substr(0, part.size()));
    ExpectPlainExchange(windows, device);
}

void WindowFaultTest::slowLineRunAndTypingLoseNothing() {
    OnCom1 on;
    auto& [device, windows, w, open] = on;
    QVERIFY(open);
    const auto& state = w.Exchange().State();
    testsupport::SlowDevice line(device, 30, true);  // 300 baud, echoing

    // 21 bytes, the longest request a trigger takes: 0.7 s on the wire at 300 baud.
    const std::string request(
        "\x01\x10\x00\x00\x00\x07\x0E\x00\x01\x00\x02\x00\x03\x00\x04\x00"
        "\x05\x00\x06\x00\x07",
        21);
    QString requestText;
    for (const char byte : request) {
        requestText += QStringLiteral("%1 ")
                           .arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0'))
                           .toUpper();
    }
    w.EditBytes->SetBytes(requestText.trimmed().toStdString());
    w.ckCont->setChecked(true);  // 300 ms: faster than the line takes the requests
    const QString keys = QStringLiteral("The quick brown fox jumps over the lazy dog 012345");
    QCOMPARE(keys.size(), 50);
    int beforeTyping = 0;
    LongestGap gap;
    gap.Start();
    Steps steps;
    steps
        .When([&] { return state.Requests >= 2; },
              [&] {
                  beforeTyping = state.Requests;
                  w.Terminal->setFocus();
                  TypeCharacters(w.Terminal, keys);
              })
        .When([&] { return state.Requests >= beforeTyping + 3; },
              [&] { QTest::mouseClick(w.btnStop, Qt::LeftButton); });
    QTest::mouseClick(w.btnGo, Qt::LeftButton);
    QVERIFY(steps.Done());
    const int requests = state.Requests;

    // On the wire: every request whole, the keys between them, in order, nothing twice; every
    // echo counted.
    std::string expected;
    for (int i = 0; i < requests; ++i) {
        expected += (i == beforeTyping ? keys.toStdString() : std::string()) + request;
    }
    QTRY_VERIFY_WITH_TIMEOUT(line.Received().size() >= expected.size(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(state.Responses, requests, 5000);
    gap.Stop();
    QCOMPARE(line.Received(), expected);
    qInfo("%d requests and 50 keys at 300 baud; longest time without events: %lld ms", requests,
          gap.Longest());
    QVERIFY(windows.script.boxes.empty());
}

void WindowFaultTest::closingAtOnceAfterASendOnASlowLineLosesNothing() {
    testsupport::Pty device;
    device.MapTo(1);
    testsupport::SlowDevice line(device, 30, false);
    {
        Windows windows;
        TNewMainFRM& w = *windows.main;
        QVERIFY(OpenCom1(windows));
        w.EditBytes->SetBytes(kRequestText.toStdString());
        w.ckCont->setChecked(true);
        // Stop in the first pause, then close the window at once.
        Steps steps;
        steps.When([&] { return w.Exchange().State().Requests >= 1; },
                   [&] {
                       QTest::mouseClick(w.btnStop, Qt::LeftButton);
                       w.close();
                   });
        QTest::mouseClick(w.btnGo, Qt::LeftButton);
        QVERIFY(steps.Done());
        QCOMPARE(w.Exchange().State().Requests, 1);
    }  // the windows, and with them the port, are gone
    QTRY_COMPARE_WITH_TIMEOUT(line.Received().size(), kRequest.size(), 10000);
    QCOMPARE(line.Received(), kRequest);
}

void WindowFaultTest::floodDuringARunIsShownWholeAndInOrder() {
    OnCom1 on;
    auto& [device, windows, w, open] = on;
    QVERIFY(open);
    const auto& state = w.Exchange().State();

    // The device pours out 128 KiB of text as fast as the window takes it, and echoes every
    // request in between, whole.
    std::string flood;
    for (std::size_t i = 0; flood.size() < 128 * 1024; ++i) {
        flood += static_cast<char>(0x20 + i % 95);
    }
    std::string written;
    std::atomic<bool> running{false};  // Send flushes what came before
    std::atomic<bool> flooded{false};
    std::atomic<bool> stop{false};
    std::thread talker([&] {
        std::size_t at = 0;
        while (!stop) {
            if (!running) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            char request[64];
            const ssize_t got = ::read(device.master(), request, sizeof request);
            if (got > 0) {
                written.append(request, static_cast<std::size_t>(got));
                device.Write(std::string_view(request, static_cast<std::size_t>(got)));
            }
            if (at < flood.size()) {
                const auto piece = std::string_view(flood).substr(at, 4096);
                device.Write(piece);
                written += piece;
                at += piece.size();
                flooded = at == flood.size();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    });

    w.EditBytes->SetBytes(kRequestText.toStdString());
    w.ckCont->setChecked(true);
    std::size_t shownBytes = 0;
    const auto countShown = [&] {
        shownBytes = 0;
        for (const QString& line : RxLines(*w.Terminal)) {
            shownBytes += static_cast<std::size_t>(line.size()) / 3;
        }
        return shownBytes;
    };
    Steps steps;
    steps.When([&] { return state.Requests >= 1; }, [&] { running = true; })
        .When([&] { return flooded && state.Requests >= 3; },
              [&] { QTest::mouseClick(w.btnStop, Qt::LeftButton); });
    QTest::mouseClick(w.btnGo, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(state.Responses == state.Requests, 10000);
    stop = true;
    talker.join();
    QTRY_COMPARE_WITH_TIMEOUT(countShown(), written.size(), 20000);

    QCOMPARE(RxLines(*w.Terminal).join(QString()),
             QString::fromLatin1(exchange::FormatBytes(written, exchange::TermView::Hex)));
    QVERIFY(windows.script.boxes.empty());  // no overrun
    QVERIFY(windows.script.unexpected.isEmpty());
    ExpectPlainExchange(windows, device);
}

void WindowFaultTest::badBytesFromTheDevice_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("textView");
    std::mt19937 random(6);
    QByteArray arrival(8192, '\0');
    for (char& byte : arrival) {
        byte = static_cast<char>(random() & 0xFF);
    }
    const QByteArray all = QByteArray::fromStdString(EveryByteValue());
    for (const bool textView : {false, true}) {
        const char* view = textView ? " (text view)" : " (hex view)";
        QTest::addRow("every byte value%s", view) << all << textView;
        QTest::addRow("4096 x 00%s", view) << QByteArray(4096, '\x00') << textView;
        QTest::addRow("4096 x 0D%s", view) << QByteArray(4096, '\x0D') << textView;
        QTest::addRow("4096 x FF%s", view) << QByteArray(4096, '\xFF') << textView;
        QTest::addRow("8192 in one write%s", view) << arrival << textView;
    }
}

void WindowFaultTest::badBytesFromTheDevice() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, textView);
    OnCom1 on;
    auto& [device, windows, w, open] = on;
    QVERIFY(open);
    (textView ? w.radTermASCII : w.radTermHex)->setChecked(true);

    const std::string sent = bytes.toStdString();
    device.Write(sent);
    if (textView) {
        // Printable bytes shown as they are, CR and LF as line breaks, the rest left out.
        QString shown;
        for (const char byte : exchange::FormatBytes(sent, exchange::TermView::Text)) {
            if (byte != '\r' && byte != '\n') {
                shown += QLatin1Char(byte);
            }
        }
        QTRY_COMPARE(w.Terminal->plainText().remove(QLatin1Char('\n')), shown);
    } else {
        QTRY_COMPARE(RxLines(*w.Terminal).join(QString()),
                     QString::fromLatin1(exchange::FormatBytes(sent, exchange::TermView::Hex)));
    }
    QVERIFY(windows.script.boxes.empty());
    ExpectPlainExchange(windows, device);
}

void WindowFaultTest::textTheCodePageCannotHoldAndLongPastes() {
    OnCom1 on;
    auto& [device, windows, w, open] = on;
    QVERIFY(open);
    QTest::mouseClick(w.radEditASCII, Qt::LeftButton);

    // Typed: what Windows-1252 has is kept (upper case), the rest is refused.
    w.EditBytes->clear();
    TypeCharacters(w.EditBytes, QStringLiteral("ok Ω中\u00e9😀€"));
    QCOMPARE(w.EditBytes->text(), QStringLiteral("OK \u00c9€"));
    QTest::mouseClick(w.btnGo, Qt::LeftButton);
    QCOMPARE(device.Read(7), std::string("OK \xC9\x80\r\n"));
    device.Write("ok \xE9\x80");
    QTRY_COMPARE(Panel(w, 1), QStringLiteral("Responses: 1"));

    // Pasted: 10,000 characters, and text the code page cannot hold, are refused whole.
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (const QString& pasted :
         {QString(10000, QLatin1Char('a')), QString(200, QChar(0x4E2D)) + QStringLiteral("x")}) {
        w.EditBytes->SetBytes("AT");
        w.EditBytes->setFocus();
        w.EditBytes->end(false);
        clipboard->setText(pasted);
        w.EditBytes->paste();
        QVERIFY(w.EditBytes->text().size() <= ByteEdit::MaxTyped);
        QCOMPARE(w.EditBytes->text(), QStringLiteral("AT"));
    }
    // Up to the box's limit a paste goes in, upper case like typing.
    w.EditBytes->clear();
    clipboard->setText(QString(ByteEdit::MaxTyped, QLatin1Char('z')));
    w.EditBytes->paste();
    QCOMPARE(w.EditBytes->text(), QString(ByteEdit::MaxTyped, QLatin1Char('Z')));
    QVERIFY(windows.script.boxes.empty());
    ExpectPlainExchange(windows, device);
}

void WindowFaultTest::everyByteValueInHex() {
    OnCom1 on;
    auto& [device, windows, w, open] = on;
    QVERIFY(open);

    // All 256 pairs typed in one go: the box takes 255 characters, 85 bytes, too long for the
    // echo's trigger: the error, and the run controls wait for Stop.
    QString pairs;
    for (int i = 0; i < 256; ++i) {
        pairs += QStringLiteral("%1 ").arg(i, 2, 16, QLatin1Char('0'));
    }
    w.EditBytes->clear();
    QTest::keyClicks(w.EditBytes, pairs);
    QCOMPARE(w.EditBytes->text().size(), qsizetype{ByteEdit::MaxTyped});
    windows.script.Then(apptest::AcceptBox());
    QTest::mouseClick(w.btnGo, Qt::LeftButton);
    QCOMPARE(windows.script.boxes.size(), std::size_t{1});
    QCOMPARE(windows.script.boxes[0].text, QStringLiteral("Data trigger too long."));
    QTest::mouseClick(w.btnStop, Qt::LeftButton);
    QCOMPARE(device.ReadAvailable(std::chrono::milliseconds(50)), std::string());

    // Each value as a request of its own goes out as that byte and its echo counts.
    for (int value = 0; value < 256; ++value) {
        w.EditBytes->SetBytes(
            QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toStdString());
        w.btnGo->click();
        const std::string byte(1, static_cast<char>(value));
        QCOMPARE(device.Read(1), byte);
        QCOMPARE(w.Exchange().State().Responses, 0);
        device.Write(byte);
        QTRY_COMPARE(w.Exchange().State().Responses, 1);
    }
    QCOMPARE(windows.script.boxes.size(), std::size_t{1});
    ExpectPlainExchange(windows, device);
}

void WindowFaultTest::badDelayTexts_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("value");
    QTest::newRow("letters") << QStringLiteral("abc") << 300;
    QTest::newRow("minus") << QStringLiteral("-5") << -5;
    QTest::newRow("plus") << QStringLiteral("+70") << 70;
    QTest::newRow("empty") << QString() << 50;
    QTest::newRow("past int") << QStringLiteral("99999999999") << 50;
    QTest::newRow("decimal") << QStringLiteral("1.5") << 50;
    QTest::newRow("lowest int") << QStringLiteral("-2147483648") << -2147483647 - 1;
}

void WindowFaultTest::badDelayTexts() {
    QFETCH(QString, typed);
    QFETCH(int, value);
    OnCom1 on;
    auto& [device, windows, w, open] = on;
    QVERIFY(open);
    testsupport::EchoDevice echo(device);
    const auto& state = w.Exchange().State();
    w.SpinDelay->beep = [] {};

    w.SpinDelay->setFocus();
    w.SpinDelay->selectAll();
    if (typed.isEmpty()) {
        QTest::keyClick(w.SpinDelay, Qt::Key_Backspace);
    }
    QTest::keyClicks(w.SpinDelay, typed);
    QCOMPARE(w.DelayValue(), value);

    // Sent without leaving the box; the run ends after Stop. Stop comes right after the first
    // request: with no pause the run records every request and echo, and ends of itself once
    // the record is full, which a device that echoes late lets happen before any echo.
    w.EditBytes->SetBytes(kRequestText.toStdString());
    w.ckCont->setChecked(true);
    Steps steps(std::chrono::milliseconds(0));
    steps.When([&] { return state.Requests >= 1; },
               [&] { QTest::mouseClick(w.btnStop, Qt::LeftButton); });
    QElapsedTimer run;
    run.start();
    w.btnGo->click();
    qInfo("the run ended %lld ms after it started", run.elapsed());
    QVERIFY(steps.Done());
    QVERIFY(state.Requests >= 1);
    QVERIFY(windows.script.boxes.empty());
    QTRY_COMPARE(state.Responses, state.Requests);
    // Switching to the run took the focus from the box, which brought its text into range.
    QVERIFY(w.DelayValue() >= w.SpinDelay->Minimum() && w.DelayValue() <= w.SpinDelay->Maximum());
}

void WindowFaultTest::formatDirectivesAreShownAndLoggedAsTheyCame() {
    const std::string hostile = "%s%n%x%p%%d %99999999s $(reboot) ../../etc/passwd";
    {
        OnCom1 on;
        auto& [device, windows, w, open] = on;
        QVERIFY(open);
        QTest::mouseClick(w.radTermASCII, Qt::LeftButton);
        QTest::mouseClick(w.radEditASCII, Qt::LeftButton);
        w.EditBytes->SetBytes("%S%N%X");
        w.btnGo->click();
        QCOMPARE(device.Read(8), std::string("%S%N%X\r\n"));
        device.Write("%s%n%x");
        QTRY_COMPARE(Panel(w, 1), QStringLiteral("Responses: 1"));
        device.Write(hostile);
        QTRY_VERIFY(w.Terminal->plainText().endsWith(QString::fromStdString(hostile)));
        QVERIFY(windows.script.boxes.empty());
    }
    // The dispatch log holds them as they came, as data.
    std::ifstream in("APD.LOG");
    std::stringstream log;
    log << in.rdbuf();
    QVERIFY(log.str().find("writecom      0008  %S%N%X[0D][0A]") != std::string::npos);
    QVERIFY(log.str().find("  " + hostile + "\n") != std::string::npos);
}

QTEST_MAIN(WindowFaultTest)
#include "WindowFaultTest.moc"
