#pragma once
// Pieces the component-level fault tests share: opening a port while noting its worker thread,
// and putting a device under a path the way udev or a user does, in one rename.

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "port/ApdComPort.h"
#include "support/Numbered.h"
#include "support/ProcessProbe.h"

namespace faulttest {

using namespace std::chrono_literals;

// Opens the port; returns the worker thread it started, or -1.
inline pid_t OpenNotingWorker(port::TApdComPort& port) {
    const auto before = testsupport::Threads();
    port.SetOpen(true);
    // Only the worker counts: ThreadSanitizer starts a thread of its own at the first
    // thread a test creates.
    std::vector<pid_t> workers;
    for (const pid_t tid : testsupport::ThreadsSince(before)) {
        const auto named = testsupport::ThreadsNamed("morvik-port");
        if (std::find(named.begin(), named.end(), tid) != named.end()) {
            workers.push_back(tid);
        }
    }
    return workers.size() == 1 ? workers.front() : -1;
}

// Makes path a symbolic link to target, replacing whatever stood there in one step.
inline void LinkInPlace(const std::string& target, const std::string& path) {
    const std::string fresh = path + ".new";
    std::filesystem::remove(fresh);
    std::filesystem::create_symlink(target, fresh);
    std::filesystem::rename(fresh, path);
}

// An absolute path in the test's working folder.
inline std::string Here(const std::string& name) {
    return (std::filesystem::current_path() / name).string();
}

// Calls attempt until it returns true or the timeout passes.
inline bool Eventually(const std::function<bool()>& attempt,
                       std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!attempt()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        ::usleep(2000);
    }
    return true;
}

using testsupport::Numbered;

inline double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace faulttest
