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
constexpr std::size_t kNoFrameBytes = 64;

class Runner {
  public:
    Runner(const wire::Settings& settings, Outputs& outputs, Host& host)
        : settings_(settings),
          outputs_(outputs),
          host_(host),
          pairing_(outputs.replyTimeout),
          ports_{settings.portName.empty() ? settings.path : settings.portName} {}

    Ended Run() {
        if (!Open()) {
            if (signal_ != 0) {
                return {128 + signal_, signal_};
            }
            host_.Say("morvik: " + problem_);
            return {3, 0};
        }
        if (outputs_.pcapFile.Valid()) {
            pcap_.emplace(std::move(outputs_.pcapFile));
        }
        cutter_ = std::make_unique<FrameCutter>(FrameCutter::Timing::For(wire_->InForce()));
        wire_->ReadAtOnce();
        host_.Say("morvik: listening to " + wire_->DeviceName() + " at " +
                  std::to_string(wire_->InForce().baud) + " baud; nothing is written to it");
        Listen();
        std::vector<CutFrame> frames;
        cutter_->Finish(frames);
        Show(frames);
        std::vector<Seen> seen;
        pairing_.Finish(seen);
        Show(seen);
        wire_->Close();
        std::string summary;
        AppendSummary(tally_, outputs_.json, summary);
        host_.Write(summary);
        FlushRecords();
        if (signal_ != 0) {
            return {128 + signal_, signal_};
        }
        return {!problem_.empty() || recordFailed_ || tally_.Failed() > 0 ? 1 : 0, 0};
    }

  private:
    bool Open() {
        try {
            wire_ = wire::OpenBeside(settings_, host_.SignalDescriptor(),
                                     [this] { return (signal_ = host_.TakeSignal()) != 0; });
            if (!wire_) {
                host_.Ending(signal_);
                return false;
            }
        } catch (const std::exception& error) {
            problem_ = error.what();
            return false;
        }
        return true;
    }

    void Listen() {
        while (problem_.empty() && (outputs_.count == 0 || tally_.Exchanges() < outputs_.count)) {
            const auto deadline = std::min(cutter_->Deadline(), pairing_.Deadline());
            pollfd ready[2] = {{host_.SignalDescriptor(), POLLIN, 0},
                               {wire_->Descriptor(), POLLIN, 0}};
            // A deadline of max waits an hour, then looks again.
            const timespec timeout =
                os::TimeLeft(std::min(deadline, Clock::now() + std::chrono::hours(1)));
            if (::ppoll(ready, 2, &timeout, nullptr) < 0 && errno != EINTR) {
                throw std::runtime_error("Cannot wait for the port: " + os::ErrorText(errno));
            }
            const bool signalled =
                (ready[0].revents & POLLIN) != 0 && (signal_ = host_.TakeSignal()) != 0;
            if (signalled) {
                host_.Ending(signal_);
            }
            std::vector<CutFrame> frames;
            // What was read before the signal is shown too.
            if ((ready[1].revents & POLLIN) != 0 || signalled) {
                wire_->Take([&](const wire::Crossing& crossing) { Crossed(crossing, frames); });
            }
            const auto now = Clock::now();
            cutter_->Quiet(now, frames);
            Show(frames);
            std::vector<Seen> seen;
            pairing_.Quiet(now, seen);
            Show(seen);
            FlushRecords();
            if (signalled) {
                return;
            }
        }
    }

    void FlushRecords() {
        host_.Flush();
        if (pcap_) {
            if (const std::string problem = pcap_->Flush(); !problem.empty()) {
                recordFailed_ = true;
                host_.Say("morvik: The pcap file " + outputs_.pcap +
                          " cannot be written: " + problem);
            }
        }
    }

    void Crossed(const wire::Crossing& crossing, std::vector<CutFrame>& frames) {
        switch (crossing.kind) {
            case wire::Crossing::Kind::read:
                cutter_->Read(crossing.bytes, crossing.stamp, frames);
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
        if (toldRate_) {
            return;
        }
        if (tally_.GoodFrames() != goodAtWatch_) {
            goodAtWatch_ = tally_.GoodFrames();
            unheldBytes_ = 0;
        }
        if (unheldBytes_ == 0) {
            unheldSince_ = crossing.stamp.steady;
        }
        unheldBytes_ += crossing.bytes.size();
        if (unheldBytes_ >= kNoFrameBytes && crossing.stamp.steady - unheldSince_ >= kNoFrameFor) {
            toldRate_ = true;
            host_.Say("morvik: bytes come but no frame has held for " +
                      std::to_string(kNoFrameFor.count()) +
                      " s: check the line's rate and settings (--baud, --parity, --stop-bits)");
        }
    }

    void Show(std::vector<CutFrame>& frames) {
        std::vector<Seen> seen;
        for (auto& frame : frames) {
            if (pcap_) {
                pcap_->Add(frame);
            }
            pairing_.Add(std::move(frame), 0, seen);
        }
        frames.clear();
        Show(seen);
    }

    void Show(const std::vector<Seen>& seen) {
        std::string text;
        for (const Seen& one : seen) {
            tally_.Add(one);
            if (!outputs_.quiet) {
                AppendSeen(one, ports_, outputs_.json, text);
            }
        }
        if (!text.empty()) {
            host_.Write(text);
        }
    }

    const wire::Settings& settings_;
    Outputs& outputs_;
    std::optional<PcapFile> pcap_;
    bool recordFailed_ = false;
    Host& host_;
    std::unique_ptr<wire::Wire> wire_;
    std::unique_ptr<FrameCutter> cutter_;
    Pairing pairing_;
    Tally tally_;
    std::vector<std::string> ports_;
    std::string problem_;
    int signal_ = 0;
    bool toldRate_ = false;
    std::uint64_t goodAtWatch_ = 0;
    std::size_t unheldBytes_ = 0;
    Clock::time_point unheldSince_{};
};

}  // namespace

Ended Run(const wire::Settings& settings, Outputs outputs, Host& host) {
    return Runner(settings, outputs, host).Run();
}

}  // namespace monitor
