#pragma once
// The crossings a wire keeps for a host that takes them in its own loop: a listener that copies
// each one, turns its descriptor readable, and gives them back in stream order. It holds
// Wire::KeptBytes of bytes at most; past that its Room() is 0 and the worker leaves the rest in
// the kernel until the host takes what waits.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "posix/WakeupFd.h"
#include "wire/Wire.h"

namespace wire {

class CrossingQueue final : public Listener {
  public:
    // Throws std::system_error when no descriptor is left. workerWake: signalled when a full
    // queue has room again.
    explicit CrossingQueue(const os::WakeupFd& workerWake) : workerWake_(workerWake) {}

    std::size_t Room() override;
    void Crossed(const Crossing& crossing) override;

    int Descriptor() const { return ready_.Descriptor(); }
    // Host thread.
    void Take(const std::function<void(const Crossing&)>& each);
    // Host thread: Take() in parts, so that what is kept can be claimed at a point of the
    // stream (under the wire's lock, beside a read or a write of the host's own) and handed out
    // after. Acknowledge() reads the descriptor; a crossing kept and claimed leaves it readable,
    // and the next Take() finds nothing more and clears it.
    void Acknowledge() { ready_.TakeSignals(); }
    void Claim();
    void HandOut(const std::function<void(const Crossing&)>& each);

  private:
    struct Kept {
        Crossing::Kind kind;
        Stamp stamp;
        std::chrono::steady_clock::time_point due;
        std::size_t size = 0;    // of its bytes, which follow the previous one's in bytes_
        std::size_t errors = 0;  // of its positions in error, likewise in errors_
        std::uint32_t tag = 0;
        std::string text;
    };

    const os::WakeupFd& workerWake_;
    os::WakeupFd ready_;
    std::mutex mutex_;
    std::deque<Kept> kept_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint16_t> errors_;
    bool full_ = false;  // Room() said 0: wake the worker once there is room again
    // The host's, outside the lock, so that a Take never holds the worker up.
    std::deque<Kept> taking_;
    std::vector<std::uint8_t> takingBytes_;
    std::vector<std::uint16_t> takingErrors_;
};

}  // namespace wire
