/*
 * Formats records on the caller's thread and writes them to the file on another, so a slow disk
 * does not hold up whoever adds them. PortOpened and Add build a line in line_ and pass it to
 * Hand, which joins it to pending_ under mutex_. Run takes that text through WaitForWork and
 * writes it with the mutex free. Requests to flush, finish or stop are flags set under the same
 * mutex, and wake_ tells the writer of them.
 */
#include "record/Capture.h"

#include <pthread.h>

#include <utility>

#include "record/CaptureFile.h"
#include "record/Format.h"

namespace record {

Capture::Capture(Options options, Failed failed)
    : file_(std::make_unique<CaptureFile>(std::move(options.path))),
      failed_(std::move(failed)),
      writtenAtFlush_(options.writtenAtFlush),
      startedAt_(std::chrono::system_clock::now()) {
    // The opened descriptor must be in place before the thread starts, since Run goes straight to
    // file_->Open().
    file_->Adopt(std::move(options.opened));
    thread_ = std::thread([this] { Run(); });
    ::pthread_setname_np(thread_.native_handle(), "morvik-capture");
}

const std::string& Capture::Path() const {
    return file_->Path();
}

Capture::~Capture() {
    Wait();
}

void Capture::PortOpened(const PortPeriod& period) {
    // line_ is reused outside mutex_, so calls to PortOpened and Add must not overlap.
    line_.clear();
    AppendPortOpened(file_->FileFormat(), period, line_);
    Hand(line_);
}

void Capture::Add(const Entry& entry) {
    line_.clear();
    AppendEntry(file_->FileFormat(), entry, line_);
    Hand(line_);
}

void Capture::Add(const Summary& summary) {
    line_.clear();
    AppendSummary(file_->FileFormat(), summary, line_);
    Hand(line_);
}

void Capture::Hand(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (ended_ || stopAsked_) {
        return;
    }
    if (pending_.size() + line.size() > MaxPendingBytes) {
        // The line that would pass the limit is dropped, and so are all later ones, as stopAsked_
        // stays set.
        stopAsked_ = "the disk did not keep up";
        wake_.notify_one();
        return;
    }
    pending_ += line;
    if (!waitingSince_) {
        waitingSince_ = Clock::now();
        if (!writtenAtFlush_) {
            wake_.notify_one();  // once a period: the writer then waits for the period's end
        }
    }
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

void Capture::Stop(const std::string& problem) {
    std::lock_guard lock(mutex_);
    if (!stopAsked_) {
        stopAsked_ = problem;
    }
    wake_.notify_one();
}

// Moves what waits into lines; returns whether the capture is to end after writing them.
bool Capture::WaitForWork(std::string& lines) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (finishAsked_ || flushAsked_ || stopAsked_) {
            break;
        }
        if (!waitingSince_ || writtenAtFlush_) {
            wake_.wait(lock);
            continue;
        }
        const auto wakeAt = *waitingSince_ + FlushEvery;
        if (Clock::now() >= wakeAt) {
            break;
        }
        wake_.wait_until(lock, wakeAt);
    }
    flushAsked_ = false;
    waitingSince_.reset();
    // lines must come in empty, since the swap leaves its old content in pending_; Run clears it
    // after each write.
    lines.swap(pending_);
    return finishAsked_;
}

void Capture::Run() {
    if (const std::string problem = file_->Open(); !problem.empty()) {
        Fail("The capture file " + Path() + " cannot be opened: " + problem);
        return;
    }
    std::string lines = file_->StartLine(startedAt_);
    for (bool finishing = false;;) {
        // The first pass writes the start line before any wait, and the pass after a finish
        // request writes the last text before Close.
        if (const std::string problem = file_->Write(lines); !problem.empty()) {
            Fail("The capture into " + Path() + " stopped: " + problem);
            return;
        }
        lines.clear();
        if (finishing) {
            if (const std::string problem = file_->Close(); !problem.empty()) {
                Fail("The capture into " + Path() + " could not be completed: " + problem);
            }
            return;
        }
        finishing = WaitForWork(lines);
        std::optional<std::string> stop;
        {
            std::lock_guard lock(mutex_);
            stop = stopAsked_;
        }
        if (stop) {
            // What was taken before the stop still goes into the file.
            (void)file_->Write(lines);
            (void)file_->Close();
            Fail("The capture into " + Path() + " stopped: " + *stop);
            return;
        }
    }
}

void Capture::Fail(const std::string& message) {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        pending_.clear();
    }
    // failed_ runs on the writer's thread with mutex_ free, so it may call Flush or Stop without a
    // deadlock, but not Wait, which would join the thread it runs on.
    if (failed_) {
        failed_(message);
    }
}

}  // namespace record
