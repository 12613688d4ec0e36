/*
 * Joins a port's tap to the record's consumers: Attach hands the shared intake to the port,
 * crossings wait there, and Take moves them as one batch into the recorder, which has the
 * consumers as its sinks. Flush, Interrupt and End each call Take first, so what waits is recorded
 * before they act. Once End has run, Take does nothing and returns true.
 */
#include "record/Recording.h"

#include "Intake.h"
#include "Recorder.h"
#include "port/ApdComPort.h"

namespace record {

// A change to one default alone fails to compile.
static_assert(Recording::DefaultReplyTimeout == Recorder::DefaultReplyTimeout);

struct Recording::Parts {
    std::shared_ptr<Intake> intake = std::make_shared<Intake>();
    Recorder recorder;
    Batch batch;
};

Recording::Recording(std::chrono::milliseconds replyTimeout) : parts_(std::make_unique<Parts>()) {
    parts_->recorder.SetReplyTimeout(replyTimeout);
}

Recording::~Recording() {
    // The port may share the intake past this object's life; once closed, it drops later calls.
    parts_->intake->Close();
}

const std::shared_ptr<Intake>& Recording::Tap() const {
    return parts_->intake;
}

void Recording::Request(std::uint16_t trigger) {
    parts_->intake->Request(trigger);
}

void Recording::SetNotify(std::function<void()> notify) {
    parts_->intake->SetNotify(std::move(notify));
}

std::optional<Clock::time_point> Recording::NextDeadline() const {
    return parts_->recorder.NextDeadline();
}

std::chrono::milliseconds Recording::ReplyTimeout() const {
    return parts_->recorder.ReplyTimeout();
}

void Recording::SetRules(modbus::ReplyRules rules) {
    parts_->recorder.SetRules(std::move(rules));
}

void Recording::Attach(port::TApdComPort& port) {
    port.SetReplyWindow(parts_->recorder.ReplyTimeout());
    port.SetTap(parts_->intake);
}

void Recording::Detach(port::TApdComPort& port) {
    port.SetTap(nullptr);
    port.SetReplyWindow(std::chrono::milliseconds(0));
}

void Recording::AddConsumer(Sink& consumer) {
    // Kept by address, not owned: the consumer must still exist at each later Take, Flush and End.
    consumers_.push_back(&consumer);
    parts_->recorder.AddSink(consumer);
}

bool Recording::Take() {
    if (ended_) {
        return true;
    }
    parts_->intake->Take(parts_->batch);
    parts_->recorder.Take(parts_->batch);
    return !parts_->batch.overflowed;
}

bool Recording::Flush() {
    const bool complete = Take();
    for (Sink* consumer : consumers_) {
        consumer->Flush();
    }
    return complete;
}

void Recording::Interrupt() {
    Take();
    parts_->recorder.Interrupt();
}

void Recording::End() {
    if (ended_) {
        return;
    }
    // Must run before ended_ is set, or Take would return early and the last crossings would be
    // lost.
    Take();
    parts_->recorder.End();
    parts_->intake->Close();
    ended_ = true;
    for (Sink* consumer : consumers_) {
        consumer->Ended();
    }
}

}  // namespace record
