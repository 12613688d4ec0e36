#pragma once
// Reading a test plan written in TOML into a Plan, all of it checked before anything is sent.
//
// The top level: name, port, baud, parity, data-bits, stop-bits, dtr, rts, flow, break, rs485
// and its rs485-* settings (the command line's names and ranges; on/off as true/false or "on"
// and "off"), echo ("auto", "yes", "no"), reply-timeout (0 to 3600000 ms), unit (0 to 247),
// delay (0 to 30000 ms), stop-on-failure, and one [[step]] or more. A step: name (required,
// unique), one request (send with crc, text, or one of read-coils, read-discrete-inputs,
// read-holding, read-input = { address, count }, write-coil = { address, value = true },
// write-register = { address, value }, write-coils, write-registers = { address, values }),
// unit, its checks (expect-exception, expect-verdict, expect, values, fields, max-reply),
// repeat, pause, delay, echo, reply-timeout.
//
// A fault refuses the whole plan with where it is and why: a TOML syntax error (a character
// beyond ASCII outside a string or comment, or after a backslash in a string of three quotes,
// is refused before the parser sees it, since it cannot take one soundly), an unknown key
// (named, so a misspelt check never passes unseen), a value of the wrong type or out of range,
// a missing or repeated step name, a step with no request or two, checks that cannot go
// together or cannot pass for the request (values or fields of no read, a count of values
// other than the read's).

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "plan/Plan.h"

namespace plan {

struct PlanFault {
    std::string file;
    std::uint32_t line = 0;  // from 1; 0 when the fault is the file's as a whole
    std::uint32_t column = 0;
    std::string reason;

    // "station.toml:12:9: unknown key 'expect-exeption' in step 'identity'"; without a place,
    // "station.toml: reason".
    std::string Text() const;

    bool operator==(const PlanFault&) const = default;
};

using PlanReading = std::variant<Plan, PlanFault>;

// The plan in text, read as the file named file (its name, for messages and the default
// suite name, is what follows the last '/').
PlanReading ReadPlan(std::string_view text, const std::string& file);

// The plan in the file at path; a file that cannot be read, or larger than kLargestPlan, is a
// fault without a place.
inline constexpr std::size_t kLargestPlan = 4 * 1024 * 1024;
PlanReading ReadPlanFile(const std::string& path);

}  // namespace plan
