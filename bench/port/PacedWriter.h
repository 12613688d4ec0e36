#pragma once
// Writes a stream into a pty master at a fixed rate in fixed-size writes: chunk k is due at
// k * chunk / rate seconds; the writer wakes at least every millisecond and writes every chunk
// that is due, each with its own write().

#include <atomic>
#include <chrono>
#include <string>

namespace portbench {

struct WriterResult {
    double cpuSeconds = 0;
    int blocked = 0;  // writes that found the pty full
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point finished;
};

WriterResult WritePaced(int master, const std::string& stream, double bytesPerSecond,
                        std::size_t chunk);

}  // namespace portbench
