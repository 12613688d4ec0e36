#include "checksum/CRC16.h"

namespace checksum {
namespace {

static_assert([] {
    for (std::size_t i = 0; i < CRCTable.size(); ++i) {
        if (CRCTable[i] != ComputeTableEntry(static_cast<std::uint8_t>(i))) {
            return false;
        }
    }
    return true;
}());
static_assert(Crc16(std::array<std::uint8_t, 9>{'1', '2', '3', '4', '5', '6', '7', '8', '9'}) ==
              0x4B37);

}  // namespace

void BuildCRCTable() {}

std::uint16_t CRC16Block(const std::uint8_t* p, std::ptrdiff_t lastIndex) {
    if (lastIndex < 0) {
        return WireOrder(kCrc16Initial);
    }
    return WireOrder(Crc16({p, static_cast<std::size_t>(lastIndex) + 1}));
}

std::int32_t CalcCRC(std::string_view s) {
    if (s.empty()) {
        return -1;
    }
    // Read as unsigned bytes whatever char is on this platform; unsigned char may alias any byte.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    return WireOrder(Crc16({bytes, s.size()}));
}

}  // namespace checksum
