#include "record/ThreadedCapture.h"

#include <utility>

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

ThreadedCapture::ThreadedCapture(Capture::Options options, Capture::Failed failed,
                                 std::chrono::milliseconds replyTimeout)
    : capture_(WrittenAtEachTake(std::move(options)), std::move(failed)),
      recording_(replyTimeout),
      thread_(Feeding(recording_, capture_),
              [this] { capture_.Stop("the record did not keep up"); }) {}

void ThreadedCapture::Wait() {
    thread_.Wait();  // the recording's end finishes the capture
    capture_.Wait();
}

}  // namespace record
