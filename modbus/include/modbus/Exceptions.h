#pragma once
// The names of the exception codes a Modbus server answers with.

#include <cstdint>
#include <string>
#include <string_view>

namespace modbus {

// What a server answers to a function it does not serve, to a request its own rules refuse (a
// quantity, a byte count, a coil's value), and to addresses it does not have.
inline constexpr std::uint8_t kIllegalFunction = 0x01;
inline constexpr std::uint8_t kIllegalDataAddress = 0x02;
inline constexpr std::uint8_t kIllegalDataValue = 0x03;

// "illegal data address" for 02; "" for a code without a name.
std::string_view ExceptionName(std::uint8_t code);

// "exception 02 (illegal data address)"; "exception 07" for a code without a name.
std::string ExceptionText(std::uint8_t code);

}  // namespace modbus
