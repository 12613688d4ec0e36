/*
 * Sleeps until work is due, flushes the recording, and ends it once asked. The notify callback,
 * Flush and Finish only set state under mutex_ and wake the thread; WaitForWork reads that state
 * and works out how long to sleep. Run flushes and ends the recording outside this lock, so
 * callers do not wait on mutex_ for the consumers.
 */
#include "RecordThread.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

namespace record {

RecordThread::RecordThread(Recording& recording, std::function<void()> fellBehind)
    : recording_(recording), fellBehind_(std::move(fellBehind)) {
    recording_.SetNotify([this] {
        std::lock_guard lock(mutex_);
        // Only the first notice of a round sets the time: notices at 0 and 150 ms still lead to a
        // take at 200 ms.
        if (!waitingSince_) {
            waitingSince_ = Clock::now();
        }
        wake_.notify_one();
    });
    thread_ = std::thread([this] { Run(); });
    ::pthread_setname_np(thread_.native_handle(), "morvik-record");
}

RecordThread::~RecordThread() {
    Wait();
}

void RecordThread::Flush() {
    std::lock_guard lock(mutex_);
    flushAsked_ = true;
    wake_.notify_one();
}

void RecordThread::Finish() {
    std::lock_guard lock(mutex_);
    finishAsked_ = true;
    wake_.notify_one();
}

void RecordThread::Wait() {
    Finish();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Whether the recording is to end.
bool RecordThread::WaitForWork(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (finishAsked_ || flushAsked_) {
            break;
        }
        auto wakeAt = Clock::time_point::max();
        if (waitingSince_) {
            wakeAt = *waitingSince_ + TakeEvery;
        }
        if (deadline) {
            wakeAt = std::min(wakeAt, *deadline);
        }
        if (Clock::now() >= wakeAt) {
            break;
        }
        // The maximum means that no time is set, so the thread sleeps until it is notified. The
        // loop then checks again, since a condition variable may wake without cause.
        if (wakeAt == Clock::time_point::max()) {
            wake_.wait(lock);
        } else {
            wake_.wait_until(lock, wakeAt);
        }
    }
    flushAsked_ = false;
    waitingSince_.reset();
    // finishAsked_ stays set, and Run still flushes once more before it ends the recording.
    return finishAsked_;
}

void RecordThread::Run() {
    bool toldBehind = false;
    for (bool finishing = false; !finishing;) {
        finishing = WaitForWork(recording_.NextDeadline());
        // Each take is written at once: the takes are paced here already.
        if (!recording_.Flush() && !toldBehind && fellBehind_) {
            toldBehind = true;
            fellBehind_();
        }
    }
    recording_.End();  // which also stops the notices to this thread
}

}  // namespace record
