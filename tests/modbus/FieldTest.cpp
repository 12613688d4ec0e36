// Typed fields over registers: each type in each order to the value it stands for, the scale,
// a field that runs past the registers, and the names a plan writes.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "modbus/Field.h"

namespace {

using modbus::FieldType;
using modbus::WordOrder;
using Registers = std::vector<std::uint16_t>;

// The rows of one table drive two tests: the first decodes the registers and compares the value,
// the second encodes the value and compares the registers, so a change to byte order or scaling
// must hold in both directions. A row without a value is one the decoder has to refuse. The table
// is built afresh on each call of Cases(), so the tests share no state. A last test ties the types
// and orders to their names and register widths.
struct FieldCase {
    const char* what;
    Registers registers;
    std::size_t offset;
    FieldType type;
    WordOrder order;
    double scale;
    std::optional<double> value;
};

// CDAB reverses the registers, BADC swaps the two bytes inside each, DCBA does both. On a single
// register the reversal changes nothing, so 0xFEFF gives 0xFFFE, or -2, under BADC and DCBA alike,
// and CDAB reads as ABCD does. The 64-bit rows use values below 2^53, which a double holds
// exactly, so a misplaced word can't hide in rounding.
std::vector<FieldCase> Cases() {
    // 0x12345678 sent as ABCD is 1234 5678; CDAB 5678 1234; BADC 3412 7856; DCBA 7856 3412.
    // 123.0f is 0x42F60000; -2.5 as a double 0xC004000000000000.
    return {
        {"u16", {0xFFFE}, 0, FieldType::u16, WordOrder::ABCD, 1, 65534},
        {"i16", {0xFFFE}, 0, FieldType::i16, WordOrder::ABCD, 1, -2},
        {"i16 bytes swapped", {0xFEFF}, 0, FieldType::i16, WordOrder::BADC, 1, -2},
        {"i16 DCBA", {0xFEFF}, 0, FieldType::i16, WordOrder::DCBA, 1, -2},
        {"i16 CDAB is as sent", {0xFFFE}, 0, FieldType::i16, WordOrder::CDAB, 1, -2},
        {"u32 ABCD", {0x1234, 0x5678}, 0, FieldType::u32, WordOrder::ABCD, 1, 0x12345678},
        {"u32 CDAB", {0x5678, 0x1234}, 0, FieldType::u32, WordOrder::CDAB, 1, 0x12345678},
        {"u32 BADC", {0x3412, 0x7856}, 0, FieldType::u32, WordOrder::BADC, 1, 0x12345678},
        {"u32 DCBA", {0x7856, 0x3412}, 0, FieldType::u32, WordOrder::DCBA, 1, 0x12345678},
        {"i32", {0xFFFF, 0xFFF6}, 0, FieldType::i32, WordOrder::ABCD, 1, -10},
        {"f32 ABCD", {0x42F6, 0x0000}, 0, FieldType::f32, WordOrder::ABCD, 1, 123.0},
        {"f32 CDAB", {0x0000, 0x42F6}, 0, FieldType::f32, WordOrder::CDAB, 1, 123.0},
        {"f32 BADC", {0xF642, 0x0000}, 0, FieldType::f32, WordOrder::BADC, 1, 123.0},
        {"f32 DCBA", {0x0000, 0xF642}, 0, FieldType::f32, WordOrder::DCBA, 1, 123.0},
        {"u64 ABCD",
         {0x0001, 0x0002, 0x0003, 0x0004},
         0,
         FieldType::u64,
         WordOrder::ABCD,
         1,
         0x0001000200030004ULL},
        {"u64 CDAB reverses the words",
         {0x0004, 0x0003, 0x0002, 0x0001},
         0,
         FieldType::u64,
         WordOrder::CDAB,
         1,
         0x0001000200030004ULL},
        {"u64 BADC",
         {0x0100, 0x0200, 0x0300, 0x0400},
         0,
         FieldType::u64,
         WordOrder::BADC,
         1,
         0x0001000200030004ULL},
        {"u64 DCBA",
         {0x0400, 0x0300, 0x0200, 0x0100},
         0,
         FieldType::u64,
         WordOrder::DCBA,
         1,
         0x0001000200030004ULL},
        {"i64", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFD}, 0, FieldType::i64, WordOrder::ABCD, 1, -3},
        {"f64", {0xC004, 0, 0, 0}, 0, FieldType::f64, WordOrder::ABCD, 1, -2.5},
        {"f64 DCBA", {0, 0, 0, 0x04C0}, 0, FieldType::f64, WordOrder::DCBA, 1, -2.5},
        {"at an offset, scaled", {0, 0, 131}, 2, FieldType::u16, WordOrder::ABCD, 0.1, 13.1},
        {"a negative scale", {0xFFFE}, 0, FieldType::i16, WordOrder::ABCD, -0.5, 1},
        {"past the end", {0x1234}, 0, FieldType::u32, WordOrder::ABCD, 1, std::nullopt},
        {"offset past the end", {0x1234}, 2, FieldType::u16, WordOrder::ABCD, 1, std::nullopt},
        {"the last register", {0, 7}, 1, FieldType::u16, WordOrder::ABCD, 1, 7},
    };
}

TEST(Field, EachTypeInEachOrder) {
    for (const FieldCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        const auto value = modbus::DecodeField(c.registers, c.offset, c.type, c.order, c.scale);
        // An assertion that ends the test: past it both sides have a value or neither has, so the
        // check of one below covers reading the other.
        ASSERT_EQ(value.has_value(), c.value.has_value());
        if (value) {
            // Compared within a few units in the last place, since 131 * 0.1 need not be the very
            // double written as 13.1.
            EXPECT_DOUBLE_EQ(*value, *c.value);
        }
    }
}

// A map's value written into its registers reads back as the same registers and value.
TEST(Field, EncodedAsItDecodes) {
    for (const FieldCase& c : Cases()) {
        // Encoding gives just the registers of the field itself, so rows with an offset or with
        // registers to spare could not compare equal. The row of 13.1 is left out for this: three
        // registers, but a u16 takes one. Refused rows have no value to encode.
        if (!c.value || c.offset != 0 || c.registers.size() != modbus::RegistersOf(c.type)) {
            continue;
        }
        SCOPED_TRACE(c.what);
        // The scale is undone before the value is stored: 1 at a scale of -0.5 becomes -2, which
        // is 0xFFFE. A refusal (nullopt) would fail here too.
        EXPECT_EQ(modbus::EncodeField(*c.value, c.type, c.order, c.scale), c.registers);
    }
    // Scaled and rounded to the register's whole value: 12.3 V at 0.1 is 123.
    EXPECT_EQ(modbus::EncodeField(12.3, FieldType::u16, WordOrder::ABCD, 0.1), Registers{123});
    struct Beyond {
        double value;
        FieldType type;
    };
    // The integer limits are stepped over by one where a double can show it: 65536 for u16, 32768
    // for i16, -1 for the unsigned types. 1e19 is above the i64 limit of about 9.2e18, and 1e40
    // above the f32 limit of about 3.4e38.
    for (const Beyond& beyond :
         {Beyond{65536, FieldType::u16}, Beyond{-1, FieldType::u16}, Beyond{32768, FieldType::i16},
          Beyond{-1, FieldType::u32}, Beyond{1e40, FieldType::f32}, Beyond{-1, FieldType::u64},
          Beyond{1e19, FieldType::i64}}) {
        // Refused rather than wrapped or clamped: 65536 cut to 16 bits would quietly write 0.
        EXPECT_EQ(modbus::EncodeField(beyond.value, beyond.type, WordOrder::ABCD), std::nullopt)
            << beyond.value;
    }
    // With a scale of 0 no register value could stand for 1, and undoing the scale would divide by
    // zero.
    EXPECT_EQ(modbus::EncodeField(1, FieldType::u16, WordOrder::ABCD, 0), std::nullopt);
}

TEST(Field, NamesBothWaysAndTheWidthOfEachType) {
    const std::vector<std::pair<FieldType, std::size_t>> widths = {
        {FieldType::u16, 1}, {FieldType::i16, 1}, {FieldType::u32, 2}, {FieldType::i32, 2},
        {FieldType::f32, 2}, {FieldType::u64, 4}, {FieldType::i64, 4}, {FieldType::f64, 4}};
    // A type added to the enumeration has to be added to this list by hand; the loop would not
    // notice that it is absent.
    for (const auto& [type, width] : widths) {
        EXPECT_EQ(modbus::FieldTypeNamed(modbus::FieldTypeName(type)), type);
        EXPECT_EQ(modbus::RegistersOf(type), width);
    }
    for (const WordOrder order :
         {WordOrder::ABCD, WordOrder::CDAB, WordOrder::BADC, WordOrder::DCBA}) {
        EXPECT_EQ(modbus::WordOrderNamed(modbus::WordOrderName(order)), order);
    }
    // Names match exactly, case included: types are in small letters, orders in capitals, and
    // there are no aliases such as "float" for f32.
    EXPECT_EQ(modbus::FieldTypeNamed("U16"), std::nullopt);
    EXPECT_EQ(modbus::FieldTypeNamed("float"), std::nullopt);
    EXPECT_EQ(modbus::WordOrderNamed("abcd"), std::nullopt);
}

}  // namespace
