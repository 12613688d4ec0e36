#pragma once
// CRC-16 of a request, returned with its two bytes in wire order: printing the result as four
// hex digits gives the bytes as they follow the message (low byte of the register first).
// Table polynomial 0xA001 (reflected 0x8005), register starts at 0xFFFF, no final XOR.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace checksum {

extern std::array<std::uint16_t, 256> CRCTable;

// Fills CRCTable from the written-out constants. Runs once at start-up.
void BuildCRCTable();

// Entry i of the table computed from the polynomial, for checking the written-out constants.
std::uint16_t ComputeTableEntry(std::uint8_t index);

// CRC over p[0] .. p[lastIndex], in wire order.
std::uint16_t CRC16Block(const std::uint8_t* p, std::size_t lastIndex);

// CRC of a counted string in wire order, 0 to 65535; -1 for an empty string or a failed allocation.
std::int32_t CalcCRC(std::string_view s);

}  // namespace checksum
