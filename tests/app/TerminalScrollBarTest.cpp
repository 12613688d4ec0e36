// The terminal's scroll bar repaints only the strip its handle moves through: after every change
// of range and value the screen must hold exactly what painting the whole bar afresh gives.

#include <QScreen>
#include <QtTest>

#include "terminal/TerminalScrollBar.h"

// Takes one TerminalScrollBar through a list of ranges and values and compares, after each step,
// the pixels on the screen with a fresh grab of the bar. The same bar serves every step, so each
// one starts from the picture the step before it left, and their order is part of the test.
class TerminalScrollBarTest : public QObject {
    Q_OBJECT
  private slots:
    void screenMatchesAFreshPaintingAfterEveryChange();
};

void TerminalScrollBarTest::screenMatchesAFreshPaintingAfterEveryChange() {
    TerminalScrollBar bar;
    bar.resize(16, 300);
    bar.setPageStep(20);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    const auto screenMatches = [&] {
        QCoreApplication::processEvents();
        const QImage onScreen = bar.screen()->grabWindow(bar.winId()).toImage();
        // QImage treats pictures of different formats as unequal, so the grab is converted before
        // comparing.
        const QImage fresh = bar.grab().toImage().convertToFormat(onScreen.format());
        return onScreen == fresh;
    };
    struct Step {
        int maximum;
        int value;
        const char* what;
    };
    const Step steps[] = {
        {0, 0, "empty range"},
        {10, 10, "a large handle at the end"},
        {40, 40, "the handle shrinks and follows"},
        {5000, 5000, "a handle of its smallest size at the end"},
        {5030, 5030, "following the end as it grows"},
        {5060, 5060, "again"},
        {5060, 2000, "moved up by the user"},
        {5100, 2000, "the range grows under a still handle"},
        {5100, 0, "at the top"},
        {5100, 1, "one step down"},
        {5100, 5100, "back at the end"},
        {30, 30, "the range shrinks: a large handle again"},
        {0, 0, "empty again"},
    };
    for (const Step& step : steps) {
        // The range has to come first because setValue clamps to it: going from 10 to 40, the
        // value would otherwise stay at 10.
        bar.setRange(0, step.maximum);
        bar.setValue(step.value);
        QVERIFY2(screenMatches(), step.what);
    }
}

QTEST_MAIN(TerminalScrollBarTest)
#include "TerminalScrollBarTest.moc"
