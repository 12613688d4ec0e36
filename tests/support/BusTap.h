#pragma once
// A bus of our own for the monitor's tests: a master's pseudo-terminal and a slave's line joined
// by a relay that also copies every byte, in the order it crossed, to a third pseudo-terminal
// the monitor listens on. The copy is paced at the line's rate with the silences between the
// bursts kept (a byte goes out when it came, or one character after the one before it), or, as
// a USB adapter's latency timer hands bytes on, in a chunk every 16 ms. Bytes of its own (noise
// on the bus) can be put between frames.
//
// It logs each burst as it made it: where it came from, its bytes, when its first and its last
// byte went into the monitor's line and when the monitor had read each. A chunk goes out only
// once the monitor has read the one before, so each read of the monitor holds one chunk, and the
// log bounds what the monitor can have seen however late either side runs on a loaded machine.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Pty.h"

namespace testsupport {

class BusTap {
  public:
    using Clock = std::chrono::steady_clock;

    // master: the pseudo-terminal the master's library opens by its path; slaveLine: the path
    // of the slave's terminal; tap: where the copy goes.
    BusTap(const Pty& master, const std::string& slaveLine, const Pty& tap,
           std::chrono::microseconds character, bool batched)
        : master_(master), tap_(tap), character_(character), batched_(batched) {
        slave_ = ::open(slaveLine.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios raw{};
        ::tcgetattr(slave_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_, TCSANOW, &raw);
        relay_ = std::thread([this] { Relay(); });
        copy_ = std::thread([this] { Copy(); });
    }
    ~BusTap() {
        stop_ = true;
        relay_.join();
        copy_.join();
        ::close(slave_);
    }
    BusTap(const BusTap&) = delete;
    BusTap& operator=(const BusTap&) = delete;

    enum class From { master, slave, tap };
    // A run of bytes from one side with no silence inside, as the copy made it.
    struct Burst {
        From from = From::tap;
        std::string bytes;
        Clock::time_point firstWritten{};  // its first byte went into the monitor's line
        Clock::time_point firstTaken{};    // the monitor had read it
        Clock::time_point lastWritten{};
        Clock::time_point lastTaken{};
        // The longest time between two writes of its bytes, or two reads of them by the
        // monitor: a machine that holds the relay or the monitor up puts a pause inside a burst
        // that the line would not have had.
        Clock::duration longestPause{};
    };

    // The bursts copied so far, in order.
    std::vector<Burst> Bursts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return {bursts_.begin(), bursts_.end()};
    }
    // Every byte copied so far.
    std::string Copied() {
        std::lock_guard<std::mutex> lock(mutex_);
        return copied_;
    }
    // Puts bytes of its own on the monitor's line, quiet characters after what waits to go out;
    // they reach neither master nor slave.
    void Inject(const std::string& bytes, int quiet) {
        std::lock_guard<std::mutex> lock(mutex_);
        Queue(From::tap, bytes, Clock::now(), quiet);
    }
    // Until all that came is on the monitor's line and read by it; false after 10 s.
    bool WaitCopied() {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (due_.empty() && !writing_) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

  private:
    struct Due {
        char byte;
        Clock::time_point at;  // when its last bit is on the copy's line
        bool first;            // of a burst
        From from;
    };

    void Relay() {
        while (!stop_) {
            pollfd ready[2] = {{master_.master(), POLLIN, 0}, {slave_, POLLIN, 0}};
            if (::poll(ready, 2, 20) <= 0) {
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if ((ready[i].revents & POLLIN) == 0) {
                    continue;
                }
                char buffer[512];
                const ssize_t n = ::read(ready[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    continue;
                }
                const std::string bytes(buffer, static_cast<std::size_t>(n));
                {
                    // Logged before it is passed on: a master that has its reply may at once
                    // have the test put noise on the line, which must come after.
                    std::lock_guard<std::mutex> lock(mutex_);
                    Queue(i == 0 ? From::master : From::slave, bytes, Clock::now(), 0);
                }
                if (i == 0) {
                    WriteAll(slave_, bytes);
                } else {
                    master_.Write(bytes);
                }
            }
        }
    }

    static void WriteAll(int fd, const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else {
                pollfd room{fd, POLLOUT, 0};
                ::poll(&room, 1, 100);
            }
        }
    }

    // Under the lock: each byte when it came (quiet characters after the last one due at the
    // earliest), or one character after the one before.
    void Queue(From from, const std::string& bytes, Clock::time_point now, int quiet) {
        for (const char byte : bytes) {
            const bool start = lastDue_ == Clock::time_point{};
            const auto at = std::max(now, lastDue_ + (1 + quiet) * character_);
            const bool first = start || from != lastFrom_ || at - lastDue_ > character_ * 3 / 2;
            lastDue_ = at;
            lastFrom_ = from;
            quiet = 0;
            due_.push_back({byte, at, first, from});
        }
    }

    // Until the monitor has read all that its line holds, or the tap stops.
    void WaitTaken() const {
        while (!stop_) {
            // A poll of the terminal side first moves what the master wrote into its queue.
            pollfd p{tap_.slave(), POLLIN, 0};
            (void)::poll(&p, 1, 0);
            int queued = 0;
            if (::ioctl(tap_.slave(), FIONREAD, &queued) != 0 || queued == 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    void Copy() {
        const auto latency = std::chrono::milliseconds(16);
        Clock::time_point lastWritten{};
        while (!stop_) {
            Clock::time_point next;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // A byte held up here goes a character after the last one at the earliest, so
                // that the copy never runs faster than the line.
                next = due_.empty() ? Clock::now() + std::chrono::milliseconds(2)
                       : batched_   ? due_.front().at + latency
                                    : std::max(due_.front().at, lastWritten + character_);
            }
            std::this_thread::sleep_until(next);
            std::string chunk;
            std::vector<std::size_t> begun;    // the bursts whose first byte is in the chunk
            std::vector<std::size_t> touched;  // those with a byte in it
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Batched, nothing goes before the timer runs out on the oldest byte waiting,
                // and then what had come by that time, however late this thread woke.
                const auto now = Clock::now();
                const auto timer = due_.empty() ? now : due_.front().at + latency;
                const auto until = batched_ ? timer : now;
                while (until <= now && !due_.empty() && due_.front().at <= until) {
                    const Due& due = due_.front();
                    if (due.first || bursts_.empty()) {
                        bursts_.push_back({due.from, {}, {}, {}, {}, {}});
                        begun.push_back(bursts_.size() - 1);
                    }
                    if (touched.empty() || touched.back() != bursts_.size() - 1) {
                        touched.push_back(bursts_.size() - 1);
                    }
                    bursts_.back().bytes += due.byte;
                    chunk += due.byte;
                    due_.pop_front();
                    if (!batched_) {
                        break;  // byte by byte, each at its time
                    }
                }
                copied_ += chunk;
                writing_ = !chunk.empty();
            }
            if (chunk.empty()) {
                continue;
            }
            lastWritten = Clock::now();
            tap_.Write(chunk);
            WaitTaken();
            const auto taken = Clock::now();
            std::lock_guard<std::mutex> lock(mutex_);
            for (const std::size_t one : begun) {
                bursts_[one].firstWritten = lastWritten;
                bursts_[one].firstTaken = taken;
            }
            for (const std::size_t one : touched) {
                if (std::find(begun.begin(), begun.end(), one) == begun.end()) {
                    bursts_[one].longestPause =
                        std::max({bursts_[one].longestPause, lastWritten - bursts_[one].lastWritten,
                                  taken - bursts_[one].lastTaken});
                }
                bursts_[one].lastWritten = lastWritten;
                bursts_[one].lastTaken = taken;
            }
            writing_ = false;
        }
    }

    const Pty& master_;
    const Pty& tap_;
    std::chrono::microseconds character_;
    bool batched_;
    int slave_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::deque<Due> due_;
    Clock::time_point lastDue_{};
    From lastFrom_ = From::tap;
    std::deque<Burst> bursts_;
    bool writing_ = false;  // a chunk is on its way to the monitor
    std::string copied_;
    std::thread relay_;
    std::thread copy_;
};

}  // namespace testsupport
