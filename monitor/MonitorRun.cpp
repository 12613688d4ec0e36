/*
 * Listens on serial lines until a signal arrives, a line is lost or the wanted number of exchanges
 * is reached, then writes totals and returns an exit code. Bytes taken from a wire go to that
 * line's cutter; the cut frames of all lines are sorted by start time and paired, and the results
 * feed the tally, the lab records, the printed view and the capture file. The order at the end
 * matters: cutters give up their last frames first, then the pairing closes its open request, and
 * the summary comes after both. The fields signal_, problem_ and recordFailed_ carry what went
 * wrong to the exit code.
 */
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "monitor/FrameCutter.h"
#include "monitor/Monitor.h"
#include "monitor/MonitorView.h"
#include "monitor/Pairing.h"
#include "monitor/PcapFile.h"
#include "monitor/RecordWriter.h"
#include "monitor/Tally.h"
#include "posix/ErrorText.h"
#include "posix/TimeLeft.h"
#include "wire/Opening.h"
#include "wire/Wire.h"

namespace monitor {
namespace {

using Clock = std::chrono::steady_clock;

// How long bytes may come with no frame holding before the rate is suspected, and how many.
constexpr std::chrono::seconds kNoFrameFor{2};
// Both limits must be met before the hint is given, so neither a short burst of noise nor a slow
// trickle of a few bytes sets it off.
constexpr std::size_t kNoFrameBytes = 64;

// One line listened to: its wire and its cutter.
struct Line {
    std::string name;
    std::unique_ptr<wire::Wire> wire;
    // Stays null until Run makes it, since its timing comes from the settings in force on the
    // opened wire.
    std::unique_ptr<FrameCutter> cutter;
};

// Serves one run: Run moves the files out of outputs_ and closes the wires, so it cannot be called
// twice. The callback given to the lab captures this, so the object must stay where it was built.
class Runner {
  public:
    // Settles the names and the output modes before a wire is opened. It keeps references to all
    // three arguments, which must outlive the object, and it changes outputs.
    Runner(const std::vector<wire::Settings>& settings, Outputs& outputs, Host& host)
        : settings_(settings), outputs_(outputs), host_(host), pairing_(outputs.replyTimeout) {
        for (const auto& one : settings_) {
            ports_.push_back(one.portName.empty() ? one.path : one.portName);
        }
        // The lab's own port names count if there is one for each port; with any other number the
        // shown names are used, so labPorts_ can be indexed by port either way.
        labPorts_ = outputs_.labPorts.size() == ports_.size() ? outputs_.labPorts : ports_;
        // This must be read before outputs_.lab is moved away two statements below.
        labOnStdout_ = outputs_.lab.influx == "-";
        outputs_.quiet = outputs_.quiet || labOnStdout_;  // standard output is the lab's
        record::StartLab(lab_, std::move(outputs_.lab), record::MetricsFile::Kind::heard, labLines_,
                         [this](std::string_view line) { host_.Say(line); });
    }

    // Returns the exit code with the signal, or 0 where none came: 3 if a line could not be
    // opened, 1 if the run had a problem, a failed record or a failed exchange, and 128 plus the
    // signal's number if one stopped it, so signal 2 gives 130.
    Ended Run() {
        if (!Open()) {
            // A null wire sets signal_ and an exception sets problem_, so this test tells a stop
            // by the user from a failure to open.
            if (signal_ != 0) {
                return {128 + signal_, signal_};
            }
            host_.Say("morvik: " + problem_);
            return {3, 0};
        }
        if (outputs_.captureFile.Valid()) {
            capture_.emplace(std::move(outputs_.captureFile));
            // The capture file's format follows its name, apart from what standard output uses.
            // For "run.jsonl" the size is 9 and the compare starts at 3, which matches; a bare
            // ".jsonl" has size 6 and is kept as text.
            captureJson_ = outputs_.capture.size() > 6 &&
                           outputs_.capture.compare(outputs_.capture.size() - 6, 6, ".jsonl") == 0;
        }
        if (outputs_.pcapFile.Valid()) {
            pcap_.emplace(std::move(outputs_.pcapFile), static_cast<int>(lines_.size()));
        }
        for (Line& line : lines_) {
            line.cutter =
                std::make_unique<FrameCutter>(FrameCutter::Timing::For(line.wire->InForce()));
            line.wire->ReadAtOnce();
            host_.Say("morvik: listening to " + line.wire->DeviceName() + " at " +
                      std::to_string(line.wire->InForce().baud) +
                      " baud; nothing is written to it");
        }
        Listen();
        std::vector<Cut> frames;
        // The cutters may still hold a frame that no quiet has ended. These frames must go through
        // Show before pairing_.Finish, or a last reply would come after its request was already
        // closed as unanswered.
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            Finish(i, frames);
        }
        Show(frames);
        std::vector<Seen> seen;
        pairing_.Finish(seen);
        Show(seen);
        std::vector<PortSummary> ports;
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            // The overrun count is asked for while the wire is still open, so it comes before
            // Close. Ports are pushed in line order because AppendSummary uses the position as the
            // port number.
            ports.push_back({ports_[i], lines_[i].wire->Overruns()});
            lines_[i].wire->Close();
        }
        std::string summary;
        AppendSummary(tally_, ports, outputs_.json, summary);
        // With the lab's lines on standard output the summary goes out through Say, so that the
        // two do not mix.
        if (labOnStdout_) {
            SayEach(summary);
        } else {
            host_.Write(summary);
        }
        if (capture_) {
            std::string kept;
            AppendSummary(tally_, ports, captureJson_, kept);
            capture_->Add(kept);
        }
        if (lab_) {
            lab_->Ended();
            // The lab counts a run stopped by a signal as not passed, even if no exchange failed.
            const bool passed =
                signal_ == 0 && problem_.empty() && !recordFailed_ && tally_.Failed() == 0;
            if (!lab_->Finish(passed)) {
                recordFailed_ = true;
            }
        }
        // This flush comes before the exit code is worked out because it can still set
        // recordFailed_.
        FlushRecords();
        if (signal_ != 0) {
            return {128 + signal_, signal_};
        }
        return {!problem_.empty() || recordFailed_ || tally_.Failed() > 0 ? 1 : 0, 0};
    }

  private:
    // A frame and the port it came on.
    struct Cut {
        CutFrame frame;
        int port = 0;
    };

    // Opens the wires in the order of settings_, so that one index serves settings_, ports_ and
    // lines_ alike. On false, either signal_ or problem_ tells why.
    bool Open() {
        try {
            for (std::size_t i = 0; i < settings_.size(); ++i) {
                Line line;
                line.name = ports_[i];
                // A wrong rate or parity shows itself in the bytes the driver marks.
                wire::Settings marked = settings_[i];
                marked.markErrors = true;
                // The callback stores the signal in signal_ and returns true once there is one. A
                // null wire is then taken as a stop by that signal.
                line.wire = wire::OpenBeside(marked, host_.SignalDescriptor(), [this] {
                    return (signal_ = host_.TakeSignal()) != 0;
                });
                if (!line.wire) {
                    host_.Ending(signal_);
                    return false;
                }
                lines_.push_back(std::move(line));
            }
        } catch (const std::exception& error) {
            problem_ = error.what();
            return false;
        }
        return true;
    }

    // Appends what the cutter of this port still holds, tagged with the port, and leaves what is
    // already in out.
    void Finish(std::size_t port, std::vector<Cut>& out) {
        std::vector<CutFrame> frames;
        lines_[port].cutter->Finish(frames);
        for (auto& frame : frames) {
            out.push_back({std::move(frame), static_cast<int>(port)});
        }
    }

    // Each round waits for bytes, a signal or the nearest deadline, then handles all lines at one
    // common time, now. It ends when problem_ is set, the count is reached or a signal was taken.
    void Listen() {
        // A count of 0 means no limit. The count is looked at between rounds, so a round that
        // closes two exchanges at 9 of 10 ends the run with 11.
        while (problem_.empty() && (outputs_.count == 0 || tally_.Exchanges() < outputs_.count)) {
            auto deadline = pairing_.Deadline();
            if (lab_) {
                lab_->WriteIfDue(Clock::now());
                // With no lab write pending, value_or keeps the deadline found so far.
                deadline = std::min(deadline, lab_->NextWrite().value_or(deadline));
            }
            // Slot 0 is the signal descriptor and line i sits in slot i + 1, so there is room for
            // two lines. Slots with descriptor -1 are ignored by the poll.
            pollfd ready[3] = {{host_.SignalDescriptor(), POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
            for (std::size_t i = 0; i < lines_.size(); ++i) {
                deadline = std::min(deadline, lines_[i].cutter->Deadline());
                ready[i + 1] = {lines_[i].wire->Descriptor(), POLLIN, 0};
            }
            // A deadline of max waits an hour, then looks again.
            const timespec timeout =
                os::TimeLeft(std::min(deadline, Clock::now() + std::chrono::hours(1)));
            // An interrupted wait is no error: the round goes on as after a timeout, and a signal
            // still waiting on its descriptor is seen in the next one.
            if (::ppoll(ready, 1 + lines_.size(), &timeout, nullptr) < 0 && errno != EINTR) {
                throw std::runtime_error("Cannot wait for the port: " + os::ErrorText(errno));
            }
            // TakeSignal runs only if the descriptor is readable, and a result of 0 counts as no
            // signal.
            const bool signalled =
                (ready[0].revents & POLLIN) != 0 && (signal_ = host_.TakeSignal()) != 0;
            if (signalled) {
                host_.Ending(signal_);
            }
            std::vector<Cut> frames;
            const auto now = Clock::now();
            for (std::size_t i = 0; i < lines_.size(); ++i) {
                std::vector<CutFrame> cut;
                // Whatever was read by now is taken before the quiet is judged at now, whether
                // or not the poll saw it: a loop that woke late must not end a frame whose next
                // bytes wait already. What was read before a signal is shown too.
                lines_[i].wire->Take(
                    [&](const wire::Crossing& crossing) { Crossed(i, crossing, cut); });
                lines_[i].cutter->Quiet(now, cut);
                for (auto& frame : cut) {
                    frames.push_back({std::move(frame), static_cast<int>(i)});
                }
            }
            // Frames are paired before the pairing is told of the quiet, so a reply cut in this
            // round can close its request before that request is judged overdue.
            Show(frames);
            std::vector<Seen> seen;
            pairing_.Quiet(now, seen);
            Show(seen);
            FlushRecords();
            // The return waits until here so that frames read before the signal are shown and
            // flushed.
            if (signalled) {
                return;
            }
        }
    }

    // Moves waiting text and records to their outputs. A failed write is reported and remembered
    // in recordFailed_, but listening goes on.
    void FlushRecords() {
        if (lab_) {
            lab_->Flush();
        }
        if (!labLines_.empty()) {
            host_.Write(labLines_);
            labLines_.clear();
        }
        host_.Flush();
        if (capture_) {
            if (const std::string problem = capture_->Flush(); !problem.empty()) {
                recordFailed_ = true;
                host_.Say("morvik: The capture file " + outputs_.capture +
                          " cannot be written: " + problem);
            }
        }
        if (pcap_) {
            if (const std::string problem = pcap_->Flush(); !problem.empty()) {
                recordFailed_ = true;
                host_.Say("morvik: The pcap file " + outputs_.pcap +
                          " cannot be written: " + problem);
            }
        }
    }

    // Handles one event from a wire. Bytes go to the cutter with their time and error marks, while
    // a lost line sets problem_, which ends Listen after the current round and makes the exit code
    // 1.
    void Crossed(std::size_t port, const wire::Crossing& crossing, std::vector<CutFrame>& frames) {
        switch (crossing.kind) {
            case wire::Crossing::Kind::read:
                lines_[port].cutter->Read(crossing.bytes, crossing.stamp, frames, crossing.errors);
                WatchRate(crossing);
                break;
            case wire::Crossing::Kind::lost:
                problem_ = std::string(crossing.text);
                host_.Say("Morvik: " + problem_);
                break;
            case wire::Crossing::Kind::back:
            case wire::Crossing::Kind::problem:
                host_.Say("Morvik: " + std::string(crossing.text));
                break;
            case wire::Crossing::Kind::written:
                break;  // never: nothing is sent
        }
    }

    // Bytes that come for a while with no frame holding are most likely a wrong rate or parity.
    void WatchRate(const wire::Crossing& crossing) {
        // The hint is given at most once in a run.
        if (toldRate_) {
            return;
        }
        // A good frame on any line starts the count afresh, since the tally and these fields are
        // shared by all lines. The tally grows in Show, after the bytes are read, so a frame cut
        // from this very crossing is noticed at the next one.
        if (tally_.GoodFrames() != goodAtWatch_) {
            goodAtWatch_ = tally_.GoodFrames();
            unheldBytes_ = 0;
        }
        if (unheldBytes_ == 0) {
            unheldSince_ = crossing.stamp.steady;
        }
        unheldBytes_ += crossing.bytes.size();
        // With 40 bytes at 0 s and 30 at 1 s the 70 bytes are enough but the time is not; the next
        // bytes at 2 s or later bring the message.
        if (unheldBytes_ >= kNoFrameBytes && crossing.stamp.steady - unheldSince_ >= kNoFrameFor) {
            toldRate_ = true;
            host_.Say("morvik: bytes come but no frame has held for " +
                      std::to_string(kNoFrameFor.count()) +
                      " s: check the line's rate and settings (--baud, --parity, --stop-bits)");
        }
    }

    // The frames of both lines in the order they began, paired.
    void Show(std::vector<Cut>& frames) {
        // The pairing judges timeouts by the start of the frames it is given, so a request on one
        // line must come before its reply on the other. Frames with equal times keep the order of
        // their lines.
        std::stable_sort(frames.begin(), frames.end(), [](const Cut& a, const Cut& b) {
            return a.frame.first.steady < b.frame.first.steady;
        });
        std::vector<Seen> seen;
        for (auto& cut : frames) {
            // The pcap file takes the frame before the pairing does, because the move below
            // empties it.
            if (pcap_) {
                pcap_->Add(cut.frame, cut.port);
            }
            pairing_.Add(std::move(cut.frame), cut.port, seen);
        }
        frames.clear();
        Show(seen);
    }

    // Passes results on in the order the pairing gave them. Quiet holds back the printed view
    // alone; the tally, the lab and the capture file still get everything.
    void Show(const std::vector<Seen>& seen) {
        std::string text;
        for (const Seen& one : seen) {
            tally_.Add(one);
            if (lab_) {
                Count(one);
            }
            if (!outputs_.quiet) {
                AppendSeen(one, ports_, outputs_.json, text);
            }
            if (capture_) {
                std::string kept;
                AppendSeen(one, ports_, captureJson_, kept);
                capture_->Add(kept);
            }
        }
        if (!text.empty()) {
            host_.Write(text);
        }
    }

    // A frame heard, and the exchange it closed, to the lab's files.
    void Count(const Seen& seen) {
        // Indexed by the number of the role, so the names must stand in the order of the Role
        // enumerators.
        static constexpr std::string_view kRoles[] = {"request", "reply", "broadcast", "unpaired",
                                                      "noise"};
        const CutFrame& frame = seen.frame;
        // A request that got no reply comes with an empty frame: no frame is recorded for it, but
        // its exchange is recorded below.
        if (!frame.bytes.empty()) {
            record::HeardFrame heard;
            heard.port = labPorts_[static_cast<std::size_t>(seen.port)];
            heard.role = kRoles[static_cast<std::size_t>(seen.role)];
            heard.crcOk = frame.kind == CutFrame::Kind::frame;
            // Noise has no known start, so its first bytes are not read as unit and function.
            if (seen.role != Role::noise) {
                heard.unit = frame.bytes[0];
                if (frame.bytes.size() > 1) {
                    heard.function = frame.bytes[1];
                }
            }
            heard.bytes = frame.bytes.size();
            heard.errors = frame.errors;
            heard.first = frame.first.wall;
            lab_->Add(heard);
        }
        if (seen.exchange) {
            const Exchange& exchange = *seen.exchange;
            lab_->Add(record::HeardExchange{labPorts_[static_cast<std::size_t>(exchange.port)],
                                            exchange.request[0], exchange.request[1],
                                            exchange.verdict, exchange.pass, exchange.exception,
                                            exchange.replyTime, exchange.requestEnd.wall});
        }
    }

    // Each line of text on standard error.
    void SayEach(std::string_view text) {
        // For "ab\ncd" the first newline is at 2, so "ab" is said and at becomes 3; then no
        // newline is found, substr stops at the end of the text, and "cd" is the last. A final
        // newline adds no empty line.
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            host_.Say(text.substr(at, end - at));
            at = end == std::string_view::npos ? end : end + 1;
        }
    }

    const std::vector<wire::Settings>& settings_;
    // Refers to the copy held by the free function Run, which the constructor and Run change and
    // move from.
    Outputs& outputs_;
    Host& host_;
    std::vector<Line> lines_;
    std::optional<PcapFile> pcap_;
    std::optional<RecordWriter> capture_;
    bool captureJson_ = false;
    bool recordFailed_ = false;
    Pairing pairing_;
    Tally tally_;
    std::vector<std::string> ports_;
    std::vector<std::string> labPorts_;
    std::string problem_;
    int signal_ = 0;
    std::optional<record::LabOutputs> lab_;
    // Text the lab has for standard output; FlushRecords writes it out and clears it.
    std::string labLines_;
    bool labOnStdout_ = false;
    bool toldRate_ = false;
    std::uint64_t goodAtWatch_ = 0;
    // Bytes since the last good frame was noticed. Zero also means that unheldSince_ must be set
    // anew.
    std::size_t unheldBytes_ = 0;
    Clock::time_point unheldSince_{};
};

}  // namespace

// Takes outputs by value because the Runner empties it; the copy lives until the Runner is gone.
Ended Run(const std::vector<wire::Settings>& lines, Outputs outputs, Host& host) {
    return Runner(lines, outputs, host).Run();
}

}  // namespace monitor
