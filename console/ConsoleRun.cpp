#include "ConsoleRun.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ExitStatus.h"
#include "LineOptions.h"
#include "RequestText.h"
#include "checksum/CRC16.h"
#include "devices/ComPorts.h"
#include "hex/Hex.h"
#include "modbus/Frame.h"
#include "port/PortOpening.h"
#include "port/PortTap.h"
#include "posix/ErrorText.h"
#include "posix/NetworkPath.h"
#include "posix/TimeLeft.h"

namespace console {
namespace {

using Clock = std::chrono::steady_clock;

RunRecord::Options RecordOptions(const Options& options, os::UniqueFd captureFile,
                                 os::UniqueFd influxFile) {
    const bool traffic = !options.quiet && options.influx != "-";
    return {std::chrono::milliseconds(options.replyTimeout),
            options.json && !options.quiet,
            !options.json && traffic,
            options.capture,
            std::move(captureFile),
            RulesOf(options),
            options.junit,
            {options.metrics, std::chrono::seconds(options.metricsEvery), options.influx,
             std::move(influxFile), options.station,
             options.comNumber > 0 ? "COM" + std::to_string(options.comNumber) : options.path, ""}};
}

}  // namespace

ConsoleRun::ConsoleRun(const Options& options, os::UniqueFd captureFile, os::UniqueFd influxFile,
                       Output& output, const SignalWatch& signals)
    : options_(options),
      output_(output),
      signals_(signals),
      terminal_(output, output.IsTerminal() && !NoColour()),
      record_(
          RecordOptions(options, std::move(captureFile), std::move(influxFile)), output,
          [this] { RecordWaits(); }, [this] { terminal_.EndLine(); }),
      exchange_(*this, terminal_, port_, outcomes_) {
    terminal_.SetSilent(options.quiet || options.json || InfluxOnStdout());
    // On a terminal of its own: the traffic on the same terminal shows the run's life already.
    progress_ = ::isatty(STDERR_FILENO) == 1 &&
                (options.quiet || options.json || ::isatty(STDOUT_FILENO) != 1);
    exchange_.SetNeverDefer(true);
    exchange_.SetRequestLimit(options.count > 1 ? options.count : 0);
    port_.SetWakeup([this] { Wake(); });
    port_.SetStatus([this](const port::PortStatus& status) {
        (void)std::fprintf(stderr, "Morvik: %s\n", status.text.c_str());
        if (status.kind == port::PortStatus::Kind::lost) {
            {
                const std::lock_guard lock(lostMutex_);
                lostText_ = status.text;
            }
            deviceLost_ = true;
            Wake();
        }
    });
    port_.SetLogPath(port::TApdComPort::LogName);  // in the current directory
    record_.Attach(port_);
    port_.OnTriggerAvail = [this](port::TApdComPort& cp, std::uint16_t count) {
        exchange_.ApdComPort1TriggerAvail(cp, count);
    };
    port_.OnTriggerData = [this](port::TApdComPort& cp, std::uint16_t handle) {
        exchange_.ApdComPort1TriggerData(cp, handle);
    };
}

bool ConsoleRun::NoColour() {
    // Read before the port's worker exists.
    const char* noColour = std::getenv("NO_COLOR");  // NOLINT(concurrency-mt-unsafe)
    const char* term = std::getenv("TERM");          // NOLINT(concurrency-mt-unsafe)
    return (noColour != nullptr && noColour[0] != '\0') ||
           (term != nullptr && std::string_view(term) == "dumb");
}

int ConsoleRun::Run() {
    int status = exitstatus::kAnswered;
    if (Prepare(status)) {
        NameReport();
        if (OpenPort(status)) {
            Send(status);
        }
    }
    signals_.Ending(signal_);
    if (status == exitstatus::kRefused) {
        record_.DropReport();  // a refusal sent nothing and reports nothing
    }
    if (deviceLost_ && status == exitstatus::kAnswered) {
        status = exitstatus::kUnanswered;
    }
    if (signal_ != 0 && port_.Open()) {
        port_.FlushTransmit();  // closing must not wait for the line
    }
    port_.SetOpen(false);
    std::string unsent;  // why the requests never sent were not: none after a signal
    if (signal_ == 0 && !openProblem_.empty()) {
        unsent = openProblem_;
    } else if (deviceLost_) {
        const std::lock_guard lock(lostMutex_);
        unsent = "not run: " + lostText_;
    }
    record_.ReportUnsent(options_.count > 0 ? static_cast<std::uint64_t>(options_.count) : 0,
                         unsent);
    record_.Finish();
    port_.WaitForLog();  // written meanwhile on the port's own writer
    if (!record_.ReportProblem().empty()) {
        Say("The report " + options_.junit + " cannot be written: " + record_.ReportProblem());
    }
    if ((record_.CaptureFailed() || !record_.ReportProblem().empty() || record_.InfluxFailed()) &&
        status == exitstatus::kAnswered) {
        status = exitstatus::kUnanswered;
    }
    // The metrics tell how the run ended, so they are written once that is known.
    if (!record_.WriteMetrics(Status(status) == exitstatus::kAnswered) &&
        status == exitstatus::kAnswered) {
        status = exitstatus::kUnanswered;
    }
    if (signal_ == 0) {
        signal_ = SignalWatch::EndingOn();  // one that came while the run ended of itself
    }
    Progress(true);
    const int ran = Status(status);
    if (ran == exitstatus::kAnswered || ran == exitstatus::kUnanswered ||
        ran >= exitstatus::kSignalBase) {
        Summarise(ran);
    }
    output_.Flush();
    if (signal_ == 0) {
        signal_ = SignalWatch::EndingOn();  // one that cut a wait for room short
    }
    // The summary is the verdict a script reads: a run whose summary was lost fails.
    const int final = Status(status);
    if (signal_ == 0 && output_.Closed() && !output_.ReaderGone()) {
        Say("standard output: " + output_.Failure());
    }
    return final;
}

bool ConsoleRun::Prepare(int& status) {
    std::string problem;
    const auto text = RequestText(options_.request, problem);
    if (!text) {
        Say(problem);
        status = exitstatus::kRefused;
        return false;
    }
    // The exchange holds 255 characters and would cut the rest off unseen (a CRC's last digits).
    const std::size_t length =
        text->size() + (options_.crc ? 4 : 0) + (options_.ascii ? 2 : 0);  // CR LF
    if (length > exchange::ShortStr255::Capacity) {
        Say("too long: " + std::to_string(length) + " characters, at most " +
            std::to_string(exchange::ShortStr255::Capacity));
        status = exitstatus::kRefused;
        return false;
    }
    editText_ = *text;
    if (options_.crc) {
        exchange_.btnCRCClick();
    }
    // Checked before the device is touched, by the conversion Send makes.
    exchange::ShortStr255 request;
    if (!outcomes_.Status()) {
        if (const auto refusal = exchange::ToRequest(editText_, options_.ascii, request)) {
            outcomes_.Refused(*refusal);
        }
    }
    if (const auto decided = outcomes_.Status()) {
        status = *decided;
        return false;
    }
    if (!options_.ascii) {
        TellIfNoFrame(request.view());
    }
    return true;
}

// A typed request whose last two bytes are not its CRC is judged by --expect alone: say so,
// with the CRC that would make it a frame.
void ConsoleRun::TellIfNoFrame(std::string_view request) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(request.data()),
                                              request.size());
    if (bytes.size() < modbus::kMinFrame || modbus::IsModbusFrame(bytes)) {
        return;
    }
    const std::uint16_t crc = checksum::Crc16(bytes.first(bytes.size() - modbus::kCrcBytes));
    char text[64];
    (void)std::snprintf(text, sizeof text, "not a Modbus RTU frame: its CRC would be %02X %02X",
                        crc & 0xFF, crc >> 8);
    Say(text);
}

bool ConsoleRun::OpenPort(int& status) {
    devices::PortPath path{options_.path, devices::PathRule::commandLine};
    std::string rule;
    if (options_.comNumber > 0) {
        // Before the port's worker exists.
        devices::ComPorts ports(devices::ComPorts::ForThisMachine(options_.comPaths));
        path = ports.ForOpening(options_.comNumber).path;
        rule = devices::RuleName(path.rule, options_.comNumber);
        portName_ = "COM" + std::to_string(options_.comNumber);
    } else {
        portName_ = options_.path;
    }
    port::PortSetup setup;
    setup.comNumber = static_cast<std::uint16_t>(options_.comNumber > 0 ? options_.comNumber : 1);
    setup.path = path.path;
    setup.line = {options_.baud, options_.parity, options_.dataBits, options_.stopBits,
                  options_.control};
    // Over RFC 2217 the break is part of the opening, answered as every setting is.
    const bool breakInOpening = options_.breakMs > 0 && os::IsNetworkPath(path.path);
    setup.line.control.breakMs = breakInOpening ? static_cast<std::uint32_t>(options_.breakMs) : 0;
    const std::string chosen = options_.comNumber > 0
                                   ? " (" + portName_ + " is " + path.path + ", by " + rule + ")"
                                   : " (by --port)";
    if (options_.comNumber > 0 && path.rule == devices::PathRule::none) {
        const std::string n = std::to_string(options_.comNumber);
        OpenFailed(portName_ + " stands for no device: give it one with --com" + n + " PATH or " +
                   devices::EnvironmentName(options_.comNumber) +
                   "=PATH, or name the device with "
                   "--port PATH");
        status = exitstatus::kNotOpened;
        return false;
    }
    if (std::string problem;
        os::IsNetworkPath(path.path) && !os::ParseNetworkPath(path.path, problem)) {
        Say(path.path + ": " + problem + chosen);
        status = exitstatus::kRefused;  // a malformed name, like a bad option
        return false;
    }
    if (const std::string refused = LineOptionsRefusedFor(options_, path.path); !refused.empty()) {
        Say(refused + chosen);
        status = exitstatus::kRefused;
        return false;
    }
    try {
        if (!OpenWatchingSignals(setup)) {
            status = exitstatus::kNotOpened;  // the signal's status stands above it
            return false;
        }
        TellLineInForce();
        if (options_.breakMs > 0 && !breakInOpening) {
            // Held on the port's worker after Send's flushes, before the first request.
            port_.BreakBeforeNextSend(std::chrono::milliseconds(options_.breakMs));
        }
        return true;
    } catch (const port::EOpenComm& error) {
        OpenFailed(std::string(port::InUseOrMissing) + ": " + error.what() + chosen);
    } catch (const std::exception& error) {
        OpenFailed(error.what() + chosen);
    }
    status = exitstatus::kNotOpened;
    return false;
}

void ConsoleRun::OpenFailed(const std::string& problem) {
    Say(problem);
    openProblem_ = problem;  // each planned request's error in the report
}

short ConsoleRun::WaitBesideSignals(int descriptor, short events, Clock::time_point until) {
    pollfd ready[2] = {{signals_.Descriptor(), POLLIN, 0}, {descriptor, events, 0}};
    const timespec timeout = os::TimeLeft(until);
    if (::ppoll(ready, 2, &timeout, nullptr) < 0) {
        if (errno == EINTR) {
            return 0;
        }
        throw std::runtime_error("Cannot wait for the port: " + os::ErrorText(errno));
    }
    if ((ready[0].revents & POLLIN) != 0) {
        signal_ = signals_.Take();
        if (signal_ != 0) {
            signals_.Ending(signal_);  // a second one cuts the ending short
            output_.StopWaiting();     // a full pipe must not hold the end
        }
    }
    return ready[1].revents;
}

bool ConsoleRun::OpenWatchingSignals(const port::PortSetup& setup) {
    const auto opening = port::StartOpening(port_, setup);
    while (!opening->Done()) {
        const short revents =
            WaitBesideSignals(opening->Descriptor(), opening->Events(), opening->Deadline());
        if (signal_ != 0) {
            return false;  // given up with the opening: nothing is sent
        }
        opening->Step(revents);
    }
    return true;
}

void ConsoleRun::TellLineInForce() const {
    const port::TapOpening& opened = port_.Opening();
    if (!options_.control.rs485.enabled) {
        return;  // a mode found in the driver is the port's to tell
    }
    const std::string changes = line::Rs485Changes(options_.control.rs485, opened.control.rs485);
    if (!changes.empty()) {
        (void)std::fprintf(stderr, "Morvik: the driver of %s changed the RS-485 mode: %s\n",
                           opened.deviceName.c_str(), changes.c_str());
    }
}

void ConsoleRun::NameReport() {
    exchange::ShortStr255 request;
    (void)exchange::ToRequest(editText_, options_.ascii, request);  // Prepare has checked it
    std::string suite =
        (options_.comNumber > 0 ? "COM" + std::to_string(options_.comNumber) : options_.path) + " ";
    hex::AppendHex(request.view(), hex::Spacing::between, suite);
    record_.NameReport(std::move(suite));
}

void ConsoleRun::Send(int& status) {
    try {
        exchange_.btnGoClick();
    } catch (const std::exception&) {
        // Failed has said why; the run ends where it failed.
        status = outcomes_.Status().value_or(exitstatus::kUnanswered);
        return;
    }
    if (outcomes_.Status() == exitstatus::kRefused) {
        status = exitstatus::kRefused;
        return;
    }
    WaitForReplies();
    if (outcomes_.Status() || record_.Totals().failed > 0 || exchange_.State().Requests == 0) {
        status = exitstatus::kUnanswered;
    }
}

// The last request's reply window, or what a signal leaves of it.
void ConsoleRun::WaitForReplies() {
    // The port must still be open here, since the reply to the last request is delivered through
    // Pump.
    PumpWhileAWindowIsOpen();
    if (signal_ != 0) {
        record_.Interrupt();
    }
}

void ConsoleRun::TakeOwnCrossings() {
    if (std::exchange(ownCrossingsWait_, false)) {
        record_.Take();
        output_.Flush();  // a request's line is shown when it is sent, not after the wait
    }
}

void ConsoleRun::PumpWhileAWindowIsOpen() {
    TakeOwnCrossings();
    if (const auto due = record_.NextDeadline()) {
        Pump(*due, true);
    }
    // The reply that closed the window was queued for the host before the record heard of it,
    // maybe after the last dispatch (or before any pump, for a fast reply): it is shown now.
    if (!MustEnd()) {
        port_.Dispatch();
        output_.Flush();
    }
}

// Called by the exchange for the pause between requests. It may return early when the run must
// end, and it throws when the device is lost, which Send catches.
void ConsoleRun::ProcessMessagesUntil(Clock::time_point deadline) {
    if (options_.waitReply) {
        // A master waits for the reply (or its timeout); the pause runs from then.
        const auto pause = deadline - Clock::now();
        record_.Take();
        PumpWhileAWindowIsOpen();
        // The pause is measured anew once the window has closed: with 1000 ms asked for and a
        // reply that took 200 ms, the next request follows after about 1200 ms, not 1000.
        deadline = Clock::now() + pause;
    }
    Pump(deadline);
    if (deviceLost_) {
        // As the next request would hear it, also from a device back by now.
        port_.TransmitString("");
        // Reached when the empty transmission raised nothing, for instance because the device has
        // returned. The run ends all the same.
        throw port::EDeviceGone("Serial device " + port_.Opening().deviceName + " is gone");
    }
    if (MustEnd() && !exchange_.State().StopSend) {
        exchange_.btnStopClick();  // the run ends now, not after its pause
    }
}

void ConsoleRun::RecordWaits() {
    if (std::this_thread::get_id() == runThread_) {
        ownCrossingsWait_ = true;
        return;
    }
    Wake();
}

void ConsoleRun::Wake() {
    if (!woken_.exchange(true, std::memory_order_acq_rel)) {
        wakeup_.Signal();
    }
}

void ConsoleRun::Pump(Clock::time_point deadline, bool whileAWindowIsOpen) {
    output_.Flush();
    for (bool first = true; !MustEnd(); first = false) {
        TakeOwnCrossings();
        const auto due = record_.NextDeadline();
        if (whileAWindowIsOpen) {
            if (!due) {
                return;
            }
            deadline = *due;  // a window's deadline moves as its reply comes
        } else if (!first && Clock::now() >= deadline) {
            return;
        }
        Clock::time_point until = due && *due < deadline ? *due : deadline;
        if (const auto write = record_.NextWrite(); write && *write < until) {
            until = *write;  // Take writes the metrics when they are due
        }
        const short revents = WaitBesideSignals(wakeup_.Descriptor(), POLLIN, until);
        if (!MustEnd() && (revents & POLLIN) != 0) {
            // Cleared after the descriptor is taken (a wake-up between them would be taken
            // with no write left for the next one) and before what woke it is looked at.
            wakeup_.TakeSignals();
            woken_.exchange(false, std::memory_order_acq_rel);
            port_.Dispatch();
        }
        record_.Take();
        output_.Flush();
        Progress();
    }
}

void ConsoleRun::Progress(bool end) {
    if (end) {
        if (progressShown_) {
            progressShown_ = false;
            RunOutcomes::Progress("");
        }
        return;
    }
    const auto now = Clock::now();
    if (!progress_ || now - started_ < std::chrono::seconds(2) ||
        (progressShown_ && now - progressAt_ < std::chrono::milliseconds(100))) {
        return;
    }
    progressAt_ = now;
    progressShown_ = true;
    const RunRecord::Figures& figures = record_.Totals();
    const int closed = figures.closed - figures.interrupted;
    std::string line = "request " + std::to_string(exchange_.State().Requests);
    if (options_.count > 0) {
        line += " of " + std::to_string(options_.count);
    }
    line += ", " + std::to_string(closed - figures.failed) + " passed, " +
            std::to_string(figures.failed) + " failed";
    RunOutcomes::Progress(line);
}

void ConsoleRun::Summarise(int status) {
    if (output_.Closed()) {
        return;
    }
    terminal_.EndLine();
    const exchange::ExchangeState& state = exchange_.State();
    const RunRecord::Figures& figures = record_.Totals();
    std::vector<std::chrono::microseconds> times = figures.replyTimes;
    std::sort(times.begin(), times.end());
    // Nearest rank: the smallest time that at least this share of the replies kept to.
    auto rank = [&](double share) {
        const auto index = static_cast<std::size_t>(std::ceil(share * double(times.size())));
        return times[std::max<std::size_t>(index, 1) - 1].count();
    };
    std::string line;
    char part[256];
    if (options_.json) {
        (void)std::snprintf(part, sizeof part,
                            "{\"type\":\"result\",\"requests\":%d,\"responses\":%d,\"replies\":%d,"
                            "\"crc_ok\":%d,\"crc_bad\":%d,\"no_reply\":%d,\"interrupted\":%d,"
                            "\"skipped\":%d,\"reply_us\":",
                            state.Requests, state.Responses, figures.replies, figures.crcOk,
                            figures.crcBad, figures.noReply, figures.interrupted,
                            exchange_.SkippedTurns());
        line = part;
        if (times.empty()) {
            line += "null";
        } else {
            (void)std::snprintf(
                part, sizeof part, "{\"min\":%lld,\"median\":%lld,\"p95\":%lld,\"max\":%lld}",
                static_cast<long long>(times.front().count()), static_cast<long long>(rank(0.5)),
                static_cast<long long>(rank(0.95)), static_cast<long long>(times.back().count()));
            line += part;
        }
        line += ",\"verdicts\":{";
        for (std::size_t i = 0; i < figures.verdicts.size(); ++i) {
            line += i > 0 ? ",\"" : "\"";
            line += figures.verdicts[i].first;  // the judge's texts need no escapes
            line += "\":" + std::to_string(figures.verdicts[i].second);
        }
        (void)std::snprintf(part, sizeof part, "},\"exit_status\":%d}\n", status);
        line += part;
    } else {
        (void)std::snprintf(part, sizeof part,
                            "Summary: %d requests, %d responses, %d replies, CRC ok %d / bad %d / "
                            "no reply %d, ",
                            state.Requests, state.Responses, figures.replies, figures.crcOk,
                            figures.crcBad, figures.noReply);
        line = part;
        if (times.empty()) {
            line += "no reply time";
        } else {
            auto ms = [](long long us) { return static_cast<double>(us) / 1000.0; };
            (void)std::snprintf(part, sizeof part,
                                "reply time min %.3f ms, median %.3f ms, p95 %.3f ms, max %.3f ms",
                                ms(times.front().count()), ms(rank(0.5)), ms(rank(0.95)),
                                ms(times.back().count()));
            line += part;
        }
        (void)std::snprintf(part, sizeof part, ", %d interrupted, %d skipped", figures.interrupted,
                            exchange_.SkippedTurns());
        line += part;
        for (std::size_t i = 0; i < figures.verdicts.size(); ++i) {
            line += i > 0 ? " / " : ", verdicts: ";
            line += figures.verdicts[i].first + " " + std::to_string(figures.verdicts[i].second);
        }
        line += '\n';
    }
    if (InfluxOnStdout()) {
        (void)std::fputs(line.c_str(), stderr);
    } else {
        output_.Write(line);
    }
}

// The order sets the priority: a signal outranks a departed reader, which outranks any other
// output failure, which outranks the run's own result. Run asks twice because the final flush can
// still close the output.
int ConsoleRun::Status(int runStatus) const {
    if (signal_ != 0) {
        return exitstatus::kSignalBase + signal_;
    }
    if (output_.ReaderGone()) {
        return exitstatus::kOutputClosed;
    }
    if (output_.Closed()) {
        return exitstatus::kUnanswered;
    }
    return runStatus;
}

}  // namespace console
