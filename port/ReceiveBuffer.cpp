/*
 * Stores and fetches bytes at stream positions taken modulo Capacity, so position 8200 lands in
 * slot 8 of the ring.
 */
#include "ReceiveBuffer.h"

namespace port {

void ReceiveBuffer::Append(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        bytes_[(end_ + i) % Capacity] = bytes[i];
    }
    end_ += count;
}

std::uint8_t ReceiveBuffer::ReadNext() {
    const std::uint8_t byte = bytes_[read_ % Capacity];
    ++read_;
    return byte;
}

}  // namespace port
