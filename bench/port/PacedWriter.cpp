/*
 * Writes the stream on the calling thread, at a pace set by the time since the start rather than
 * since the last write, so a late wake-up is caught up by writing several chunks in a row.
 */
#include "PacedWriter.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "BenchPty.h"

namespace portbench {

WriterResult WritePaced(int master, const std::string& stream, double bytesPerSecond,
                        std::size_t chunk) {
    using Clock = std::chrono::steady_clock;
    WriterResult result;
    const double cpuStart = ThreadCpuSeconds();
    result.started = Clock::now();
    std::size_t written = 0;
    while (written < stream.size()) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - result.started).count();
        // The + 1 makes the first chunk due at once. At 11520 B/s and 32-byte chunks, 10 ms gives
        // 3.6 + 1, cut to 4 chunks, or 128 bytes.
        const auto due = std::min(
            stream.size(), static_cast<std::size_t>(elapsed * bytesPerSecond / chunk + 1) * chunk);
        while (written < due) {
            const std::size_t size = std::min(chunk, stream.size() - written);
            const ssize_t count = ::write(master, stream.data() + written, size);
            if (count > 0) {
                written += static_cast<std::size_t>(count);
                continue;
            }
            // The master is non-blocking, so a full pty refuses the write; waiting for room, at
            // most a second at a time, avoids spinning and inflating the writer's CPU time.
            if (count < 0 && errno == EAGAIN) {
                ++result.blocked;
                pollfd ready{master, POLLOUT, 0};
                ::poll(&ready, 1, 1000);
            }
        }
        const double nextDue = static_cast<double>(written + chunk) / bytesPerSecond;
        const auto wait = std::chrono::duration<double>(nextDue - elapsed);
        std::this_thread::sleep_for(
            std::min<std::chrono::duration<double>>(wait, std::chrono::milliseconds(1)));
    }
    result.finished = Clock::now();
    result.cpuSeconds = ThreadCpuSeconds() - cpuStart;
    return result;
}

}  // namespace portbench
