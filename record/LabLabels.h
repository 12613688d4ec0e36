#pragma once
// A frame's unit and function as the lab's series label them: from fixed sets, so the number of
// series stays bounded whatever a line carries. Decimal, as the exception codes are.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace record {

// 0 to 247 in decimal, "other" for the reserved 248 to 255, "" for none.
std::string UnitLabel(std::optional<std::uint8_t> unit);
// The functions Morvik knows (01-06, 0F, 10) in decimal, an exception reply's by its request's;
// "other" for the rest, "" for none.
std::string FunctionLabel(std::optional<std::uint8_t> function);
// A fault as --fault names it ("crc-bad", "delay=150") by its kind alone: crc_bad, delay.
std::string FaultLabel(std::string_view fault);

}  // namespace record
