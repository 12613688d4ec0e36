#pragma once
// Writes the dispatch log's file on a thread of its own (morvik-log), so that neither the
// host's thread nor anyone holding the port's lock waits on the disk. A writer writes one
// log at most, as the component logs one open period.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "DispatchLog.h"

namespace port {

class LogWriter {
  public:
    // Replaces the file at path with content; returns why it could not, or nothing.
    using WriteFile = std::function<std::string(const std::string& path, std::string_view content)>;
    // Told why the file was not written, on the writer's thread, outside its lock: Wait keeps
    // its bound while the telling blocks.
    using Failed = std::function<void(const std::string& problem)>;

    static constexpr const char* ThreadName = "morvik-log";
    // write: os::ReplaceFile unless a test holds it.
    explicit LogWriter(WriteFile write = {});
    // Leaves a write still under way (see Wait) to finish alone, telling nobody; a failure
    // being told is waited for, as it may use the owner.
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Renders log and writes it to path on the writer's thread; returns at once. A second call
    // is ignored. Throws std::system_error when no thread can be started (nothing is written).
    void Start(std::string path, std::unique_ptr<DispatchLog> log, Failed failed);
    // Waits at most bound for the write to end; true when none is under way.
    bool Wait(std::chrono::milliseconds bound);

  private:
    struct Job {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        bool telling = false;    // failed runs, without the lock
        bool abandoned = false;  // the writer's owner is gone: tell nobody
    };

    WriteFile write_;
    std::shared_ptr<Job> job_;
    std::thread thread_;
};

}  // namespace port
