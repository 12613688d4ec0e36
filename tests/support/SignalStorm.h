#pragma once
// A storm of signals at chosen threads: a handler installed without SA_RESTART, so every
// blocking call the signal lands in fails with EINTR, and a timer per thread that fires every
// period. Counts the signals each thread took. One storm at a time in a process.

#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace testsupport {

class SignalStorm {
  public:
    static int Signal() { return SIGRTMIN + 3; }

    SignalStorm() {
        struct sigaction action {};
        action.sa_handler = [](int) {
            const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
            for (Slot& slot : Slots()) {
                if (slot.tid.load(std::memory_order_relaxed) == tid) {
                    slot.hits.fetch_add(1, std::memory_order_relaxed);
                }
            }
        };
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART
        if (::sigaction(Signal(), &action, &previous_) != 0) {
            throw std::runtime_error("cannot install the storm's handler");
        }
        for (Slot& slot : Slots()) {
            slot.tid = 0;
            slot.hits = 0;
        }
    }
    ~SignalStorm() {
        Calm();
        ::sigaction(Signal(), &previous_, nullptr);
    }
    SignalStorm(const SignalStorm&) = delete;
    SignalStorm& operator=(const SignalStorm&) = delete;

    static pid_t CurrentThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

    // Fires at thread tid every period until Calm().
    void Aim(pid_t tid, std::chrono::microseconds period) {
        if (aimed_ == kSlots) {
            throw std::runtime_error("too many threads for one storm");
        }
        Slots()[aimed_++].tid = tid;
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = Signal();
        event._sigev_un._tid = tid;
        timer_t timer{};
        if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
            throw std::runtime_error("cannot create the storm's timer");
        }
        timers_.push_back(timer);
        itimerspec every{};
        every.it_interval.tv_nsec = static_cast<long>(period.count()) * 1000;
        every.it_value = every.it_interval;
        ::timer_settime(timer, 0, &every, nullptr);
    }

    void Calm() {
        for (timer_t timer : timers_) {
            ::timer_delete(timer);
        }
        timers_.clear();
    }

    // Signals the thread took so far.
    static long Taken(pid_t tid) {
        for (const Slot& slot : Slots()) {
            if (slot.tid == tid) {
                return slot.hits;
            }
        }
        return 0;
    }

  private:
    static constexpr std::size_t kSlots = 8;
    struct Slot {
        std::atomic<pid_t> tid{0};
        std::atomic<long> hits{0};
    };
    static std::array<Slot, kSlots>& Slots() {
        static std::array<Slot, kSlots> slots;
        return slots;
    }

    std::size_t aimed_ = 0;
    struct sigaction previous_ {};
    std::vector<timer_t> timers_;
};

}  // namespace testsupport
