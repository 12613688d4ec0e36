#pragma once
// The host thread of a benchmark's port: woken by the component, it dispatches its events.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "port/ApdComPort.h"

namespace portbench {

class BenchHost {
  public:
    explicit BenchHost(port::TApdComPort& port) : port_(port) {
        port.SetWakeup([this] {
            std::lock_guard lock(mutex_);
            pending_ = true;
            woken_.notify_one();
        });
    }
    ~BenchHost() { port_.SetWakeup({}); }
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    // Waits up to timeout for the component to wake the host, then dispatches.
    void DispatchWithin(std::chrono::milliseconds timeout) {
        {
            std::unique_lock lock(mutex_);
            woken_.wait_for(lock, timeout, [&] { return pending_; });
            pending_ = false;
        }
        port_.Dispatch();
    }

  private:
    port::TApdComPort& port_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool pending_ = false;
};

}  // namespace portbench
