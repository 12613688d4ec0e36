// What the main window makes of each outcome of the exchange: its boxes, its status strip and
// the state of its run controls.

#include <QTest>
#include <functional>
#include <stdexcept>

#include "WindowFixture.h"

using apptest::Windows;

namespace {

// One row of the table. The defaults describe a window that no outcome has changed, so a row
// states only what its outcome alters.
struct Case {
    const char* name;
    std::function<void(exchange::Outcomes&)> tell;
    // Expected box texts in order. The length also sets how many accept steps the test queues.
    QStringList boxes;
    QString requests = QStringLiteral("Requests:");
    QString responses = QStringLiteral("Responses:");
    bool running = false;  // Stop enabled, Send disabled
};

const Case kCases[] = {
    {"port not open",
     [](auto& o) { o.Refused(exchange::Refusal::portNotOpen); },
     {QStringLiteral("Error: The com port is not open yet, click the Com Parms\r\nbutton to open "
                     "a port")}},
    {"not binary",
     [](auto& o) { o.Refused(exchange::Refusal::notBinary); },
     {QStringLiteral("Error: Could not convert string to send to binary")}},
    {"no ASCII string",
     [](auto& o) { o.Refused(exchange::Refusal::noAsciiString); },
     {QStringLiteral("Error: There is not an ASCII string to send")}},
    {"odd or empty",
     [](auto& o) { o.Refused(exchange::Refusal::oddOrEmpty); },
     {QStringLiteral("Error: No string or odd number of characters")}},
    {"run started", [](auto& o) { o.RunStarted(); }, {}, "Requests:", "Responses:", true},
    {"request sending",
     [](auto& o) {
         o.RequestSending({"\x01\x02", 1, 1});
     },
     {}},
    {"request sent", [](auto& o) { o.RequestSent(7); }, {}, "Requests: 7"},
    {"response counted", [](auto& o) { o.ResponseCounted(3); }, {}, "Requests:", "Responses: 3"},
    {"raw buffer overrun",
     [](auto& o) { o.RawBufferOverrun(); },
     {QStringLiteral("Raw Buffer overrun")}},
    {"run ended",
     [](auto& o) {
         // Starting first gives the end something to undo: a fresh window already has Stop
         // disabled, so RunEnded alone would pass even if it did nothing.
         o.RunStarted();
         o.RunEnded();
     },
     {}},
    // The exception that follows is the error guard's to show, not the outcome's.
    {"failed",
     [](auto& o) { o.Failed(exchange::Failure::deviceGone, "Serial device x is gone"); },
     {}},
};

}  // namespace

class WindowOutcomesTest : public QObject {
    Q_OBJECT
  private slots:
    void eachOutcomeBecomesTheWindowsBoxesStatusAndControls();
};

void WindowOutcomesTest::eachOutcomeBecomesTheWindowsBoxesStatusAndControls() {
    for (const Case& c : kCases) {
        // Built anew for each row, so counts and control states left by one outcome cannot leak
        // into the next.
        Windows windows;
        TNewMainFRM& w = *windows.main;
        // Queued before the outcome is told, because the script takes a step as each box is
        // reported. With one expected box, a second finds no step left, is rejected and lands in
        // unexpected.
        for (int i = 0; i < c.boxes.size(); ++i) {
            windows.script.Then(apptest::AcceptBox());
        }
        c.tell(w);
        QStringList shown;
        for (const apptest::Box& box : windows.script.boxes) {
            QCOMPARE(box.title, QStringLiteral("Morvik"));
            shown << box.text;
        }
        // Catches a missing box as well as a wrong text or order. QVERIFY2 prints the row's name,
        // and a failure returns from the function, so later rows do not run.
        QVERIFY2(shown == c.boxes, c.name);
        QVERIFY2(windows.script.unexpected.isEmpty(), c.name);
        QVERIFY2(w.StatusBar->Panel(0)->text() == c.requests, c.name);
        QVERIFY2(w.StatusBar->Panel(1)->text() == c.responses, c.name);
        QVERIFY2(w.btnStop->isEnabled() == c.running, c.name);
        QVERIFY2(w.btnGo->isEnabled() == !c.running, c.name);
        // The input field follows btnGo: both are locked while a run is on.
        QVERIFY2(w.EditBytes->isEnabled() == !c.running, c.name);
    }
}

QTEST_MAIN(WindowOutcomesTest)
#include "WindowOutcomesTest.moc"
