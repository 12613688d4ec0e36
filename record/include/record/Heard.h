#pragma once
// What a listener heard on a bus, as the lab's series count it: each frame as it is cut, and
// each exchange (a request with its reply, or none) as it closes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace record {

struct HeardFrame {
    std::string_view port;  // the line it came on; empty: the run's port
    // request, reply, broadcast, unpaired, or noise (bytes that fit no frame)
    std::string_view role;
    bool crcOk = false;
    std::optional<std::uint8_t> unit;  // none for noise
    std::optional<std::uint8_t> function;
    std::size_t bytes = 0;
    std::size_t errors = 0;  // of them received with a framing or parity error, or as a break
    std::chrono::system_clock::time_point first;  // its first byte, on the wall clock
};

struct HeardExchange {
    std::string_view port;  // the request's line; empty: the run's port
    std::uint8_t unit = 0;
    std::uint8_t function = 0;
    std::string_view verdict;  // the judge's on the reply ("CRC ok", "no reply", ...)
    bool pass = false;
    std::optional<std::uint8_t> exception;
    std::optional<std::chrono::microseconds> replyTime;  // request's last byte to the reply's first
    std::chrono::system_clock::time_point requestEnd;    // on the wall clock
};

}  // namespace record
