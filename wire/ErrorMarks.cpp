#include "ErrorMarks.h"

namespace wire {
namespace {

constexpr std::uint8_t kMark = 0xFF;

}  // namespace

ErrorMarks::ErrorMarks(std::size_t capacity) {
    errors_.reserve(capacity);
}

std::size_t ErrorMarks::Unmark(std::span<std::uint8_t> bytes) {
    errors_.clear();
    std::size_t out = 0;
    const auto put = [&](std::uint8_t value) { bytes[out++] = value; };
    bool markInRead = false;
    for (const std::uint8_t byte : bytes) {
        switch (state_) {
            case State::plain:
                if (byte == kMark) {
                    state_ = State::marked;
                    markInRead = true;
                } else {
                    put(byte);
                }
                break;
            case State::marked:
                if (byte == 0x00) {
                    state_ = State::error;
                    break;
                }
                // 0xFF 0xFF is a real 0xFF. Before anything else (which the driver never gives)
                // the 0xFF passes too while it is in this read; in place there is no room for
                // one the read before cut off.
                if (byte != kMark && markInRead) {
                    put(kMark);
                }
                put(byte);
                state_ = State::plain;
                break;
            case State::error:
                if (errors_.size() < errors_.capacity()) {
                    errors_.push_back(static_cast<std::uint16_t>(out));
                }
                put(byte);
                state_ = State::plain;
                break;
        }
    }
    return out;
}

}  // namespace wire
