#pragma once
// SIGTERM, SIGINT and SIGHUP end the window on a path of their own, not the close box's (which
// waits for a run's Stop): the handler only hands the signal to the GUI thread through a
// self-pipe; there the host's ending runs (a run stopped, the port closed through its
// component, the capture written), and then the signal is raised again with its default
// action, so the program ends with the signal's status as it would have without us. A second
// signal while the ending runs (a device that takes nothing, a standard error nobody reads)
// ends the program at once from its handler, the saved line settings put back first
// (os::RestoreSavedLines). A signal ignored when the window was made (nohup) stays ignored.

#include <signal.h>

#include <QObject>
#include <QSocketNotifier>
#include <array>
#include <functional>

#include "posix/UniqueFd.h"

class SignalEnd : public QObject {
    Q_OBJECT
  public:
    static constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

    // ending runs on this object's thread; what it throws is said on standard error.
    explicit SignalEnd(std::function<void()> ending, QObject* parent = nullptr);
    // Gives the signals back to whoever had them before, once no handler can still write into
    // this pipe, and closes the pipe last.
    ~SignalEnd() override;
    SignalEnd(const SignalEnd&) = delete;
    SignalEnd& operator=(const SignalEnd&) = delete;

  private:
    void Signalled();

    std::function<void()> ending_;
    os::UniqueFd reader_;
    os::UniqueFd writer_;
    QSocketNotifier* notifier_ = nullptr;
    int previousWriter_ = -1;
    std::array<struct sigaction, kSignals.size()> previous_{};
    std::array<bool, kSignals.size()> caught_{};
};
