#pragma once
// A real pseudo-terminal for tests: the component opens the slave by its path while the test
// plays the device on the master side.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace testsupport {

class Pty {
  public:
    Pty() {
        int slave = -1;
        char name[256] = {};
        if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
            throw std::runtime_error("cannot open a pseudo-terminal");
        }
        // The slave stays open here too, so the master never sees a hang-up between two
        // openings by the component, and the terminal keeps its number while the test runs.
        slave_ = slave;
        path_ = name;
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        // Not inherited by the programs a test starts, which would keep the terminal alive.
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
    }
    ~Pty() {
        if (master_ >= 0) {
            close(master_);
        }
        if (slave_ >= 0) {
            close(slave_);
        }
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& path() const { return path_; }
    int master() const { return master_; }
    // The test's own descriptor of the terminal side, for tcgetattr.
    int slave() const { return slave_; }

    // Pulls the plug: closes the master side. The slave side stays open here, so that its
    // number is not handed to another terminal while the test runs.
    void CloseMaster() {
        if (master_ >= 0) {
            close(master_);
            master_ = -1;
        }
    }

    // Points COMn at this pseudo-terminal.
    void MapTo(int comNumber) const {
        setenv(("MORVIK_COM" + std::to_string(comNumber)).c_str(), path_.c_str(), 1);
    }

    // Writes to the device side's input, as a device sending; fails the test when the master
    // cannot be written or stays full for 10 s.
    void Write(std::string_view bytes) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                throw std::runtime_error("cannot write the master of " + path_);
            }
            // The master's room is looked at again and again, not only when poll() says so: the
            // kernel wakes a writer here when the terminal side is read, not when it moves bytes
            // on into the terminal's queue, so room made that way would never wake it.
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the master of " + path_ + " stayed full for 10 s");
            }
            pollfd p{master_, POLLOUT, 0};
            (void)poll(&p, 1, 10);
        }
    }

    // Waits until the component has read everything written to the master: a pause on a
    // pseudo-terminal is a pause on the line only once the reader has taken the bytes before it,
    // or two frames reach it in one read. Fails the test when the bytes stay unread for 10 s.
    void WaitUntilTaken() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            // A poll of the terminal side first moves what the master wrote into its queue, so
            // that the count below also holds bytes the kernel had not passed on yet.
            pollfd p{slave_, POLLIN, 0};
            (void)::poll(&p, 1, 0);
            int queued = 0;
            if (::ioctl(slave_, FIONREAD, &queued) != 0) {
                throw std::runtime_error("cannot count the input of " + path_);
            }
            if (queued == 0) {
                return;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the input of " + path_ + " stayed unread for 10 s");
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // Reads until count bytes have come or the timeout passes; returns what came.
    std::string Read(std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n > 0) {
                got.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return got;
    }

    // Whatever is waiting now, after a short quiet spell.
    std::string ReadAvailable(
        std::chrono::milliseconds quiet = std::chrono::milliseconds(100)) const {
        std::string got;
        for (;;) {
            std::string more = Read(4096, quiet);
            if (more.empty()) {
                return got;
            }
            got += more;
        }
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// Writes through a second descriptor of the device side until the device takes nothing more for
// 200 ms: what a device that stopped reading leaves of the kernel's room, none.
inline void FillUntilFull(int writer) {
    const std::string block(4096, '\x55');
    for (;;) {
        // Byte by byte at the end: a few bytes of room do not show as writable.
        if (::write(writer, block.data(), block.size()) > 0 ||
            ::write(writer, block.data(), 1) > 0) {
            continue;
        }
        pollfd room{writer, POLLOUT, 0};
        if (::poll(&room, 1, 200) == 0) {
            return;
        }
    }
}

// Plays a device that echoes every byte it receives (and optionally appends a reply), and
// keeps a copy of everything it received.
class EchoDevice {
  public:
    explicit EchoDevice(const Pty& pty, bool echo = true) : pty_(pty), echo_(echo) {
        thread_ = std::thread([this] { Loop(); });
    }
    ~EchoDevice() {
        stop_ = true;
        thread_.join();
    }
    EchoDevice(const EchoDevice&) = delete;
    EchoDevice& operator=(const EchoDevice&) = delete;

    std::string Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

  private:
    void Loop() {
        while (!stop_) {
            pollfd p{pty_.master(), POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(pty_.master(), buffer, sizeof buffer);
            if (n <= 0) {
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.append(buffer, static_cast<std::size_t>(n));
            }
            if (echo_) {
                pty_.Write(std::string_view(buffer, static_cast<std::size_t>(n)));
            }
        }
    }

    const Pty& pty_;
    bool echo_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

// Plays a device on a slow line: takes one byte at a time at a set rate (30 bytes a second is
// 300 baud), echoes it when asked, and keeps a copy of everything it took. A pseudo-terminal
// has no baud rate, so the rate is the reader's.
class SlowDevice {
  public:
    SlowDevice(const Pty& pty, int bytesPerSecond, bool echo)
        : pty_(pty), interval_(std::chrono::microseconds(1'000'000 / bytesPerSecond)), echo_(echo) {
        thread_ = std::thread([this] { Loop(); });
    }
    ~SlowDevice() {
        stop_ = true;
        thread_.join();
    }
    SlowDevice(const SlowDevice&) = delete;
    SlowDevice& operator=(const SlowDevice&) = delete;

    std::string Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

  private:
    void Loop() {
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            std::this_thread::sleep_until(next);
            next += interval_;
            char byte = 0;
            if (::read(pty_.master(), &byte, 1) != 1) {
                next = std::chrono::steady_clock::now() + interval_;  // idle line: no catching up
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_ += byte;
            }
            if (echo_) {
                pty_.Write(std::string_view(&byte, 1));
            }
        }
    }

    const Pty& pty_;
    std::chrono::microseconds interval_;
    bool echo_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

}  // namespace testsupport
