#pragma once
// Building a request within the protocol's limits, its CRC appended.
//
// Numbers come as whole numbers of any size, as a file or a command line gives them, so that
// each one out of range is refused with its reason rather than cut.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "modbus/Frame.h"

namespace modbus {

// What a read may ask for and a write may carry.
inline constexpr std::int64_t kLastAddress = 65535;
inline constexpr std::int64_t kMostBitsRead = 2000;
inline constexpr std::int64_t kMostRegistersRead = 125;
inline constexpr std::int64_t kMostBitsWritten = 1968;
inline constexpr std::int64_t kMostRegistersWritten = 123;
inline constexpr std::int64_t kLastRegisterValue = 65535;

// 01 to 04: count items from address.
struct ReadRequest {
    Function function = Function::readHolding;
    std::int64_t address = 0;
    std::int64_t count = 1;

    bool operator==(const ReadRequest&) const = default;
};

// 05 (a coil: value 0 or 1) and 06 (a register).
struct WriteOne {
    Function function = Function::writeRegister;
    std::int64_t address = 0;
    std::int64_t value = 0;

    bool operator==(const WriteOne&) const = default;
};

// 0F (coils: values 0 or 1) and 10 (registers), from address.
struct WriteMany {
    Function function = Function::writeRegisters;
    std::int64_t address = 0;
    std::vector<std::int64_t> values;

    bool operator==(const WriteMany&) const = default;
};

using Request = std::variant<ReadRequest, WriteOne, WriteMany>;

// The frame of a request, or why the protocol has none such.
struct Built {
    std::vector<std::uint8_t> frame;  // empty when refused
    std::string refused;              // "count 126 is outside 1-125"; "" when built

    bool Ok() const { return refused.empty(); }
};

// The request to unit (0 a broadcast, up to kLastUnit), its CRC last. Refused: a unit, an
// address, a count or a value out of range, an item past kLastAddress, a function that does
// not fit the request's shape.
Built Build(std::int64_t unit, const Request& request);

// "read-holding", ... : the names of the functions as a plan writes them; "" for another.
std::string_view FunctionName(Function function);

}  // namespace modbus
