#pragma once
// What a slave's run counts for its summary: requests by unit and function and how each was
// met, and the frames it ignored by their reason.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace serve {

struct ServeCounts {
    // By unit and function: answered, and refused with an exception (by its code).
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::int64_t> answered;
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::int64_t> exceptions;
    std::map<std::uint8_t, std::int64_t> exceptionCodes;
    std::int64_t broadcasts = 0;                 // carried out, not answered
    std::map<std::string, std::int64_t> faults;  // done to replies, by their kind
    std::int64_t badCrc = 0;
    std::int64_t otherUnits = 0;
    std::int64_t whileAnswering = 0;
    std::int64_t broadcastReads = 0;  // a read to every unit has no answer to give

    std::int64_t Served() const;
    std::int64_t Ignored() const { return badCrc + otherUnits + whileAnswering + broadcastReads; }
};

// The summary's lines:
//   served 12 requests: 10 answered, 2 exceptions (02 x2), 1 broadcast, 3 faults (delay x3)
//   unit 1: read-coils 2 (2 exceptions), read-holding 8, write-register 1
//   ignored 3 frames: 1 with a bad CRC, 2 for other units, 0 while answering, 0 broadcast reads
// A broadcast is counted once, not by unit.
void AppendSummary(const ServeCounts& counts, std::string& out);
// The same as one JSON object, for --json:
//   {"type":"result","served":12,"answered":10,"exceptions":2,"exception_codes":{"02":2},
//    "broadcasts":1,"faults":{"delay":3},"units":[{"unit":1,"functions":[{"function":
//    "read-holding","served":8,"exceptions":0},...]}],"ignored":{"bad_crc":1,"other_units":2,
//    "while_answering":0,"broadcast_reads":0}}
void AppendSummaryJson(const ServeCounts& counts, std::string& out);

}  // namespace serve
