#include "record/Capture.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

namespace record {

Capture::Capture(Options options, Failed failed)
    : file_(std::move(options.path)),
      failed_(std::move(failed)),
      startedAt_(std::chrono::system_clock::now()) {
    recorder_.SetReplyTimeout(options.replyTimeout);
    file_.Adopt(std::move(options.opened));
    intake_->SetNotify([this] {
        std::lock_guard lock(mutex_);
        if (!waitingSince_) {
            waitingSince_ = Clock::now();
        }
        wake_.notify_one();
    });
    thread_ = std::thread([this] { Run(); });
    ::pthread_setname_np(thread_.native_handle(), "morvik-capture");
}

Capture::~Capture() {
    Wait();
}

void Capture::Flush() {
    std::lock_guard lock(mutex_);
    flushAsked_ = true;
    wake_.notify_one();
}

void Capture::Finish() {
    std::lock_guard lock(mutex_);
    finishAsked_ = true;
    wake_.notify_one();
}

void Capture::Wait() {
    Finish();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Capture::WaitForWork(std::optional<Clock::time_point> deadline, bool& finishing) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (finishAsked_ || flushAsked_) {
            break;
        }
        auto wakeAt = Clock::time_point::max();
        if (waitingSince_) {
            wakeAt = *waitingSince_ + FlushEvery;
        }
        if (deadline) {
            wakeAt = std::min(wakeAt, *deadline);
        }
        if (Clock::now() >= wakeAt) {
            break;
        }
        if (wakeAt == Clock::time_point::max()) {
            wake_.wait(lock);
        } else {
            wake_.wait_until(lock, wakeAt);
        }
    }
    finishing = finishAsked_;
    flushAsked_ = false;
    waitingSince_.reset();
}

void Capture::Run() {
    if (const std::string problem = file_.Open(); !problem.empty()) {
        Fail("The capture file " + Path() + " cannot be opened: " + problem);
        return;
    }
    std::string lines = file_.StartLine(startedAt_);
    LineSink sink(file_.FileFormat(), lines);
    recorder_.AddSink(sink);
    Batch batch;
    for (bool finishing = false; !finishing;) {
        if (!lines.empty()) {
            if (const std::string problem = file_.Write(lines); !problem.empty()) {
                Fail("The capture into " + Path() + " stopped: " + problem);
                return;
            }
            lines.clear();
        }
        WaitForWork(recorder_.NextDeadline(), finishing);
        intake_->Take(batch);
        if (batch.overflowed) {
            Fail("The capture into " + Path() + " stopped: the disk did not keep up");
            return;
        }
        recorder_.Take(batch);
        if (finishing) {
            recorder_.End();
        }
    }
    if (const std::string problem = file_.Write(lines); !problem.empty()) {
        Fail("The capture into " + Path() + " stopped: " + problem);
        return;
    }
    intake_->Close();
}

void Capture::Fail(const std::string& message) {
    intake_->Close();
    if (failed_) {
        failed_(message);
    }
}

}  // namespace record
