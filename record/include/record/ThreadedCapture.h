#pragma once
// A capture that is the only consumer of its own recording, run on a thread of its own: for a
// host whose thread must not make the record (the window). Nothing here waits on the disk but
// Wait().

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "record/Capture.h"
#include "record/Recording.h"

namespace port {
class TApdComPort;
}

namespace record {

class ThreadedCapture {
  public:
    // Starts capturing into path; the tap goes on the port with Attach.
    ThreadedCapture(Capture::Options options, Capture::Failed failed,
                    std::chrono::milliseconds replyTimeout = Recording::DefaultReplyTimeout);
    // Waits for the last write.
    ~ThreadedCapture();
    ThreadedCapture(const ThreadedCapture&) = delete;
    ThreadedCapture& operator=(const ThreadedCapture&) = delete;

    void Attach(port::TApdComPort& port);
    void Request(std::uint16_t trigger);
    const std::string& Path() const;

    // Writes what was taken up to now without waiting; returns at once.
    void Flush();
    // Ends the capture: the open window closes, everything taken is written, the file is
    // closed. Returns at once.
    void Finish();
    // Finish(), then waits for the last write.
    void Wait();

  private:
    struct Parts;  // the capture, its recording and the thread that runs it
    std::unique_ptr<Parts> parts_;
};

}  // namespace record
