/*
 * Creates the non-blocking pseudo-terminal a run writes into, builds its numbered test stream, and
 * reads the CPU clocks that runs take differences of.
 */
#include "BenchPty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace portbench {

BenchPty::BenchPty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128];
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        throw std::runtime_error("cannot create a pseudo-terminal");
    }
    path = name;
}

BenchPty::~BenchPty() {
    ::close(master);
}

std::string MakeStream(std::size_t count) {
    std::string stream;
    // The loop adds whole 32-byte lines and so overshoots by at most 31 bytes: for a count of 40
    // it builds 64, then cuts back to 40.
    stream.reserve(count + 32);
    char line[40];
    for (unsigned i = 1; stream.size() < count; ++i) {
        std::snprintf(line, sizeof line, "L%07u ABCDEFGHIJKLMNOPQRSTU\r\n", i);
        stream += line;
    }
    stream.resize(count);
    return stream;
}

namespace {
double Seconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
}  // namespace

// Covers the calling thread alone, so both readings of a difference must come from the same
// thread.
double ThreadCpuSeconds() {
    return Seconds(CLOCK_THREAD_CPUTIME_ID);
}
double ProcessCpuSeconds() {
    return Seconds(CLOCK_PROCESS_CPUTIME_ID);
}

}  // namespace portbench
