// Requests built within the protocol's limits, each kind to its bytes, and each limit refused
// with its reason just past it and taken at it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ModbusBytes.h"
#include "modbus/Frame.h"
#include "modbus/Request.h"

namespace {

using modbus::Function;
using modbus::ReadRequest;
using modbus::WriteMany;
using modbus::WriteOne;
using modbustest::Bytes;
using modbustest::Frame;

// A row pairs what goes into Build with the bytes that must come out. The expected frame is made
// by Frame, which appends a CRC computed apart from the code under test, so a wrong CRC there
// can't hide behind the same mistake here.
struct BuildCase {
    const char* what;
    std::int64_t unit;
    modbus::Request request;
    Bytes frame;
};

// Addresses, counts and register values go high byte first, while the CRC goes low byte first. A
// coil's 1 is sent as FF 00 and its 0 as 00 00. Many coils are packed with the first in the lowest
// bit: 1 0 1 1 0 0 1 1 sets bits 0, 2, 3, 6 and 7, which is CD, and the remaining 1 0 gives 01, so
// the byte count before them is 02.
TEST(Request, EachKindToItsBytesWithItsCrc) {
    const std::vector<BuildCase> cases = {
        {"ten holding registers", 1, ReadRequest{Function::readHolding, 0, 10},
         Frame("01 03 00 00 00 0A")},
        {"coils", 17, ReadRequest{Function::readCoils, 0x13, 0x25}, Frame("11 01 00 13 00 25")},
        {"discrete inputs", 17, ReadRequest{Function::readDiscreteInputs, 0xC4, 0x16},
         Frame("11 02 00 C4 00 16")},
        {"input registers", 247, ReadRequest{Function::readInput, 0xFFFF, 1},
         Frame("F7 04 FF FF 00 01")},
        {"coil on", 1, WriteOne{Function::writeCoil, 0xAC, 1}, Frame("01 05 00 AC FF 00")},
        {"coil off", 1, WriteOne{Function::writeCoil, 0xAC, 0}, Frame("01 05 00 AC 00 00")},
        {"register", 0, WriteOne{Function::writeRegister, 1, 0xFFFF}, Frame("00 06 00 01 FF FF")},
        {"ten coils", 17, WriteMany{Function::writeCoils, 0x13, {1, 0, 1, 1, 0, 0, 1, 1, 1, 0}},
         Frame("11 0F 00 13 00 0A 02 CD 01")},
        {"two registers", 17, WriteMany{Function::writeRegisters, 1, {0x000A, 0x0102}},
         Frame("11 10 00 01 00 02 04 00 0A 01 02")},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.what);
        const modbus::Built built = modbus::Build(c.unit, c.request);
        // Comparing the reason with empty text, rather than testing a flag, prints the reason when
        // a row is refused unexpectedly.
        EXPECT_EQ(built.refused, "");
        EXPECT_EQ(built.frame, c.frame);
    }
}

// Unit, address, count and values are wide signed integers in these rows, so that -1 or 65536
// reaches Build as it stands instead of wrapping into range.
struct RefusalCase {
    std::int64_t unit;
    modbus::Request request;
    const char* refused;  // "" : taken
};

// A range is judged by its last item: 1 register from 65535 ends at 65535 and is taken, while 7
// from 65530 would end at 65536 and is refused. Item numbers in the reasons count from 1, so the 5
// in {1, 0, 5} is item 3. A function that doesn't suit the request's type is refused too, even
// when its numbers are in range.
TEST(Request, TheProtocolsLimitsWithTheirReasons) {
    const std::vector<RefusalCase> cases = {
        {248, ReadRequest{Function::readHolding, 0, 1}, "unit 248 is outside 0-247"},
        {-1, ReadRequest{Function::readHolding, 0, 1}, "unit -1 is outside 0-247"},
        {1, ReadRequest{Function::readHolding, 65536, 1}, "address 65536 is outside 0-65535"},
        {1, ReadRequest{Function::readHolding, -1, 1}, "address -1 is outside 0-65535"},
        {1, ReadRequest{Function::readHolding, 0, 0}, "count 0 is outside 1-125"},
        {1, ReadRequest{Function::readHolding, 0, 125}, ""},
        {1, ReadRequest{Function::readInput, 0, 126}, "count 126 is outside 1-125"},
        {1, ReadRequest{Function::readCoils, 0, 2000}, ""},
        {1, ReadRequest{Function::readDiscreteInputs, 0, 2001}, "count 2001 is outside 1-2000"},
        {1, ReadRequest{Function::readHolding, 65535, 1}, ""},
        {1, ReadRequest{Function::readHolding, 65530, 7}, "7 items from address 65530 pass 65535"},
        {1, ReadRequest{Function::writeCoil, 0, 1}, "function 5 is no read"},
        {1, WriteOne{Function::writeCoil, 0, 2}, "value 2 is outside 0-1"},
        {1, WriteOne{Function::writeRegister, 0, 65536}, "value 65536 is outside 0-65535"},
        {1, WriteOne{Function::writeRegister, 70000, 1}, "address 70000 is outside 0-65535"},
        {1, WriteOne{Function::readHolding, 0, 1}, "function 3 writes no single item"},
        {1, WriteMany{Function::writeRegisters, 0, {}}, "number of values 0 is outside 1-123"},
        {1, WriteMany{Function::writeRegisters, 0, std::vector<std::int64_t>(123, 7)}, ""},
        {1, WriteMany{Function::writeRegisters, 0, std::vector<std::int64_t>(124, 7)},
         "number of values 124 is outside 1-123"},
        {1, WriteMany{Function::writeCoils, 0, std::vector<std::int64_t>(1968, 1)}, ""},
        {1, WriteMany{Function::writeCoils, 0, std::vector<std::int64_t>(1969, 1)},
         "number of values 1969 is outside 1-1968"},
        {1, WriteMany{Function::writeCoils, 65535, {1, 0}},
         "2 items from address 65535 pass 65535"},
        {1, WriteMany{Function::writeRegisters, 0, {1, -2}},
         "value -2 (item 2) is outside 0-65535"},
        {1, WriteMany{Function::writeCoils, 0, {1, 0, 5}}, "value 5 (item 3) is outside 0-1"},
        {1, WriteMany{Function::writeCoil, 0, {1}}, "function 5 writes no items"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.refused);
        const modbus::Built built = modbus::Build(c.unit, c.request);
        EXPECT_EQ(built.refused, c.refused);
        // A refusal leaves no bytes, and a taken request has some: exactly one of the two fields
        // is filled.
        EXPECT_EQ(built.frame.empty(), !built.refused.empty());
    }
}

// Both writes carry 246 bytes of data, as 123 registers of 2 bytes or 1968 coils at 8 to a byte.
// With unit, function, address, count, byte count and CRC around it, that makes 1 + 1 + 2 + 2 + 1
// + 246 + 2 = 255 bytes.
TEST(Request, TheLongestWritesFitTheLongestRequestAndTheirOwnLength) {
    for (const modbus::Request& request : std::vector<modbus::Request>{
             WriteMany{Function::writeRegisters, 0, std::vector<std::int64_t>(123, 0x1234)},
             WriteMany{Function::writeCoils, 0, std::vector<std::int64_t>(1968, 1)}}) {
        const modbus::Built built = modbus::Build(1, request);
        // Stops here on a refusal, since the checks below need a built frame to measure.
        ASSERT_TRUE(built.Ok()) << built.refused;
        EXPECT_LE(built.frame.size(), modbus::kLongestRequest);
        EXPECT_TRUE(modbus::IsModbusFrame(built.frame));
        // The length is worked out again from the frame's own bytes, so a byte count that
        // disagreed with the data would show here even if the CRC held.
        const modbus::FrameLength length = modbus::RequestLength(built.frame);
        EXPECT_EQ(length.kind, modbus::FrameLength::Kind::whole);
        EXPECT_EQ(length.bytes, built.frame.size());
    }
}

}  // namespace
