#pragma once
// A capture running on a thread of its own: it takes the intake's crossings, makes the record
// with a Recorder and writes it into a CaptureFile, so the host's thread never waits on the
// disk. What was taken is written at least every FlushEvery, at Flush(), and when the capture
// ends; a failure (a full disk, a folder that cannot be written) ends the capture and is told
// once through the failure callback, while the port and the exchange carry on.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "posix/UniqueFd.h"
#include "record/CaptureFile.h"
#include "record/Intake.h"
#include "record/Recorder.h"

namespace record {

class Capture {
  public:
    static constexpr std::chrono::milliseconds FlushEvery{200};

    struct Options {
        std::string path;
        std::chrono::milliseconds replyTimeout = Recorder::DefaultReplyTimeout;
        os::UniqueFd opened{};  // the file, when the host opened it itself; else opened by path
    };
    // Called once from the capture's thread with the message ("The capture file F cannot be
    // opened: ..." or "The capture into F stopped: ..."), when the capture has ended.
    using Failed = std::function<void(const std::string& message)>;

    // Starts the thread, which opens the file and writes the start line. The intake takes
    // crossings from now on: give Intake() to TApdComPort::SetTap and its Request to the
    // exchange's OnRequestSending.
    Capture(Options options, Failed failed);
    // Ends the capture if it runs and waits for the thread (its last write).
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    const std::shared_ptr<Intake>& TheIntake() const { return intake_; }
    const std::string& Path() const { return file_.Path(); }

    // Writes what was taken up to now without waiting for the next FlushEvery; returns at once.
    void Flush();
    // Ends the capture: the open reply window closes with what it has, everything taken so far
    // is written, the file is closed. Returns at once; Wait() waits for it.
    void Finish();
    // Finish(), then waits for the last write.
    void Wait();

  private:
    void Run();
    void WaitForWork(std::optional<Clock::time_point> deadline, bool& finishing);
    void Fail(const std::string& message);

    std::shared_ptr<Intake> intake_ = std::make_shared<Intake>();
    CaptureFile file_;
    Recorder recorder_;
    Failed failed_;
    std::chrono::system_clock::time_point startedAt_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Clock::time_point> waitingSince_;  // crossings wait since then
    bool flushAsked_ = false;
    bool finishAsked_ = false;
    std::thread thread_;  // last: it starts when everything else is there
};

}  // namespace record
