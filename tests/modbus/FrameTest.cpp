// A frame's length told by its first bytes, on the request and the reply side, and the values
// a read's reply carries.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "ModbusBytes.h"
#include "modbus/Frame.h"
#include "modbus/Values.h"

namespace {

using modbus::FrameLength;
using modbustest::Bytes;
using modbustest::Frame;
using modbustest::Hex;
using Kind = FrameLength::Kind;

// The tests go from the outside of a frame inward: how long it is, whether its CRC holds, which
// values it carries, and how values are packed again. Each is a table of hex text turned into
// bytes, most of it through a helper that appends the CRC. Here one head is measured twice, as a
// request and as a reply, because the same bytes can mean different lengths on the two sides.
struct LengthCase {
    const char* head;
    FrameLength request;
    FrameLength reply;
};

// A reply to a read is 3 bytes, its byte count and a CRC of 2: "01 03 04" gives 3 + 4 + 2 = 9, and
// FA gives 255. A request to write several has its count in the seventh byte, so F6 gives 7 + 246
// + 2 = 255, and six bytes are not enough to tell. An exception reply is 5 bytes, but 91 stays
// unknown, as its function 11 does.
TEST(Frame, LengthByFunctionAndByteCount) {
    const std::vector<LengthCase> cases = {
        {"", {Kind::needMore, 0}, {Kind::needMore, 0}},
        {"01", {Kind::needMore, 0}, {Kind::needMore, 0}},
        {"01 01", {Kind::whole, 8}, {Kind::needMore, 0}},
        {"01 02 03", {Kind::whole, 8}, {Kind::whole, 8}},
        {"01 03 04", {Kind::whole, 8}, {Kind::whole, 9}},
        {"01 04 FA", {Kind::whole, 8}, {Kind::whole, 255}},
        {"01 05", {Kind::whole, 8}, {Kind::whole, 8}},
        {"01 06", {Kind::whole, 8}, {Kind::whole, 8}},
        {"01 0F 00 00 00 0A", {Kind::needMore, 0}, {Kind::whole, 8}},
        {"01 0F 00 00 00 0A 02", {Kind::whole, 11}, {Kind::whole, 8}},
        {"01 10 00 00 00 7B F6", {Kind::whole, 255}, {Kind::whole, 8}},
        {"01 83", {Kind::unknown, 0}, {Kind::whole, 5}},
        {"01 90 02", {Kind::unknown, 0}, {Kind::whole, 5}},
        {"01 91", {Kind::unknown, 0}, {Kind::unknown, 0}},
        {"01 11", {Kind::unknown, 0}, {Kind::unknown, 0}},
        {"01 00", {Kind::unknown, 0}, {Kind::unknown, 0}},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.head);
        const Bytes head = Hex(c.head);
        EXPECT_EQ(modbus::RequestLength(head), c.request);
        EXPECT_EQ(modbus::ReplyLength(head), c.reply);
    }
}

TEST(Frame, AFrameIsFourBytesOrMoreEndingInTheirCrc) {
    EXPECT_TRUE(modbus::IsModbusFrame(Frame("01 03 00 00 00 0A")));
    EXPECT_TRUE(modbus::IsModbusFrame(Frame("01 11")));
    // Three bytes whose CRC holds are still refused: a frame needs a unit, a function and two CRC
    // bytes.
    EXPECT_FALSE(modbus::IsModbusFrame(Frame("01")));
    // The right CRC bytes are C5 CD, so this differs in the last byte alone.
    EXPECT_FALSE(modbus::IsModbusFrame(Hex("01 03 00 00 00 0A C5 CE")));
    EXPECT_FALSE(modbus::IsModbusFrame(Bytes{}));
}

// No values means that the reply must be refused as an answer to this request, not that it is an
// empty read.
struct ValuesCase {
    const char* what;
    Bytes request;
    Bytes reply;
    std::optional<std::vector<std::uint16_t>> values;
};

// Bits come lowest first: CD is 1100 1101 and gives 1, 0, 1, 1, 0, 0, 1, 1, then 01 gives 1, 0,
// and the six bits beyond the ten asked for are dropped. The request decides how many values there
// are, so a reply with another byte count, function or total length yields none.
TEST(Values, RegistersHighByteFirstAndBitsLowestFirstAsManyAsAsked) {
    const std::vector<ValuesCase> cases = {
        {"two registers", Frame("01 03 00 00 00 02"), Frame("01 03 04 01 00 FF 01"),
         std::vector<std::uint16_t>{0x0100, 0xFF01}},
        {"input registers", Frame("01 04 00 10 00 01"), Frame("01 04 02 12 34"),
         std::vector<std::uint16_t>{0x1234}},
        {"ten coils", Frame("01 01 00 00 00 0A"), Frame("01 01 02 CD 01"),
         std::vector<std::uint16_t>{1, 0, 1, 1, 0, 0, 1, 1, 1, 0}},
        {"three inputs", Frame("01 02 00 00 00 03"), Frame("01 02 01 FE"),
         std::vector<std::uint16_t>{0, 1, 1}},
        {"an exception", Frame("01 03 00 00 00 02"), Frame("01 83 02"), std::nullopt},
        {"a byte count of another read", Frame("01 03 00 00 00 02"), Frame("01 03 02 01 00"),
         std::nullopt},
        {"trailing bytes", Frame("01 03 00 00 00 01"), Hex("01 03 02 01 00 00 00 00"),
         std::nullopt},
        {"a write is no read", Frame("01 06 00 01 00 03"), Frame("01 06 00 01 00 03"),
         std::nullopt},
        {"another function", Frame("01 03 00 00 00 01"), Frame("01 04 02 01 00"), std::nullopt},
    };
    for (const ValuesCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(modbus::ReadValues(c.request, c.reply), c.values);
    }
}

// A reply's data made of values reads back as them: the read cases' data, built again.
TEST(Values, PackedAsTheyAreRead) {
    for (const ValuesCase& c : {
             ValuesCase{
                 "registers", {}, Hex("01 00 FF 01"), std::vector<std::uint16_t>{0x0100, 0xFF01}},
             ValuesCase{"ten bits",
                        {},
                        Hex("CD 01"),
                        std::vector<std::uint16_t>{1, 0, 1, 1, 0, 0, 1, 1, 1, 0}},
             ValuesCase{
                 "eight bits", {}, Hex("FE"), std::vector<std::uint16_t>{0, 1, 1, 1, 1, 1, 1, 1}},
         }) {
        SCOPED_TRACE(c.what);
        Bytes data;
        // The number of values picks the packer: two are taken as registers, any other number as
        // bits. A new row with two bits would go the wrong way.
        if (c.values->size() == 2) {
            modbus::AppendRegisters(*c.values, data);
        } else {
            // The last byte is filled up with zero bits: ten bits take two bytes, CD and 01.
            modbus::AppendBits(*c.values, data);
        }
        EXPECT_EQ(data, c.reply);
    }
    // The library's CRC is held against the test helper's, so the two must agree on its value and
    // on the order of its bytes.
    Bytes frame = Hex("01 03 00 00 00 0A");
    modbus::AppendCrc(frame);
    EXPECT_EQ(frame, Frame("01 03 00 00 00 0A"));
}

TEST(Values, NeverReadPastTheData) {
    // The odd byte at the end is half a register and is dropped.
    EXPECT_EQ(modbus::Registers(Hex("01 02 03")), (std::vector<std::uint16_t>{0x0102}));
    // The data sets the limit when more is asked for than it holds: 20 bits asked of one byte give
    // 8.
    EXPECT_EQ(modbus::Bits(Hex("FF"), 20).size(), 8U);
    EXPECT_TRUE(modbus::Bits({}, 3).empty());
}

}  // namespace
