#pragma once
// The names of the exception codes a Modbus server answers with.

#include <cstdint>
#include <string>
#include <string_view>

namespace modbus {

// "illegal data address" for 02; "" for a code without a name.
std::string_view ExceptionName(std::uint8_t code);

// "exception 02 (illegal data address)"; "exception 07" for a code without a name.
std::string ExceptionText(std::uint8_t code);

}  // namespace modbus
