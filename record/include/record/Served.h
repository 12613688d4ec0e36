#pragma once
// What a slave did with one request it heard, as the lab's series count it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace record {

struct Served {
    enum class Outcome {
        answered,
        exception,  // refused with an exception of the map's
        fault,      // a fault was done to its reply, or in place of it
        broadcast,  // a write to every unit, carried out, not answered
        ignored,
    };
    Outcome outcome = Outcome::answered;
    // None where the frame cannot be trusted to tell (its CRC is bad).
    std::optional<std::uint8_t> unit;
    std::optional<std::uint8_t> function;
    std::uint8_t code = 0;    // an exception's, or 0
    std::string_view fault;   // outcome fault: its kind (crc_bad, delay, ...)
    std::string_view reason;  // outcome ignored: crc_bad, other_unit, while_answering,
                              // broadcast_read
    // From the request's last byte on the wire to the first of the reply; none: none went.
    std::optional<std::chrono::microseconds> turnaround;
    std::chrono::system_clock::time_point end;  // the request's last byte, on the wall clock
};

std::string_view OutcomeName(Served::Outcome outcome);

}  // namespace record
