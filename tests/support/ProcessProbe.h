#pragma once
// What a process holds, read from /proc: its threads, a thread's CPU time, its open descriptors,
// its resident memory and another process's signal sets. For tests that a worker does not spin and
// that nothing is left behind, and for the soak run's figures.

#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

inline std::vector<pid_t> Entries(const char* folder) {
    std::vector<pid_t> ids;
    if (DIR* dir = ::opendir(folder)) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') {
                ids.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
            }
        }
        ::closedir(dir);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

inline std::vector<pid_t> Threads() {
    return Entries("/proc/self/task");
}

// A count once what was just closed or joined has also left /proc (the kernel wakes a joiner
// before it removes the thread's entry): polls while it is above expected, for a second at most.
template <typename Count>
auto SettledAt(Count count, decltype(count()) expected) {
    auto now = count();
    for (int wait = 0; wait < 200 && now > expected; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        now = count();
    }
    return now;
}

inline std::size_t ThreadCountSettled(std::size_t expected) {
    return SettledAt([] { return Threads().size(); }, expected);
}

// The threads started since `before` was taken.
inline std::vector<pid_t> ThreadsSince(const std::vector<pid_t>& before) {
    std::vector<pid_t> started;
    for (const pid_t tid : Threads()) {
        if (!std::binary_search(before.begin(), before.end(), tid)) {
            started.push_back(tid);
        }
    }
    return started;
}

// The threads of this process with the given name (at most 15 characters).
inline std::vector<pid_t> ThreadsNamed(const std::string& name) {
    std::vector<pid_t> named;
    for (const pid_t tid : Threads()) {
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
        std::string comm;
        if (std::getline(in, comm) && comm == name) {
            named.push_back(tid);
        }
    }
    return named;
}

// Time the thread spent on a CPU, from the scheduler's own count (nanoseconds); -1 when gone.
inline double ThreadCpuSeconds(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    double nanoseconds = -1;
    if (!(in >> nanoseconds)) {
        return -1;
    }
    return nanoseconds / 1e9;
}

// Bytes the thread's read calls have returned so far (devices, pipes and eventfds alike).
inline long long ThreadBytesRead(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/io");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("rchar:", 0) == 0) {
            return std::stoll(line.substr(6));
        }
    }
    return -1;
}

// Open descriptors, the one used to count them not included.
inline int OpenDescriptors() {
    return static_cast<int>(Entries("/proc/self/fd").size()) - 1;
}

inline int OpenDescriptorsSettled(int expected) {
    return SettledAt([] { return OpenDescriptors(); }, expected);
}

inline long ResidentKilobytes() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// The peak resident size of a process (VmHWM); -1 when it is gone.
inline long PeakResidentKilobytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// A signal set of another process's main thread as /proc says it ("SigCgt" caught, "ShdPnd"
// pending for the process, "SigBlk" blocked); 0 when it is gone.
inline unsigned long long SignalSet(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
        }
    }
    return 0;
}

inline bool InSignalSet(int signal, unsigned long long set) {
    return ((set >> (signal - 1)) & 1U) != 0;
}

// Waits up to 20 s for the process's signal set to hold (or lose) the signal.
inline bool SignalSetBecomes(pid_t pid, const std::string& field, int signal, bool held) {
    for (int wait = 0; wait < 4000; ++wait) {
        if (InSignalSet(signal, SignalSet(pid, field)) == held) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace testsupport
