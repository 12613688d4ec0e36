/*
 * Keeps outgoing bytes in order while the device takes them piece by piece. Send writes directly
 * when the ring is empty and keeps the remainder; WriteWaiting later empties the ring from its
 * head. Bytes taken advance both the running count and the stall clock, which WriteWaiting
 * compares with the timeout.
 */
#include "Transmitter.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace wire {

using IoResult = Device::IoResult;

IoResult Transmitter::Send(Device& device, std::span<const std::uint8_t> bytes,
                           Clock::time_point now) {
    // The caller's room check is the contract; a block beyond it is never cut short.
    if (bytes.size() > Free()) {
        throw std::length_error("a block larger than the transmit buffer's room");
    }
    if (!Waiting()) {
        // Nothing ahead of these bytes: straight to the driver, as much as it takes.
        std::size_t written = 0;
        const IoResult result = device.WriteSome(bytes, written);
        if (result != IoResult::done) {
            return result;
        }
        bytes = bytes.subspan(written);
        taken_ += written;
        // Set even when the device took nothing, so the timeout of the bytes kept below counts
        // from this call, not from progress long past.
        lastProgress_ = now;
    }
    Keep(bytes);
    return IoResult::done;
}

void Transmitter::Hold(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    if (bytes.size() > Free()) {
        throw std::length_error("a block larger than the transmit buffer's room");
    }
    // With bytes already waiting the clock runs on: adding more must not put off the stall of a
    // stuck device.
    if (!Waiting()) {
        lastProgress_ = now;
    }
    Keep(bytes);
}

IoResult Transmitter::WriteWaiting(Device& device, Clock::time_point now) {
    while (Waiting()) {
        std::size_t written = 0;
        const auto front = Front();
        const IoResult result = device.WriteSome(front, written);
        if (result != IoResult::done) {
            // What is left can never go: drop it; a failed write is reported by the next one.
            Clear();
            failed_ = result == IoResult::failed;
            return result;
        }
        if (written > 0) {
            Consume(written);
            taken_ += written;
            lastProgress_ = now;
        }
        // A full write of Front() may leave a wrapped rest at index 0, so only a short write ends
        // the loop.
        if (written < front.size()) {
            break;  // the device is full for now
        }
    }
    if (Waiting() && now >= lastProgress_ + timeout_) {
        Clear();
        failed_ = true;
    }
    return IoResult::done;
}

std::optional<Transmitter::Clock::time_point> Transmitter::StallAt() const {
    if (!Waiting()) {
        return std::nullopt;
    }
    return lastProgress_ + timeout_;
}

bool Transmitter::TakeFailure() {
    return std::exchange(failed_, false);
}

void Transmitter::Keep(std::span<const std::uint8_t> bytes) {
    assert(bytes.size() <= Free());  // Send checked it
    // With head_ 4000 and size_ 50 the tail is 4050, so 100 bytes are copied as 46 up to the end
    // and 54 from index 0.
    std::size_t tail = (head_ + size_) % Capacity;
    while (!bytes.empty()) {
        const std::size_t chunk = std::min(bytes.size(), Capacity - tail);
        std::memcpy(ring_.data() + tail, bytes.data(), chunk);
        size_ += chunk;
        bytes = bytes.subspan(chunk);
        tail = (tail + chunk) % Capacity;
    }
}

std::span<const std::uint8_t> Transmitter::Front() const {
    return {ring_.data() + head_, std::min(size_, Capacity - head_)};
}

void Transmitter::Consume(std::size_t count) {
    head_ = (head_ + count) % Capacity;
    size_ -= count;
    // An empty ring starts over at index 0, so the next bytes kept lie in one piece.
    if (size_ == 0) {
        head_ = 0;
    }
}

std::chrono::milliseconds SendingTimeAtClose(const LineSettings& settings, std::size_t pending) {
    if (pending == 0) {
        return std::chrono::milliseconds(0);
    }
    constexpr std::chrono::milliseconds kMargin{20};
    // 100 ms on the line gives 125 + 20 = 145 ms; 1600 ms gives 2020, cut to 2000.
    const auto needed =
        std::chrono::ceil<std::chrono::milliseconds>(TimeOnLine(settings, pending) * 5 / 4) +
        kMargin;
    return std::min(needed, MaxSendingAtClose);
}

}  // namespace wire
