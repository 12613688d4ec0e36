#pragma once
// What a listening run shows: a line per frame (time, port, role, unit, function, a decoded
// summary, the bytes, CRC, and for a reply its time and verdict), a line per request that got
// none, and the summary per unit at the end; as text, or as JSON Lines with an object per frame
// and one per exchange.
//
// Text:
//   12:00:01.123456  COM1  request  unit 1  read holding 0x0000 x10  01 03 00 00 00 0A C5 CD  CRC
//   ok 12:00:01.140002  COM1  reply    unit 1  values 1 2 3 ...  01 03 14 ... 4E 1D  CRC ok +12.345
//   ms  CRC ok 12:00:02.140002  COM1  no reply unit 1  read holding 0x0000 x10 12:00:03.000000 COM1
//   noise    FF 00 55

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "monitor/Pairing.h"
#include "monitor/Tally.h"

namespace monitor {

// "read holding 0x0000 x10", "write register 0x0010 = 0x1234", "values 1 2 3",
// "exception 02 (illegal data address)", "function 2B".
std::string FrameSummary(const std::vector<std::uint8_t>& frame, Role role,
                         const Exchange* exchange);

// The ports' names, by their number in Seen.
void AppendSeen(const Seen& seen, const std::vector<std::string>& ports, bool json,
                std::string& out);

// A port for the summary: its name, and the overruns its driver counted (bytes lost before
// they could be read), where it counts them.
struct PortSummary {
    std::string name;
    std::optional<std::uint64_t> overruns;
};

// The summary at the end: a line per unit, the run's counts, and a line per port with the
// bytes received in error.
void AppendSummary(const Tally& tally, const std::vector<PortSummary>& ports, bool json,
                   std::string& out);

}  // namespace monitor
