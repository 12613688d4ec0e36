#pragma once
// Typed values over registers: a field's type, the order of its words and bytes, its scale.
//
// A type wider than a register spans 2 or 4 of them. The order names the bytes of a 32-bit
// value from most significant A to least D as they come in the registers: ABCD as sent (high
// word first, high byte first), CDAB the words swapped, BADC the bytes of each word swapped,
// DCBA both. For 64 bits the same rule holds over four words (CDAB reverses all four); for 16
// bits BADC and DCBA swap the register's two bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace modbus {

enum class FieldType { u16, i16, u32, i32, f32, u64, i64, f64 };
enum class WordOrder { ABCD, CDAB, BADC, DCBA };

// "u16", ... and "ABCD", ...: the names a plan writes, exactly.
std::string_view FieldTypeName(FieldType type);
std::optional<FieldType> FieldTypeNamed(std::string_view name);
std::string_view WordOrderName(WordOrder order);
std::optional<WordOrder> WordOrderNamed(std::string_view name);

// 1, 2 or 4.
std::size_t RegistersOf(FieldType type);

// The value of the field at registers[offset] on, in order, times scale; none when the
// registers end before the field does. A 64-bit integer beyond 2^53 comes as the nearest
// double.
std::optional<double> DecodeField(std::span<const std::uint16_t> registers, std::size_t offset,
                                  FieldType type, WordOrder order, double scale = 1.0);

// The registers that hold value as the field, in order: value divided by scale, a whole type's
// rounded to the nearest; none when the type cannot hold it (or scale is 0). DecodeField of
// them gives value back, as far as the type is exact.
std::optional<std::vector<std::uint16_t>> EncodeField(double value, FieldType type, WordOrder order,
                                                      double scale = 1.0);

}  // namespace modbus
