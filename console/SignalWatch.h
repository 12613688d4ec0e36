#pragma once
// The signals that end a run, as a descriptor that poll() can wait on beside the port's
// wake-up: Ctrl-C, SIGTERM and SIGHUP (an ssh session dropped), and SIGQUIT, SIGUSR1, SIGUSR2
// and SIGALRM, whose default action would end the program with its line still set and its
// record cut off. All are blocked in this thread and in every thread started after it, so
// they stay pending until the run takes them. Made before any other thread exists. A signal
// ignored when the run started (nohup) stays ignored.
//
// Once the run ends (on a signal or of itself), SIGINT, SIGTERM and SIGHUP are taken by a
// handler on the run's thread instead: the first, if the ending came of itself, only gives the
// run that signal's status; any further one means the ending itself is stuck (a device that
// does not take its last bytes, a standard error nobody reads), so the handler puts back the
// saved line settings (os::RestoreSavedLines) and ends the program by that signal at once.

#include <array>
#include <csignal>

#include "posix/UniqueFd.h"

namespace console {

class SignalWatch {
  public:
    static constexpr std::array<int, 7> kWatched = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT,
                                                    SIGUSR1, SIGUSR2, SIGALRM};
    // The ones a run ending may be cut short by.
    static constexpr std::array<int, 3> kEndingNow = {SIGINT, SIGTERM, SIGHUP};

    SignalWatch();
    ~SignalWatch() = default;
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    int Descriptor() const { return fd_.Get(); }
    // The signal that came, or 0 when none is pending.
    int Take() const;

    // The run ends from here on, on signal (0: of itself). Only the first call counts; on the
    // run's thread, the only one where the signals of kEndingNow become unblocked.
    void Ending(int signal) const;
    // The signal the run ends on: the one given to Ending, or the first that came after it.
    static int EndingOn();

    // SIGINT, SIGTERM and SIGHUP end the run with 128 plus their number as its exit status;
    // the others end the program by themselves once the run has ended.
    static bool GivesExitStatus(int signal);
    // Ends the program by signal with its default action (for SIGQUIT a core dump, where the
    // system makes one).
    [[noreturn]] static void EndBy(int signal);

  private:
    os::UniqueFd fd_;
};

}  // namespace console
