// The real main window, offscreen, over the real port on a pseudo-terminal: how long the GUI
// thread goes without running its event loop (a 10 ms timer) while it sends to a device on a
// 300-baud line (read at 30 bytes a second) and to one that takes nothing at all. The reference
// is the same window left idle in the same run.
//   sending_bench [--stall-limit MS]   (default: the port's 20000 ms)
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "RunSteps.h"
#include "WindowFixture.h"
#include "support/Pty.h"

namespace {

using apptest::LongestGap;
using apptest::Steps;
using apptest::Windows;

const QString kRequest21 =
    QStringLiteral("01 10 00 00 00 07 0E 00 01 00 02 00 03 00 04 00 05 00 06 00 07");

struct Row {
    const char* what;
    double seconds;
    qint64 longestGapMs;
};

double Seconds(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

Row Idle(Windows& windows) {
    LongestGap gap;
    QElapsedTimer took;
    took.start();
    gap.Start();
    QTest::qWait(3000);
    (void)windows;
    return {"idle window, port open (reference)", Seconds(took), gap.Longest()};
}

Row ContinuousRun(Windows& windows) {
    TNewMainFRM& w = *windows.main;
    w.EditBytes->SetBytes(kRequest21.toStdString());
    w.ckCont->setChecked(true);
    LongestGap gap;
    Steps steps;
    QElapsedTimer took;
    steps.When([&] { return took.elapsed() >= 6000; },
               [&] { QTest::mouseClick(w.btnStop, Qt::LeftButton); });
    took.start();
    gap.Start();
    QTest::mouseClick(w.btnGo, Qt::LeftButton);
    return {"continuous run, 21 bytes every 300 ms, 6 s", Seconds(took), gap.Longest()};
}

Row Typing(Windows& windows) {
    TNewMainFRM& w = *windows.main;
    w.Terminal->setFocus();
    const QString keys = QStringLiteral("The quick brown fox jumps over the lazy dog 012345");
    LongestGap gap;
    QElapsedTimer took;
    took.start();
    gap.Start();
    // One key every 10 ms, as a fast typist's keyboard repeats.
    for (const QChar key : keys) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(key));
        QApplication::sendEvent(w.Terminal, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(key));
        QApplication::sendEvent(w.Terminal, &release);
        QTest::qWait(10);
    }
    return {"50 keys typed into the terminal, one every 10 ms", Seconds(took), gap.Longest()};
}

// A single Send, then at once closing the windows (which closes the port).
Row SendAndClose(std::unique_ptr<Windows>& windows) {
    TNewMainFRM& w = *windows->main;
    w.ckCont->setChecked(false);
    w.EditBytes->SetBytes(kRequest21.toStdString());
    QElapsedTimer took;
    took.start();
    QTest::mouseClick(w.btnGo, Qt::LeftButton);
    windows.reset();
    return {"a single Send, then closing the window at once", Seconds(took),
            static_cast<qint64>(took.elapsed())};
}

Row Stall(int limitMs) {
    testsupport::Pty device;
    device.MapTo(1);
    const int filler = ::open(device.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    Windows windows;
    TNewMainFRM& w = *windows.main;
    apptest::OpenCom1(windows);
    if (limitMs > 0) {
        w.ApdComPort1.SetTransmitTimeout(std::chrono::milliseconds(limitMs));
    }
    w.EditBytes->SetBytes(kRequest21.toStdString());
    w.ckCont->setChecked(true);
    LongestGap gap;
    QElapsedTimer took;
    qint64 failedAfter = -1;
    // Send flushes what the device has not read, so the device stops reading once the run is on.
    Steps steps;
    steps.When([&] { return w.Exchange().State().Requests >= 1; },
               [&] {
                   testsupport::FillUntilFull(filler);
                   took.start();
                   gap.Start();
               });
    windows.script.Then([&](QWidget& box) {
        failedAfter = took.elapsed();
        static_cast<QDialog&>(box).accept();
    });
    QTest::mouseClick(w.btnGo, Qt::LeftButton);  // returns when the failure ends the run
    gap.Stop();
    const double seconds = Seconds(took);
    QTest::mouseClick(w.btnStop, Qt::LeftButton);
    std::printf("stall: the failure came after %lld ms: \"%s\"\n", failedAfter,
                windows.script.boxes.empty()
                    ? "(none)"
                    : windows.script.boxes.front().text.toStdString().c_str());
    ::close(filler);
    return {"device that takes nothing, until the write fails", seconds, gap.Longest()};
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int stallLimitMs = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--stall-limit") == 0) {
            stallLimitMs = std::atoi(argv[i + 1]);
        }
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    apptest::UnmapComPorts();
    std::vector<Row> rows;
    {
        testsupport::Pty device;
        device.MapTo(1);
        testsupport::SlowDevice line(device, 30, true);
        auto windows = std::make_unique<Windows>();
        apptest::OpenCom1(*windows);
        rows.push_back(Idle(*windows));
        rows.push_back(ContinuousRun(*windows));
        rows.push_back(Typing(*windows));
        rows.push_back(SendAndClose(windows));
    }
    rows.push_back(Stall(stallLimitMs));

    const double reference = static_cast<double>(std::max<qint64>(rows.front().longestGapMs, 1));
    std::printf("\n| case (300-baud line read at 30 B/s) | s | longest gap, ms | x idle |\n");
    std::printf("|---|---|---|---|\n");
    for (const Row& row : rows) {
        std::printf("| %s | %.1f | %lld | %.1f |\n", row.what, row.seconds, row.longestGapMs,
                    static_cast<double>(row.longestGapMs) / reference);
    }
    std::printf(
        "(the Send-and-close row gives the whole time from the click to the closed "
        "port)\n");
    return 0;
}
