#pragma once
// What Modbus RTU is on the wire: the functions Morvik knows, a frame's limits, and how long a
// frame is by its function and byte count, for a request and for a reply.
//
// A frame is the unit, the function, its data and the CRC-16/MODBUS of all before it, low byte
// first; over a whole frame the CRC register ends at 0.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace modbus {

enum class Function : std::uint8_t {
    readCoils = 0x01,
    readDiscreteInputs = 0x02,
    readHolding = 0x03,
    readInput = 0x04,
    writeCoil = 0x05,
    writeRegister = 0x06,
    writeCoils = 0x0F,
    writeRegisters = 0x10,
};

// The function of an exception reply is the request's with this bit set.
inline constexpr std::uint8_t kExceptionBit = 0x80;

inline constexpr std::size_t kMinFrame = 4;        // unit, function, CRC
inline constexpr std::size_t kMaxFrame = 256;      // the protocol's longest frame
inline constexpr std::size_t kExceptionFrame = 5;  // unit, function, code, CRC
inline constexpr std::size_t kWriteReply = 8;      // unit, function, address, value, CRC
inline constexpr std::size_t kCrcBytes = 2;
// A request goes out whole through the send buffer, of 255 bytes; a plan is held to it too.
inline constexpr std::size_t kLongestRequest = 255;

inline constexpr std::uint8_t kBroadcast = 0;
inline constexpr std::uint8_t kLastUnit = 247;

// 01 to 04.
bool Reads(std::uint8_t function);
// 01 and 02: a read whose values are bits.
bool ReadsBits(std::uint8_t function);
// 05, 06, 0F and 10.
bool Writes(std::uint8_t function);

// Whether bytes are a frame: at least kMinFrame and their CRC good.
bool IsModbusFrame(std::span<const std::uint8_t> bytes);

// Appends the CRC of frame's bytes to it, low byte first: frame is then whole.
void AppendCrc(std::vector<std::uint8_t>& frame);

// What the first bytes of a frame tell of its whole length, its CRC included.
struct FrameLength {
    enum class Kind {
        whole,     // bytes is the frame's length
        needMore,  // too few bytes yet to tell
        unknown,   // a function whose length the protocol does not fix here
    };
    Kind kind = Kind::needMore;
    std::size_t bytes = 0;

    bool operator==(const FrameLength&) const = default;
};

// A request: 01 to 06 eight bytes; 0F and 10 nine and their byte count.
FrameLength RequestLength(std::span<const std::uint8_t> head);
// A reply: 01 to 04 five and their byte count; 05, 06, 0F and 10 eight; an exception to any of
// them five.
FrameLength ReplyLength(std::span<const std::uint8_t> head);

// The quantity a read request (8 bytes, 01 to 04) asks for; none for any other bytes.
std::optional<std::uint16_t> ReadQuantity(std::span<const std::uint8_t> request);
// The byte count of the reply to a read of quantity with function.
std::size_t ReadByteCount(std::uint8_t function, std::uint16_t quantity);

}  // namespace modbus
