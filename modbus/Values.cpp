#include "modbus/Values.h"

#include <algorithm>

#include "modbus/Frame.h"

namespace modbus {

std::vector<std::uint16_t> Registers(std::span<const std::uint8_t> data) {
    std::vector<std::uint16_t> values;
    values.reserve(data.size() / 2);
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        values.push_back(static_cast<std::uint16_t>(data[i] << 8 | data[i + 1]));
    }
    return values;
}

std::vector<std::uint16_t> Bits(std::span<const std::uint8_t> data, std::size_t count) {
    const std::size_t bits = std::min(count, data.size() * 8);
    std::vector<std::uint16_t> values;
    values.reserve(bits);
    for (std::size_t i = 0; i < bits; ++i) {
        values.push_back(static_cast<std::uint16_t>((data[i / 8] >> (i % 8)) & 1U));
    }
    return values;
}

void AppendRegisters(std::span<const std::uint16_t> registers, std::vector<std::uint8_t>& data) {
    for (const std::uint16_t value : registers) {
        data.push_back(static_cast<std::uint8_t>(value >> 8));
        data.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
}

void AppendBits(std::span<const std::uint16_t> bits, std::vector<std::uint8_t>& data) {
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (i % 8 == 0) {
            data.push_back(0);
        }
        if (bits[i] != 0) {
            data.back() = static_cast<std::uint8_t>(data.back() | 1U << (i % 8));
        }
    }
}

std::optional<std::vector<std::uint16_t>> ReadValues(std::span<const std::uint8_t> request,
                                                     std::span<const std::uint8_t> reply) {
    const auto quantity = ReadQuantity(request);
    if (!quantity || reply.size() < kExceptionFrame || reply[1] != request[1]) {
        return std::nullopt;
    }
    const std::size_t count = ReadByteCount(request[1], *quantity);
    if (reply[2] != count || reply.size() != 3 + count + kCrcBytes) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> data = reply.subspan(3, count);
    return ReadsBits(request[1]) ? Bits(data, *quantity) : Registers(data);
}

}  // namespace modbus
