#pragma once
// Hands the port's wake-ups from its worker thread to the GUI thread. The worker only signals
// an eventfd (no Qt call, no shared memory); a socket notifier in the GUI thread's event loop
// then runs the handler once for any number of wake-ups that came meanwhile. Delivery goes on
// in every loop of that thread: the main loop, modal dialogs and message boxes, the send pause.

#include <QObject>
#include <QSocketNotifier>
#include <functional>

#include "posix/WakeupFd.h"

class PortWakeup : public QObject {
    Q_OBJECT
  public:
    explicit PortWakeup(std::function<void()> handler, QObject* parent = nullptr);
    ~PortWakeup() override;
    PortWakeup(const PortWakeup&) = delete;
    PortWakeup& operator=(const PortWakeup&) = delete;

    // Any thread.
    void Signal() const { wakeup_.Signal(); }

  private:
    void Handle();

    os::WakeupFd wakeup_;
    std::function<void()> handler_;
    QSocketNotifier* notifier_;
};
