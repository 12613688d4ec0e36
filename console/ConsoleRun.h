#pragma once
// One run without a window: the window's side of the exchange logic played on standard output
// and standard error, the pause spent in poll() on the port's wake-up and on the signals that
// end a run, the record of every request's reply, and the exit status.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "Output.h"
#include "RunOutcomes.h"
#include "RunRecord.h"
#include "SignalWatch.h"
#include "StdoutTerminal.h"
#include "console/Options.h"
#include "exchange/Exchange.h"
#include "exchange/ExchangeWindow.h"
#include "port/ApdComPort.h"
#include "port/PortSetup.h"
#include "posix/UniqueFd.h"
#include "posix/WakeupFd.h"

namespace console {

class ConsoleRun final : public exchange::ExchangeWindow {
  public:
    // captureFile, influxFile: the capture and the InfluxDB file of options, opened already
    // (or none).
    ConsoleRun(const Options& options, os::UniqueFd captureFile, os::UniqueFd influxFile,
               Output& output, const SignalWatch& signals);
    ConsoleRun(const ConsoleRun&) = delete;
    ConsoleRun& operator=(const ConsoleRun&) = delete;

    // The whole run; returns the exit status.
    int Run();
    // The signal the run ended on, 0 when none came.
    int EndedOn() const { return signal_; }

    // exchange::ExchangeWindow. The controls are the options; a run has no edit box to focus.
    std::string EditText() const override { return editText_; }
    bool SendTextIsAscii() const override { return options_.ascii; }
    int DelayValue() const override { return options_.delay; }
    bool Continuous() const override { return options_.count != 1; }
    bool ClearTermBeforeSend() const override { return false; }
    bool RefreshTerm() const override { return false; }
    bool TermViewIsAscii() const override { return options_.viewAscii; }
    bool TermEcho() const override { return true; }
    void SetEditText(std::string_view text) override { editText_ = std::string(text); }
    void FocusEditBytes() override {}
    void ProcessMessagesUntil(std::chrono::steady_clock::time_point deadline) override;

  private:
    static bool NoColour();  // NO_COLOR set and not empty, or TERM=dumb

    bool Prepare(int& status);
    static void TellIfNoFrame(std::string_view request);
    bool OpenPort(int& status);
    // Says why the port did not open, and keeps it for the report.
    void OpenFailed(const std::string& problem);
    // From now on the run is reported: its suite is the port and the request as sent.
    void NameReport();
    // What the driver changed of the settings asked for, on standard error.
    void TellLineInForce() const;
    void Send(int& status);
    // Delivers the port's events until the deadline (with whileAWindowIsOpen: until the open
    // reply window has closed) or until the run must end (a signal, a closed standard output);
    // always looks once at what is waiting.
    void Pump(std::chrono::steady_clock::time_point deadline, bool whileAWindowIsOpen = false);
    // A signal, a closed standard output, or a lost device: a run that lost its device once
    // cannot vouch for what it did not see.
    bool MustEnd() const { return signal_ != 0 || output_.Closed() || deviceLost_; }
    // SetOpen(true), waited for beside the signals: false when a signal ended it first.
    bool OpenWatchingSignals(const port::PortSetup& setup);
    // Waits until until for events on descriptor or a signal (kept in signal_); what poll()
    // said of the descriptor, 0 when interrupted.
    short WaitBesideSignals(int descriptor, short events,
                            std::chrono::steady_clock::time_point until);
    void WaitForReplies();
    // The recording's wake-up: a crossing of the worker's wakes the run; one of the run's own
    // thread (a request sent) is taken before the run next sleeps, and wakes nobody.
    void RecordWaits();
    // Before the run sleeps or asks for the next deadline.
    void TakeOwnCrossings();
    // Any thread: wakes the run's wait for the port.
    void Wake();
    // Delivers the port's events until the open reply window closes or the run must end.
    void PumpWhileAWindowIsOpen();
    void Summarise(int status);
    // The progress line, when it is due; with end, taken away.
    void Progress(bool end = false);
    static void Say(const std::string& line) { RunOutcomes::Say(line); }
    // The InfluxDB lines take standard output: the traffic is not shown, the summary goes to
    // standard error.
    bool InfluxOnStdout() const { return options_.influx == "-"; }
    int Status(int runStatus) const;

    const Options& options_;
    Output& output_;
    const SignalWatch& signals_;
    StdoutTerminal terminal_;
    // Before the port, whose worker calls them until the port is closed.
    os::WakeupFd wakeup_;
    // The port and the recording both wake the run (Wake): one write until it woke.
    std::atomic<bool> woken_{false};
    std::atomic<bool> deviceLost_{false};
    std::mutex lostMutex_;
    std::string lostText_;     // the port's words on the loss, under lostMutex_
    std::string openProblem_;  // why the port did not open
    port::TApdComPort port_;
    RunRecord record_;
    RunOutcomes outcomes_{record_};
    exchange::Exchange exchange_;

    std::string editText_;
    std::string portName_;  // COM1, or the path given
    int signal_ = 0;
    // A progress line on a terminal's standard error once the run passes 2 s.
    bool progress_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point progressAt_{};
    bool progressShown_ = false;
    const std::thread::id runThread_ = std::this_thread::get_id();
    bool ownCrossingsWait_ = false;  // the run's thread only
};

}  // namespace console
