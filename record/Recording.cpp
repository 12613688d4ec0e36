/*
 * Joins the intake that ports feed, the recorder that groups the crossings, and the consumers.
 * Take moves one batch through, Flush also flushes the consumers, and End shuts everything down
 * once.
 */
#include "record/Recording.h"

#include "port/ApdComPort.h"

namespace record {

Recording::Recording(std::chrono::milliseconds replyTimeout) {
    recorder_.SetReplyTimeout(replyTimeout);
}

Recording::~Recording() {
    // A port may still hold the intake; once closed, it ignores further crossings.
    intake_->Close();
}

void Recording::Attach(port::TApdComPort& port) {
    port.SetReplyWindow(recorder_.ReplyTimeout());
    port.SetTap(intake_);
}

void Recording::Detach(port::TApdComPort& port) {
    port.SetTap(nullptr);
    port.SetReplyWindow(std::chrono::milliseconds(0));
}

void Recording::AddConsumer(Sink& consumer) {
    consumers_.push_back(&consumer);
    recorder_.AddSink(consumer);
}

bool Recording::Take() {
    if (ended_) {
        return true;
    }
    intake_->Take(batch_);
    recorder_.Take(batch_);
    return !batch_.overflowed;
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
    recorder_.Interrupt();
}

void Recording::End() {
    if (ended_) {
        return;
    }
    // The order matters: Close drops what is pending, so that is taken first, and the last summary
    // goes out before Ended.
    Take();
    recorder_.End();
    intake_->Close();
    ended_ = true;
    for (Sink* consumer : consumers_) {
        consumer->Ended();
    }
}

}  // namespace record
