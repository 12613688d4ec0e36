#include "record/ThreadedCapture.h"

#include <utility>

#include "RecordThread.h"

namespace record {
namespace {

// The consumer is there before the thread that calls it starts.
Recording& Feeding(Recording& recording, Sink& consumer) {
    recording.AddConsumer(consumer);
    return recording;
}

// The record thread flushes each take, paced already.
Capture::Options WrittenAtEachTake(Capture::Options options) {
    options.writtenAtFlush = true;
    return options;
}

}  // namespace

struct ThreadedCapture::Parts {
    Parts(Capture::Options options, Capture::Failed failed, std::chrono::milliseconds replyTimeout)
        : capture(WrittenAtEachTake(std::move(options)), std::move(failed)),
          recording(replyTimeout),
          thread(Feeding(recording, capture),
                 [this] { capture.Stop("the record did not keep up"); }) {}

    Capture capture;      // outlives the recording that feeds it
    Recording recording;  // and the recording the thread that runs it
    RecordThread thread;
};

ThreadedCapture::ThreadedCapture(Capture::Options options, Capture::Failed failed,
                                 std::chrono::milliseconds replyTimeout)
    : parts_(std::make_unique<Parts>(std::move(options), std::move(failed), replyTimeout)) {}

ThreadedCapture::~ThreadedCapture() {
    Wait();
}

void ThreadedCapture::Attach(port::TApdComPort& port) {
    parts_->recording.Attach(port);
}

void ThreadedCapture::Request(std::uint16_t trigger) {
    parts_->recording.Request(trigger);
}

const std::string& ThreadedCapture::Path() const {
    return parts_->capture.Path();
}

void ThreadedCapture::Flush() {
    parts_->thread.Flush();
}

void ThreadedCapture::Finish() {
    parts_->thread.Finish();
}

void ThreadedCapture::Wait() {
    parts_->thread.Wait();  // the recording's end finishes the capture
    parts_->capture.Wait();
}

}  // namespace record
