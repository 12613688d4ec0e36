/*
 * Connects a port to a test's own thread. The wake-up callback marks pending_ under the mutex,
 * PumpUntil waits for that mark and calls Dispatch, and the handlers set up here append to events,
 * from which AllRead rebuilds the received text. What a test adds through readHowMany and
 * afterAvail is looked up at each arrival, so it can change midway.
 */
#include "PortHost.h"

#include <stdlib.h>

#include <ostream>

namespace porttest {

std::ostream& operator<<(std::ostream& out, const Delivered& event) {
    if (event.kind == Delivered::Kind::data) {
        return out << "data(" << event.value << ")";
    }
    return out << "avail(" << event.value << ", \"" << event.read << "\")";
}

PortHost::PortHost(const std::string& path, bool open) {
    port.SetComNumber(1);
    port.SetDevicePath(path);
    port.SetBaud(115200);
    // Comes before the port can open, so that messages from the opening are recorded too.
    said.Listen(port);
    port.SetWakeup([this] {
        std::lock_guard lock(mutex_);
        pending_ = true;
        ++wakeups_;
        woken_.notify_all();
    });
    port.OnTriggerAvail = [this](port::TApdComPort& cp, std::uint16_t count) {
        const std::size_t wanted = readHowMany ? readHowMany(count) : count;
        std::string read;
        for (std::size_t i = 0; i < wanted; ++i) {
            read += cp.ReadChar();
        }
        events.push_back(Avail(count, read));
        if (afterAvail) {
            afterAvail();
        }
    };
    port.OnTriggerData = [this](port::TApdComPort&, std::uint16_t handle) {
        events.push_back(Data(handle));
    };
    if (open) {
        port.SetOpen(true);
    }
}

bool PortHost::WaitForWakeup(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The flag keeps a wake-up that came before the wait, and several in between count as one.
    const bool woke = woken_.wait_for(lock, timeout, [this] { return pending_; });
    pending_ = false;
    return woke;
}

bool PortHost::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Checked before the clock, so a condition that already holds succeeds even with a zero
    // timeout.
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        WaitForWakeup(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
        port.Dispatch();
    }
    return true;
}

std::string PortHost::AllRead() const {
    std::string all;
    for (const auto& event : events) {
        all += event.read;
    }
    return all;
}

std::size_t PortHost::Wakeups() const {
    std::lock_guard lock(mutex_);
    return wakeups_;
}

}  // namespace porttest
