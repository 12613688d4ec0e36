#include "LogWriter.h"

#include <pthread.h>

#include <utility>

#include "posix/ReplaceFile.h"

namespace port {

LogWriter::LogWriter(WriteFile write)
    : write_(write ? std::move(write)
                   : WriteFile([](const std::string& path, std::string_view content) {
                         return os::ReplaceFile(path, content);
                     })) {}

LogWriter::~LogWriter() {
    if (!thread_.joinable()) {
        return;
    }
    bool done = false;
    {
        std::unique_lock lock(job_->mutex);
        job_->abandoned = true;
        job_->ended.wait(lock, [&] { return !job_->telling; });  // it may still use the owner
        done = job_->done;
    }
    if (done) {
        thread_.join();
    } else {
        thread_.detach();  // it holds its job and the write alone from here on
    }
}

void LogWriter::Start(std::string path, std::unique_ptr<DispatchLog> log, Failed failed) {
    if (job_) {
        return;
    }
    auto job = std::make_shared<Job>();
    thread_ = std::thread([job, write = write_, path = std::move(path), log = std::move(log),
                           failed = std::move(failed)] {
        std::string problem;
        try {
            problem = write(path, log->Render());
        } catch (const std::exception& error) {
            problem = error.what();  // no memory for the text
        }
        std::unique_lock lock(job->mutex);
        if (!problem.empty() && !job->abandoned && failed) {
            // Told without the lock: a telling that blocks (a standard error nobody reads)
            // must not hold Wait past its bound.
            job->telling = true;
            lock.unlock();
            failed(problem);
            lock.lock();
            job->telling = false;
        }
        job->done = true;
        job->ended.notify_all();
    });
    ::pthread_setname_np(thread_.native_handle(), ThreadName);
    job_ = std::move(job);
}

bool LogWriter::Wait(std::chrono::milliseconds bound) {
    if (!thread_.joinable()) {
        return true;
    }
    {
        std::unique_lock lock(job_->mutex);
        if (!job_->ended.wait_for(lock, bound, [&] { return job_->done; })) {
            return false;
        }
    }
    thread_.join();
    return true;
}

}  // namespace port
