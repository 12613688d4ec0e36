#pragma once
// Two pseudo-terminals joined as a null-modem cable: what a program writes on one terminal comes
// out of the other. A relay thread copies between the two masters and keeps each block it moved
// with the time it read it, so a test sees the bytes and their gaps as a reader of the line
// would; the test may also put bytes on the line toward one end itself.

#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Pty.h"

namespace testsupport {

class NullModem {
  public:
    using Clock = std::chrono::steady_clock;

    struct Block {
        bool towardA = false;  // written on B's terminal, read on A's
        Clock::time_point at;
        std::vector<std::uint8_t> bytes;
    };

    // echoesA: the line gives A back everything A sends, as a two-wire bus whose adapter hears
    // itself does.
    explicit NullModem(bool echoesA = false) : echoesA_(echoesA), stop_(::eventfd(0, EFD_CLOEXEC)) {
        // Raw until a program sets its own: a terminal nobody has opened yet must not echo
        // what comes along the line back onto it.
        for (const int side : {a_.slave(), b_.slave()}) {
            termios raw{};
            ::tcgetattr(side, &raw);
            ::cfmakeraw(&raw);
            ::tcsetattr(side, TCSANOW, &raw);
        }
        thread_ = std::thread([this] { Relay(); });
    }
    ~NullModem() {
        const std::uint64_t one = 1;
        (void)!::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(stop_);
    }
    NullModem(const NullModem&) = delete;
    NullModem& operator=(const NullModem&) = delete;

    const std::string& A() const { return a_.path(); }
    const std::string& B() const { return b_.path(); }

    // Bytes put on the line toward A, as if B's program wrote them; kept as such.
    void ToA(const std::vector<std::uint8_t>& bytes) {
        Keep(true, bytes.data(), bytes.size());
        a_.Write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    // Drops what waits unread at A's terminal: what was sent toward A while nobody listened
    // there, which a line would not have kept for whoever opens A next.
    void DropUnreadAtA() const { ::tcflush(a_.slave(), TCIFLUSH); }

    std::vector<Block> Blocks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_;
    }

    // Every byte moved one way, in order.
    std::vector<std::uint8_t> Moved(bool towardA) {
        std::vector<std::uint8_t> all;
        for (const Block& block : Blocks()) {
            if (block.towardA == towardA) {
                all.insert(all.end(), block.bytes.begin(), block.bytes.end());
            }
        }
        return all;
    }

  private:
    void Keep(bool towardA, const std::uint8_t* bytes, std::size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        blocks_.push_back({towardA, Clock::now(), {bytes, bytes + size}});
    }

    void Relay() {
        for (;;) {
            pollfd ready[3] = {
                {a_.master(), POLLIN, 0}, {b_.master(), POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(ready, 3, -1) < 0) {
                continue;
            }
            if (ready[2].revents != 0) {
                return;
            }
            for (int side = 0; side < 2; ++side) {
                if ((ready[side].revents & POLLIN) == 0) {
                    continue;
                }
                std::uint8_t buffer[4096];
                const ssize_t n = ::read(ready[side].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    continue;
                }
                const bool towardA = side == 1;
                const std::string_view bytes(reinterpret_cast<const char*>(buffer),
                                             static_cast<std::size_t>(n));
                Keep(towardA, buffer, bytes.size());
                (towardA ? a_ : b_).Write(bytes);
                if (!towardA && echoesA_) {
                    Keep(true, buffer, bytes.size());
                    a_.Write(bytes);
                }
            }
            // A terminal nobody has open reports a hang-up: wait a little rather than spin.
            if (((ready[0].revents | ready[1].revents) & POLLHUP) != 0) {
                pollfd stop{stop_, POLLIN, 0};
                (void)::poll(&stop, 1, 5);
            }
        }
    }

    bool echoesA_;
    Pty a_;
    Pty b_;
    int stop_;
    std::mutex mutex_;
    std::vector<Block> blocks_;
    std::thread thread_;
};

}  // namespace testsupport
