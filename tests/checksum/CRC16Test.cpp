/*
 * Checks the Modbus CRC-16 from the table entries through the running register to the byte-swapped
 * wire form. CalcCRC and CRC16Block answer in wire order, Crc16 and Crc16Update in register order,
 * so the same message has two expected values: 0xC5CD and 0xCDC5. The two parameterized suites
 * share most of their messages, so a failure in the wire-order suite alone points at the swap.
 */
#include "checksum/CRC16.h"

#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace {

TEST(CRCTable, WrittenOutConstantsEqualTheComputedTable) {
    checksum::BuildCRCTable();  // a no-op that must leave the constants as they are
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(checksum::CRCTable[static_cast<std::size_t>(i)],
                  checksum::ComputeTableEntry(static_cast<std::uint8_t>(i)))
            << "entry " << i;
    }
    EXPECT_EQ(checksum::CRCTable[1], 0xC0C1);
    EXPECT_EQ(checksum::CRCTable[2], 0xC181);
    // 128 shifts down to 1 in seven steps; the eighth shifts that bit out and leaves the
    // polynomial 0xA001 itself.
    EXPECT_EQ(checksum::CRCTable[128], 0xA001);
    EXPECT_EQ(checksum::CRCTable[255], 0x4040);
}

struct CrcCase {
    const char* name;
    std::string bytes;
    // Wider than 16 bits, so that the -1 for empty input cannot equal a real checksum.
    std::int32_t wireOrder;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const CrcCase& c, std::ostream* out) {
    *out << c.name;
}

class CalcCRCTest : public testing::TestWithParam<CrcCase> {};

TEST_P(CalcCRCTest, GivesTheChecksumInWireOrder) {
    EXPECT_EQ(checksum::CalcCRC(GetParam().bytes), GetParam().wireOrder);
}

// Vectors with zero bytes pass their length, since a string built from the bare literal would end
// at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Vectors, CalcCRCTest,
    testing::Values(CrcCase{"check_string", "123456789", 0x374B},
                    CrcCase{"modbus_read", std::string("\x01\x03\x00\x00\x00\x0A", 6), 0xC5CD},
                    CrcCase{"one_byte", "\x41", 0x7F70},
                    CrcCase{"message_with_own_crc",
                            std::string("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8), 0x0000},
                    CrcCase{"zero_bytes_count", std::string("\x00\x00", 2), 0x01B0},
                    CrcCase{"empty", "", -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CRC16Block, CoversExactlyUpToTheLastIndex) {
    const std::uint8_t message[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xFF, 0xFF};
    EXPECT_EQ(checksum::CRC16Block(message, 5), 0xC5CD);
    // The second argument is an index, not a length: 0 still takes in the byte 0x01, whose
    // register 0x807E swaps to 0x7E80.
    EXPECT_EQ(checksum::CRC16Block(message, 0), 0x7E80);
}

TEST(CRC16Block, AnEmptyBlockIsTheInitialValueAndReadsNothing) {
    // A null buffer: reading it at all would crash.
    EXPECT_EQ(checksum::CRC16Block(nullptr, -1), 0xFFFF);
}

// The register itself, before the swap into wire order.
struct RegisterCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint16_t crc;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in RegisterCase's namespace.
void PrintTo(const RegisterCase& c, std::ostream* out) {
    *out << c.name;
}

class Crc16Register : public testing::TestWithParam<RegisterCase> {};

TEST_P(Crc16Register, IsTheSameInOnePassAndOverAnySplit) {
    const RegisterCase& c = GetParam();
    const std::span<const std::uint8_t> bytes(c.bytes);
    EXPECT_EQ(checksum::Crc16(bytes), c.crc);
    // The cut runs up to the full size, so either half may be empty; empty input still gets the
    // cut at 0.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        std::uint16_t crc = checksum::Crc16(bytes.first(cut));
        for (const std::uint8_t byte : bytes.subspan(cut)) {
            crc = checksum::Crc16Update(crc, byte);
        }
        EXPECT_EQ(crc, c.crc) << "cut after " << cut;
        EXPECT_EQ(checksum::Crc16(bytes.subspan(cut), checksum::Crc16(bytes.first(cut))), c.crc)
            << "cut after " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Crc16Register,
    testing::Values(
        RegisterCase{"check_string", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x4B37},
        RegisterCase{"modbus_read", {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}, 0xCDC5},
        RegisterCase{"message_with_own_crc", {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}, 0},
        RegisterCase{"one_byte", {0x41}, 0x707F}, RegisterCase{"empty", {}, 0xFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
