#pragma once
// Reading a slave's map written in TOML into a Map, all of it checked before the port opens.
//
// The top level: name, the line as a plan gives it (port, baud, parity, data-bits, stop-bits,
// flow, dtr, rts, break, rs485 and its rs485-* settings), and one [[unit]] or more. A unit:
// address (1 to 247, each unit its own) and its tables coils, discrete-inputs, holding and
// input, each an array of
//   ranges { address, count, values }: count addresses from address, values the first of
//          them (the rest 0; count may be left out when values gives them all), and
//   fields { name, address, type, order, scale, value } (holding and input only): value as
//          the field's type in its word order, divided by scale, in the registers from address.
// [[fault]]: one of delay = MS, silent = true, crc-bad = true, wrong-unit = true, exception = N,
// short = K, extra = K, split = MS (the ranges of --fault); what it meets: unit (1 to 247),
// function (1 to 127), address and count (default 1); every = N, or chance = 0.0 to 1.0 with
// seed.
// An address given twice in one table is refused, as is everything a plan refuses of its keys
// and values; the faults are a plan's (PlanFault), with the file, line and column.

#include <string>
#include <string_view>
#include <variant>

#include "plan/Map.h"
#include "plan/ReadPlan.h"

namespace plan {

using MapReading = std::variant<Map, PlanFault>;

// A fault as --fault gives it: delay=MS (1 to 60000), silent, crc-bad, wrong-unit,
// exception=N (1 to 255), short=K (0 to 255 bytes), extra=K (1 to 255 bytes) or split=MS (1 to
// 10000); the reason it is refused otherwise.
std::variant<Fault, std::string> FaultNamed(std::string_view text);

// The map in text, read as the file named file.
MapReading ReadMap(std::string_view text, const std::string& file);

// The map in the file at path; a file that cannot be read, or larger than kLargestPlan, is a
// fault without a place.
MapReading ReadMapFile(const std::string& path);

}  // namespace plan
