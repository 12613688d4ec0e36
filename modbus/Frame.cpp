/*
 * Knows the shape of Modbus serial frames: which functions read or write, how long a request or
 * reply will be, and how the CRC closes it. RequestLength and ReplyLength work on the first bytes
 * of a frame, so a receiver can ask again as more arrive: needMore asks for further bytes, while
 * unknown means the function tells no length.
 */
#include "modbus/Frame.h"

#include "checksum/CRC16.h"

namespace modbus {
namespace {

constexpr std::size_t kRequestOfOne = 8;   // unit, function, address, quantity or value, CRC
constexpr std::size_t kWriteManyHead = 7;  // unit, function, address, quantity, byte count
constexpr std::size_t kReadReplyHead = 3;  // unit, function, byte count
constexpr std::uint8_t kUnitAndFunction = 2;

FrameLength Whole(std::size_t bytes) {
    return {FrameLength::Kind::whole, bytes};
}

constexpr FrameLength kNeedMore{FrameLength::Kind::needMore, 0};
constexpr FrameLength kUnknown{FrameLength::Kind::unknown, 0};

bool Known(std::uint8_t function) {
    return Reads(function) || Writes(function);
}

}  // namespace

bool Reads(std::uint8_t function) {
    return function >= 0x01 && function <= 0x04;
}

bool ReadsBits(std::uint8_t function) {
    return function == 0x01 || function == 0x02;
}

bool Writes(std::uint8_t function) {
    return function == 0x05 || function == 0x06 || function == 0x0F || function == 0x10;
}

bool IsModbusFrame(std::span<const std::uint8_t> bytes) {
    // A CRC taken over a frame together with its own CRC, low byte first, comes to zero, so the
    // stored value need not be picked out.
    return bytes.size() >= kMinFrame && checksum::Crc16(bytes) == 0;
}

void AppendCrc(std::vector<std::uint8_t>& frame) {
    const std::uint16_t crc = checksum::Crc16(frame);
    // The low byte goes first; IsModbusFrame gets its zero only in this order.
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

FrameLength RequestLength(std::span<const std::uint8_t> head) {
    if (head.size() < kUnitAndFunction) {
        return kNeedMore;
    }
    const std::uint8_t function = head[1];
    if (function == 0x0F || function == 0x10) {
        if (head.size() < kWriteManyHead) {
            return kNeedMore;
        }
        // The seventh byte counts the data bytes: two registers make it 4, and the request 7 + 4 +
        // 2 = 13 bytes.
        return Whole(kWriteManyHead + head[6] + kCrcBytes);
    }
    return Known(function) ? Whole(kRequestOfOne) : kUnknown;
}

FrameLength ReplyLength(std::span<const std::uint8_t> head) {
    if (head.size() < kUnitAndFunction) {
        return kNeedMore;
    }
    const std::uint8_t function = head[1];
    if ((function & kExceptionBit) != 0) {
        // With the exception bit cleared the function that failed is left: 83 is an exception to
        // function 03. One to a function not known here has no known length.
        return Known(static_cast<std::uint8_t>(function & ~kExceptionBit)) ? Whole(kExceptionFrame)
                                                                           : kUnknown;
    }
    if (Reads(function)) {
        if (head.size() < kReadReplyHead) {
            return kNeedMore;
        }
        return Whole(kReadReplyHead + head[2] + kCrcBytes);
    }
    return Writes(function) ? Whole(kWriteReply) : kUnknown;
}

std::optional<std::uint16_t> ReadQuantity(std::span<const std::uint8_t> request) {
    // The exact size is checked first, which also makes the indexing below valid for short or
    // empty requests.
    if (request.size() != kRequestOfOne || !Reads(request[1])) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(request[4] << 8 | request[5]);
}

std::size_t ReadByteCount(std::uint8_t function, std::uint16_t quantity) {
    // Bits are packed eight to a byte and rounded up: 10 coils take 2 bytes, 10 registers take 20.
    return ReadsBits(function) ? (quantity + 7U) / 8 : 2U * quantity;
}

}  // namespace modbus
