#pragma once
// The slave's run: the line opened, then one poll loop on the wire's descriptors (it reads the
// device itself) and the signals' until a signal or the count served. Each request is answered no
// earlier than the quiet of 3.5 characters after its end; a request that comes while a reply waits
// or is on its way is ignored, and the reply's own echo on an echoing line is dropped.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FaultPicker.h"
#include "FrameCutter.h"
#include "ReplyEcho.h"
#include "ServeCounts.h"
#include "ServeRecord.h"
#include "serve/Serve.h"
#include "wire/Wire.h"

namespace serve {

class Server {
  public:
    using Clock = std::chrono::steady_clock;

    Server(const plan::Map& map, const wire::Settings& settings, Outputs outputs,
           planrun::Host& host);
    Ended Run();

  private:
    // A reply decided on, until its last byte is due on the wire.
    struct Reply {
        std::vector<std::vector<std::uint8_t>> parts;  // sent one after another (split: two)
        Clock::duration gap{};                         // between a part's end and the next
        std::size_t handed = 0;                        // parts handed to the line
        std::size_t told = 0;                          // of them, told written by the wire
        Clock::time_point requestEnd;
        Clock::time_point sendAt;  // of the next part
        Clock::time_point sentAt;  // when its first part was handed to the line
        std::string meaning;
        std::uint32_t tag = 0;
        std::optional<Clock::time_point> due;       // of its last byte, once the wire told it
        ServeRecord::Request asked;                 // its request, for the record
        std::optional<Clock::duration> turnaround;  // once its first part went
    };

    bool Open();
    // The map as it stands into --save's file; false (said) when it cannot be written.
    bool Save();
    // Waits until the next thing to do and does it; false when the run ends.
    bool Step();
    void Crossed(const wire::Crossing& crossing);
    // Bytes of the line (no echo), read at stamp, to the cutter.
    void Read(std::span<const std::uint8_t> bytes, const wire::Stamp& stamp);
    void Take(FrameCutter::Cut& cut, const wire::Stamp& stamp);
    // The frame cut as the next request, shown with meaning (what it asked) and recorded.
    ServeRecord::Request Heard(const FrameCutter::Cut& cut, const wire::Stamp& stamp,
                               const std::string& meaning);
    // A request met without a reply (outcome ignored, with its reason, or broadcast), shown and
    // summed up.
    void Unanswered(const FrameCutter::Cut& cut, const wire::Stamp& stamp,
                    const std::string& meaning, std::string_view outcome,
                    std::string_view reason = {});
    void Serve(const FrameCutter::Cut& cut, const wire::Stamp& stamp);
    void SendPart();
    // fault done to the reply of the request cut; false when nothing is sent.
    bool Spoil(Reply& reply, const FrameCutter::Cut& cut, const plan::Fault& fault);
    // From the request's end until the reply's last byte is due.
    bool Answering(Clock::time_point now) const;
    // From the reply's hand-off to the line until its last byte is due.
    bool Sending(Clock::time_point at) const;
    bool Done() const;
    void Line(const wire::Stamp& stamp, const char* direction, std::span<const std::uint8_t> bytes,
              const std::string& meaning);
    void Emit();

    plan::Map map_;
    wire::Settings settings_;
    Outputs outputs_;
    planrun::Host& host_;
    std::unique_ptr<wire::Wire> wire_;
    Clock::duration quiet_{};
    std::optional<FrameCutter> cutter_;
    std::optional<ReplyEcho> echo_;
    FaultPicker faults_;
    std::optional<Reply> reply_;
    std::uint32_t tag_ = 0;
    ServeCounts counts_;
    std::string lines_;
    std::optional<record::LabOutputs> lab_;  // fed by record_, so made before it
    std::string labLines_;
    bool labOnStdout_ = false;
    ServeRecord record_;
    std::uint64_t echoOf_ = 0;  // the request of the last reply, whose echo may come
    int signal_ = 0;
};

}  // namespace serve
