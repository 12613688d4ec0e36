#pragma once
// The values a read's reply carries: registers high byte first, bits lowest first.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace modbus {

// Each pair of data bytes as a register; an odd last byte is no register.
std::vector<std::uint16_t> Registers(std::span<const std::uint8_t> data);

// The first count bits of data as 0 and 1, at most as many as data holds.
std::vector<std::uint16_t> Bits(std::span<const std::uint8_t> data, std::size_t count);

// The other way, for a reply that carries them: each register as two data bytes, high first;
// the bits packed lowest first, eight a byte, the last byte's rest 0.
void AppendRegisters(std::span<const std::uint16_t> registers, std::vector<std::uint8_t>& data);
void AppendBits(std::span<const std::uint16_t> bits, std::vector<std::uint8_t>& data);

// The values of reply, a whole frame answering the read request (its CRC is not checked):
// the registers, or the coils and inputs as many as the request asked for; none when request
// is no read or reply is not its answer (function, byte count, length).
std::optional<std::vector<std::uint16_t>> ReadValues(std::span<const std::uint8_t> request,
                                                     std::span<const std::uint8_t> reply);

}  // namespace modbus
