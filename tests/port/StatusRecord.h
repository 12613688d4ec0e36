#pragma once
// What a port told its host through the status callback, for a test to wait on and count:
// each status as its text and a line end, in the order told.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "port/ApdComPort.h"
#include "support/SaidText.h"

namespace porttest {

class StatusRecord {
  public:
    // Installs itself on port; the port must not outlive it.
    void Listen(port::TApdComPort& port) {
        port.SetStatus([this](const port::PortStatus& status) { Add(status); });
    }

    void Add(const port::PortStatus& status) {
        {
            std::lock_guard lock(mutex_);
            told_.push_back(status);
        }
        said_.Append(status.text + "\n");
    }

    std::string Text() const { return said_.Text(); }
    std::vector<port::PortStatus> Told() const {
        std::lock_guard lock(mutex_);
        return told_;
    }
    std::size_t Count(std::string_view said) const { return said_.Count(said); }
    // Waits until `said` was told at least `times` times.
    bool WaitFor(std::string_view said, std::size_t times = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return said_.WaitFor(said, times, timeout);
    }

  private:
    mutable std::mutex mutex_;
    std::vector<port::PortStatus> told_;
    testsupport::SaidText said_;
};

}  // namespace porttest
