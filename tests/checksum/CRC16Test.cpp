#include "checksum/CRC16.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

TEST(CRCTable, WrittenOutConstantsEqualTheComputedTable) {
    checksum::BuildCRCTable();
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(checksum::CRCTable[static_cast<std::size_t>(i)],
                  checksum::ComputeTableEntry(static_cast<std::uint8_t>(i)))
            << "entry " << i;
    }
    EXPECT_EQ(checksum::CRCTable[1], 0xC0C1);
    EXPECT_EQ(checksum::CRCTable[2], 0xC181);
    EXPECT_EQ(checksum::CRCTable[128], 0xA001);
    EXPECT_EQ(checksum::CRCTable[255], 0x4040);
}

struct CrcCase {
    const char* name;
    std::string bytes;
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
}

}  // namespace
