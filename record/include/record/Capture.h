#pragma once
// The capture file as a consumer of the record: the lines of every entry and summary it is
// given, written into a CaptureFile on a thread of its own, so the recording's thread never
// waits on the disk. What it was given is written at least every FlushEvery, at Flush(), and
// when the capture ends; a failure (a full disk, a folder that cannot be written) ends the
// capture and is told once through the failure callback, while the port and the exchange carry
// on. Lines taken before a stop are still written; at its end the file is synced to its disk
// and closed, and a failure there is told the same way.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "posix/UniqueFd.h"
#include "record/Entry.h"

namespace record {

class CaptureFile;

class Capture final : public Sink {
  public:
    static constexpr std::chrono::milliseconds FlushEvery{200};
    // What a writer that fell this far behind (a stalled disk) may leave waiting.
    static constexpr std::size_t MaxPendingBytes = std::size_t{64} << 20;

    struct Options {
        std::string path;
        os::UniqueFd opened{};  // the file, when the host opened it itself; else opened by path
        // The host paces the writes with Flush (a record thread flushing each take), so lines
        // wait for it instead of for FlushEvery: one wake-up of the writer a take.
        bool writtenAtFlush = false;
    };
    // Called once from the capture's thread with the message ("The capture file F cannot be
    // opened: ...", "The capture into F stopped: ..." or "The capture into F could not be
    // completed: ..."), when the capture has ended.
    using Failed = std::function<void(const std::string& message)>;

    // Starts the thread, which opens the file and writes the start line. Give the capture to a
    // Recording as a consumer.
    Capture(Options options, Failed failed);
    // Ends the capture if it runs and waits for the thread (its last write).
    ~Capture() override;
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    const std::string& Path() const;

    // Sink, on the recording's thread: each becomes its line, handed to the writer.
    void PortOpened(const PortPeriod& period) override;
    void Add(const Entry& entry) override;
    void Add(const Summary& summary) override;
    void Ended() override { Finish(); }

    // Writes what it was given up to now without waiting for the next FlushEvery; returns at
    // once.
    void Flush() override;
    // Ends the capture: what it was given is written and the file is closed. Returns at once;
    // Wait() waits for it.
    void Finish();
    // Finish(), then waits for the last write.
    void Wait();
    // Ends the capture now, told as "The capture into F stopped: " and the problem.
    void Stop(const std::string& problem);

  private:
    void Run();
    bool WaitForWork(std::string& lines);
    void Hand(const std::string& line);
    void Fail(const std::string& message);

    std::unique_ptr<CaptureFile> file_;
    Failed failed_;
    bool writtenAtFlush_;
    std::chrono::system_clock::time_point startedAt_;
    std::string line_;  // reused by the recording's thread

    std::mutex mutex_;
    std::condition_variable wake_;
    std::string pending_;                            // lines not yet written
    std::optional<Clock::time_point> waitingSince_;  // lines wait since then
    bool flushAsked_ = false;
    bool finishAsked_ = false;
    bool ended_ = false;  // by a failure: lines are dropped
    std::optional<std::string> stopAsked_;
    std::thread thread_;  // last: it starts when everything else is there
};

}  // namespace record
