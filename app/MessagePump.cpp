/*
 * Waits for a deadline on the GUI thread while its events go on being handled, in one or more
 * local event loops that a timer quits.
 */
#include "MessagePump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

namespace messagepump {

void ProcessMessagesUntil(std::chrono::steady_clock::time_point deadline,
                          std::chrono::milliseconds longestStep) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    for (;;) {
        // Rounded up, so 0.4 ms left sleeps 1 ms instead of counting as over; waking early just
        // goes round again.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return;
        }
        QEventLoop pause;
        QTimer deadlineTimer;
        deadlineTimer.setSingleShot(true);
        deadlineTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&deadlineTimer, &QTimer::timeout, &pause, &QEventLoop::quit);
        deadlineTimer.start(std::min(left, longestStep));
        pause.exec();
    }
}

}  // namespace messagepump
