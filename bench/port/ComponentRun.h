#pragma once
// One run of a paced stream written into a pty master and received by the port component from
// a device path (the pty itself, or a server in front of it): one armed trigger, a host thread
// dispatching its events and reading every byte.

#include <chrono>
#include <cstddef>
#include <string>

namespace portbench {

inline constexpr std::size_t kChunk = 32;
inline constexpr auto kStall = std::chrono::seconds(5);  // no progress this long ends a run

struct RunResult {
    std::size_t received = 0;
    std::size_t wrong = 0;  // bytes that differ from the stream
    double readerCpu = 0;   // the thread that reads the device
    double hostCpu = 0;     // the component's host thread (dispatch and ReadChar)
    double seconds = 0;     // first write to last byte received
    int blocked = 0;
    std::size_t events = 0;
};

std::size_t CountWrong(const std::string& expected, const std::string& got);

// master: where the stream is written; path: what the component opens.
RunResult RunComponent(const std::string& path, int master, const std::string& stream, double rate);

}  // namespace portbench
