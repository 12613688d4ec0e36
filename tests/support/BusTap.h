#pragma once
// A bus of our own for the monitor's tests: a master's pseudo-terminal and a slave's line joined
// by a relay that also copies every byte, in the order it crossed, to a third pseudo-terminal
// the monitor listens on. The copy is paced at the line's rate with the silences between the
// bursts kept (a byte goes out when it came, or one character after the one before it), or, as
// a USB adapter's latency timer hands bytes on, in a chunk every 16 ms. It logs each silence
// it made: how long the copy's line was quiet before each burst.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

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

    // The silences before each burst of the copy, in order (the first: since the start).
    std::vector<std::chrono::microseconds> Silences() {
        std::lock_guard<std::mutex> lock(mutex_);
        return silences_;
    }
    // Every byte copied so far.
    std::string Copied() {
        std::lock_guard<std::mutex> lock(mutex_);
        return copied_;
    }

  private:
    struct Due {
        char byte;
        Clock::time_point at;  // when its last bit is on the copy's line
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
                if (i == 0) {
                    WriteAll(slave_, bytes);
                } else {
                    master_.Write(bytes);
                }
                Queue(bytes);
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

    void Queue(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = Clock::now();
        for (const char byte : bytes) {
            const auto at = std::max(now, lastDue_ + character_);
            const auto silence = at - character_ - lastDue_;
            if (silence > character_ / 2 || lastDue_ == Clock::time_point{}) {
                silences_.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                    lastDue_ == Clock::time_point{} ? Clock::duration::zero() : silence));
            }
            lastDue_ = at;
            due_.push_back({byte, at});
        }
    }

    void Copy() {
        const auto latency = std::chrono::milliseconds(16);
        while (!stop_) {
            Clock::time_point next;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                next = due_.empty() ? Clock::now() + std::chrono::milliseconds(2)
                                    : due_.front().at + (batched_ ? latency : Clock::duration{});
            }
            std::this_thread::sleep_until(next);
            std::string chunk;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const auto now = Clock::now();
                while (!due_.empty() && due_.front().at <= now) {
                    chunk += due_.front().byte;
                    due_.pop_front();
                    if (!batched_) {
                        break;  // byte by byte, each at its time
                    }
                }
                copied_ += chunk;
            }
            if (!chunk.empty()) {
                tap_.Write(chunk);
            }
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
    std::vector<std::chrono::microseconds> silences_;
    std::string copied_;
    std::thread relay_;
    std::thread copy_;
};

}  // namespace testsupport
