#pragma once
// The host side of a port under test: installs the wake-up callback, pumps Dispatch() on the
// test's thread as a GUI loop would, and records every delivered event.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "StatusRecord.h"
#include "port/ApdComPort.h"

namespace porttest {

struct Delivered {
    enum class Kind { avail, data };
    Kind kind;
    std::uint16_t value;  // Count or TriggerHandle
    std::string read;     // bytes the avail handler read
    bool operator==(const Delivered&) const = default;
};

inline Delivered Avail(std::uint16_t count, std::string read) {
    return {Delivered::Kind::avail, count, std::move(read)};
}
inline Delivered Data(std::uint16_t handle) {
    return {Delivered::Kind::data, handle, {}};
}

std::ostream& operator<<(std::ostream& out, const Delivered& event);

class PortHost {
  public:
    // Opens COM1 on the given device path unless open is false.
    explicit PortHost(const std::string& path, bool open = true);

    StatusRecord said;  // before the port, which may tell it until it closes
    port::TApdComPort port;
    std::vector<Delivered> events;
    // How many bytes the avail handler reads of Count; by default all of them.
    std::function<std::size_t(std::uint16_t count)> readHowMany;
    // Extra work inside the avail handler, after reading.
    std::function<void()> afterAvail;

    // Waits for wake-ups and dispatches until done() holds or the timeout passes.
    bool PumpUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for one wake-up (or the timeout); true when one came.
    bool WaitForWakeup(std::chrono::milliseconds timeout);
    std::string AllRead() const;
    std::size_t Wakeups() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable woken_;
    bool pending_ = false;
    std::size_t wakeups_ = 0;
};

}  // namespace porttest
