#pragma once
// Runs a Recording on a thread of its own, for a host whose thread must not do it (the window):
// it takes the crossings at least every TakeEvery while they wait, when the open reply window
// is due and when asked, has the consumers write each take at once (Recording::Flush), and
// ends the recording when finished. The consumers run on this
// thread; give them to the recording before the thread starts.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "record/Recording.h"

namespace record {

class RecordThread {
  public:
    static constexpr std::chrono::milliseconds TakeEvery{200};

    // fellBehind is called once, on this thread, when crossings were dropped because they were
    // not taken in time; the recording goes on with what comes next.
    RecordThread(Recording& recording, std::function<void()> fellBehind);
    // Finish(), then waits for the thread.
    ~RecordThread();
    RecordThread(const RecordThread&) = delete;
    RecordThread& operator=(const RecordThread&) = delete;

    // Takes what waits now, without waiting for TakeEvery; returns at once.
    void Flush();
    // Ends the recording: what is left is taken and the open window closes. Returns at once.
    void Finish();
    // Finish(), then waits until the recording has ended and the thread is gone.
    void Wait();

  private:
    void Run();
    bool WaitForWork(std::optional<Clock::time_point> deadline);

    Recording& recording_;
    std::function<void()> fellBehind_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Clock::time_point> waitingSince_;  // crossings wait since then
    bool flushAsked_ = false;
    bool finishAsked_ = false;
    std::thread thread_;  // last: it starts when everything else is there
};

}  // namespace record
