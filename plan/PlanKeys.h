#pragma once
// The parts of a plan read from their tables, each refusing what is wrong with it (Refused).

#include <optional>
#include <string>

#include "TableReader.h"
#include "plan/Plan.h"

namespace plan {

inline constexpr line::Range kReplyTimeoutRange{0, 3'600'000};
inline constexpr line::Range kDelayRange{0, 30'000};
inline constexpr line::Range kPauseRange{0, 3'600'000};
inline constexpr line::Range kRepeatRange{1, INT32_MAX};
inline constexpr line::Range kUnitRange{modbus::kBroadcast, modbus::kLastUnit};

// port, baud, parity, data-bits, stop-bits and the line's control from the top level.
LineSettings ReadLineSettings(TableReader& top);

// echo, reply-timeout and delay, at the top level or in a step.
Pacing ReadPacing(TableReader& table);

// The step's one request: send (with crc), text, or a Modbus request for the step's unit or
// else the plan's.
Request ReadRequest(TableReader& step, std::optional<std::uint8_t> planUnit);

// A field's type, order and scale where the table gives them (a plan's field, a map's); what
// it leaves out stays as it is.
void ReadFieldShape(TableReader& field, modbus::FieldType& type, modbus::WordOrder& order,
                    double& scale);

// The step's checks, as far as its request can pass them.
Checks ReadChecks(TableReader& step, const Request& request);

}  // namespace plan
