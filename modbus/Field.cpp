/*
 * Converts between numbers and the 16-bit registers that hold them. DecodeField splits the
 * registers into bytes, undoes the word order, joins the bytes into one raw value, reads that as
 * the field's type and multiplies by the scale. EncodeField goes the other way: it divides by the
 * scale, rounds and checks the range, splits the raw value into bytes, reorders them and packs
 * them into registers. The two tables serve the lookups by name and by value; a new type needs a
 * row there and a case in RegistersOf, RawOf and AsDouble.
 */
#include "modbus/Field.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

namespace modbus {
namespace {

constexpr std::array<std::pair<std::string_view, FieldType>, 8> kTypes{{
    {"u16", FieldType::u16},
    {"i16", FieldType::i16},
    {"u32", FieldType::u32},
    {"i32", FieldType::i32},
    {"f32", FieldType::f32},
    {"u64", FieldType::u64},
    {"i64", FieldType::i64},
    {"f64", FieldType::f64},
}};

constexpr std::array<std::pair<std::string_view, WordOrder>, 4> kOrders{{
    {"ABCD", WordOrder::ABCD},
    {"CDAB", WordOrder::CDAB},
    {"BADC", WordOrder::BADC},
    {"DCBA", WordOrder::DCBA},
}};

template <typename Table, typename Value>
std::string_view NameIn(const Table& table, Value value) {
    for (const auto& [name, item] : table) {
        if (item == value) {
            return name;
        }
    }
    // The empty name stands for a value without a row in the table.
    return "";
}

template <typename Table>
auto Named(const Table& table, std::string_view name)
    -> std::optional<typename Table::value_type::second_type> {
    for (const auto& [itemName, item] : table) {
        // The comparison is exact, so "U16" or "abcd" finds nothing.
        if (itemName == name) {
            return item;
        }
    }
    return std::nullopt;
}

// Puts the bytes of a field (most significant first, size of them) into the order its
// registers hold them, or back: each order is its own inverse.
void Reorder(std::array<std::uint8_t, 8>& bytes, std::size_t size, WordOrder order) {
    const auto first = bytes.begin();
    const auto end = first + static_cast<std::ptrdiff_t>(size);
    // A 16-bit field has a single word, so CDAB leaves it as ABCD does, and DCBA swaps its two
    // bytes as BADC does.
    const bool swapWords = order == WordOrder::CDAB || order == WordOrder::DCBA;
    const bool swapBytes = order == WordOrder::BADC || order == WordOrder::DCBA;
    if (swapWords) {
        // Reversed bytes are reversed words with their bytes swapped: undo that swap.
        std::reverse(first, end);
        // Bytes 1 2 3 4 are now 4 3 2 1, which is already DCBA; for CDAB each pair is swapped
        // back, giving 3 4 1 2.
        if (!swapBytes) {
            for (std::size_t i = 0; i + 1 < size; i += 2) {
                std::swap(bytes[i], bytes[i + 1]);
            }
        }
    } else if (swapBytes) {
        for (std::size_t i = 0; i + 1 < size; i += 2) {
            std::swap(bytes[i], bytes[i + 1]);
        }
    }
}

// The field's bytes, most significant first, out of its registers in order.
std::uint64_t Canonical(std::span<const std::uint16_t> words, WordOrder order) {
    // Eight bytes hold the widest field, so words may have at most four elements.
    std::array<std::uint8_t, 8> bytes{};
    const std::size_t size = words.size() * 2;
    for (std::size_t i = 0; i < words.size(); ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(words[i] & 0xFF);
    }
    // Registers 5678 and 1234 (hex) in CDAB order are bytes 56 78 12 34 here and 12 34 56 78
    // afterwards, which the loop below joins to 12345678.
    Reorder(bytes, size, order);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

// The raw bits of value as type; none when a whole type cannot hold it.
std::optional<std::uint64_t> RawOf(double value, FieldType type) {
    const auto whole = [value](double low, double high) -> std::optional<std::int64_t> {
        // Rounding comes before the range test, so 65535.4 still fits a u16 as 65535 while 65536
        // does not. In the default rounding mode a half goes to the even neighbour: 2.5 becomes 2.
        const double rounded = std::nearbyint(value);
        if (!(rounded >= low && rounded <= high)) {
            return std::nullopt;  // NaN too
        }
        return static_cast<std::int64_t>(rounded);
    };
    switch (type) {
        case FieldType::u16:
            return whole(0, 65535);
        case FieldType::i16:
            if (const auto n = whole(-32768, 32767)) {
                // The cast keeps the two's complement bits of the type's own width: -1 becomes
                // FFFF, not a 64-bit pattern of ones.
                return static_cast<std::uint16_t>(*n);
            }
            return std::nullopt;
        case FieldType::u32:
            return whole(0, 4294967295.0);
        case FieldType::i32:
            if (const auto n = whole(-2147483648.0, 2147483647.0)) {
                return static_cast<std::uint32_t>(*n);
            }
            return std::nullopt;
        case FieldType::f32:
            // Only a finite value too large for a float is refused; infinities and NaN have float
            // forms and pass through to the cast.
            if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
                return std::nullopt;
            }
            return std::bit_cast<std::uint32_t>(static_cast<float>(value));
        case FieldType::u64:
            // 2^64 itself is the first double beyond the type.
            if (!(value >= 0 && value < 18446744073709551616.0)) {
                return std::nullopt;
            }
            return static_cast<std::uint64_t>(std::nearbyint(value));
        case FieldType::i64:
            // Both bounds are powers of two that a double holds exactly. The upper one is excluded
            // because 2^63 does not fit, and the negated test also refuses NaN, so the cast below
            // stays defined.
            if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) {
                return std::nullopt;
            }
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(std::nearbyint(value)));
        case FieldType::f64:
            return std::bit_cast<std::uint64_t>(value);
    }
    return std::nullopt;
}

double AsDouble(std::uint64_t raw, FieldType type) {
    switch (type) {
        case FieldType::u16:
        case FieldType::u32:
            return static_cast<double>(raw);
        case FieldType::i16:
            // Narrowing to the signed type brings the sign back: raw FFFF reads as -1. Converting
            // the unsigned raw value directly would give 65535.
            return static_cast<std::int16_t>(raw);
        case FieldType::i32:
            return static_cast<std::int32_t>(raw);
        case FieldType::f32:
            return std::bit_cast<float>(static_cast<std::uint32_t>(raw));
        case FieldType::u64:
            // Above 2^53 a double cannot hold every whole number, so large 64-bit values come out
            // rounded.
            return static_cast<double>(raw);
        case FieldType::i64:
            return static_cast<double>(static_cast<std::int64_t>(raw));
        case FieldType::f64:
            return std::bit_cast<double>(raw);
    }
    return 0;
}

}  // namespace

std::string_view FieldTypeName(FieldType type) {
    return NameIn(kTypes, type);
}

std::optional<FieldType> FieldTypeNamed(std::string_view name) {
    return Named(kTypes, name);
}

std::string_view WordOrderName(WordOrder order) {
    return NameIn(kOrders, order);
}

std::optional<WordOrder> WordOrderNamed(std::string_view name) {
    return Named(kOrders, name);
}

std::size_t RegistersOf(FieldType type) {
    switch (type) {
        case FieldType::u16:
        case FieldType::i16:
            return 1;
        case FieldType::u32:
        case FieldType::i32:
        case FieldType::f32:
            return 2;
        case FieldType::u64:
        case FieldType::i64:
        case FieldType::f64:
            return 4;
    }
    return 1;
}

std::optional<double> DecodeField(std::span<const std::uint16_t> registers, std::size_t offset,
                                  FieldType type, WordOrder order, double scale) {
    const std::size_t words = RegistersOf(type);
    // The offset is tested first so that the unsigned subtraction cannot wrap. With 10 registers,
    // a u32 at offset 9 has one register left of the two it needs and gives nothing.
    if (offset > registers.size() || registers.size() - offset < words) {
        return std::nullopt;
    }
    // The scale is the worth of one raw unit: raw 235 with scale 0.1 is about 23.5, and
    // EncodeField divides by the same scale to get back to 235.
    return AsDouble(Canonical(registers.subspan(offset, words), order), type) * scale;
}

std::optional<std::vector<std::uint16_t>> EncodeField(double value, FieldType type, WordOrder order,
                                                      double scale) {
    // Division by a zero scale has no usable result, so no registers are made.
    if (scale == 0) {
        return std::nullopt;
    }
    const auto raw = RawOf(value / scale, type);
    if (!raw) {
        return std::nullopt;
    }
    const std::size_t words = RegistersOf(type);
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t i = 0; i < words * 2; ++i) {
        // Most significant byte first: for two registers the shifts are 24, 16, 8 and 0.
        bytes[i] = static_cast<std::uint8_t>(*raw >> (8 * (words * 2 - 1 - i)));
    }
    Reorder(bytes, words * 2, order);
    std::vector<std::uint16_t> registers;
    for (std::size_t i = 0; i < words; ++i) {
        registers.push_back(static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]));
    }
    return registers;
}

}  // namespace modbus
