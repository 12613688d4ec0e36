/*
 * Keeps the latest dispatch and trigger entries in a byte ring and turns them into text on
 * request. Add packs a nine-byte header and the data behind the newest entry, first dropping whole
 * entries from the oldest end until there is room. Render walks the entries from oldest_ over
 * used_ bytes, finding each next one through the length in its header. Start, Empty, Add and
 * Render take mutex_; the private helpers rely on their caller holding it.
 */
#include "DispatchLog.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <stdexcept>

#include "hex/Hex.h"

namespace port {
namespace {

constexpr const char* kHeader =
    "Time      Type      SubType       Data  OtherData\n"
    "----      ----      -------       ----  ---------\n";

const char* TypeOf(DispatchLog::Kind kind) {
    return kind == DispatchLog::Kind::avail || kind == DispatchLog::Kind::data ? "trigger"
                                                                               : "dispatch";
}

const char* SubTypeOf(DispatchLog::Kind kind) {
    switch (kind) {
        case DispatchLog::Kind::readcom:
            return "readcom";
        case DispatchLog::Kind::writecom:
            return "writecom";
        case DispatchLog::Kind::avail:
            return "avail";
        case DispatchLog::Kind::data:
            return "data";
    }
    return "";
}

// Printable ASCII, 0x20 to 0x7E, is shown as it is, so 0x41 gives A; any other byte goes in hex
// between brackets.
void AppendShown(std::string& line, std::uint8_t byte) {
    if (byte >= 0x20 && byte < 0x7F) {
        line += static_cast<char>(byte);
        return;
    }
    line += '[';
    hex::AppendHex(std::span(&byte, 1), hex::Spacing::none, line);
    line += ']';
}

// Runs in the constructor's initializer, before ring_ exists. The lower bound leaves room for one
// header and keeps the divisor of the ring's modulo above zero; the upper one keeps lengths within
// 16 bits.
std::size_t CheckedCapacity(std::size_t capacity) {
    if (capacity < DispatchLog::HeaderSize || capacity > DispatchLog::LargestCapacity) {
        throw std::invalid_argument("A dispatch log holds " +
                                    std::to_string(DispatchLog::HeaderSize) + " to " +
                                    std::to_string(DispatchLog::LargestCapacity) + " bytes, not " +
                                    std::to_string(capacity));
    }
    return capacity;
}

}  // namespace

DispatchLog::DispatchLog(std::size_t capacity) : ring_(CheckedCapacity(capacity)) {}

void DispatchLog::Start() {
    std::lock_guard lock(mutex_);
    // The old bytes stay in ring_; with used_ at 0 nothing reads them any more.
    oldest_ = 0;
    used_ = 0;
    origin_ = std::chrono::steady_clock::now();
}

bool DispatchLog::Empty() const {
    std::lock_guard lock(mutex_);
    return used_ == 0;
}

void DispatchLog::Put(std::size_t offset, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        ring_[(offset + i) % ring_.size()] = bytes[i];
    }
}

void DispatchLog::Get(std::size_t offset, std::uint8_t* bytes, std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = ring_[(offset + i) % ring_.size()];
    }
}

std::size_t DispatchLog::EntrySizeAt(std::size_t offset) const {
    std::array<std::uint8_t, HeaderSize> header{};
    Get(offset, header.data(), header.size());
    return HeaderSize + (header[7] | (header[8] << 8));
}

void DispatchLog::Add(Kind kind, std::uint16_t value, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    // Bytes that even an empty ring could not hold beside the header are cut off the end. So
    // needed never exceeds the ring's size, and the loop below stops at the latest when the ring
    // is empty.
    const std::size_t length = std::min(bytes.size(), ring_.size() - HeaderSize);
    const std::size_t needed = HeaderSize + length;
    while (ring_.size() - used_ < needed) {
        // With a capacity of 20, an entry of 5 bytes takes 14 and leaves 6 free. A second one like
        // it drops the first, moves oldest_ to 14, and wraps round to end just before offset 8.
        const std::size_t dropped = EntrySizeAt(oldest_);
        oldest_ = (oldest_ + dropped) % ring_.size();
        used_ -= dropped;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - origin_);
    // Keeps the low 32 bits, so the time starts again from 0 after about 49.7 days.
    const auto ms = static_cast<std::uint32_t>(elapsed.count());
    const std::array<std::uint8_t, HeaderSize> header = {
        static_cast<std::uint8_t>(kind),        static_cast<std::uint8_t>(ms),
        static_cast<std::uint8_t>(ms >> 8),     static_cast<std::uint8_t>(ms >> 16),
        static_cast<std::uint8_t>(ms >> 24),    static_cast<std::uint8_t>(value),
        static_cast<std::uint8_t>(value >> 8),  static_cast<std::uint8_t>(length),
        static_cast<std::uint8_t>(length >> 8),
    };
    const std::size_t at = (oldest_ + used_) % ring_.size();
    Put(at, header.data(), header.size());
    Put(at + HeaderSize, bytes.data(), length);
    used_ += needed;
}

std::string DispatchLog::Render() const {
    std::lock_guard lock(mutex_);
    std::string text = kHeader;
    std::vector<std::uint8_t> entry;
    for (std::size_t done = 0; done < used_;) {
        const std::size_t offset = (oldest_ + done) % ring_.size();
        entry.resize(EntrySizeAt(offset));
        Get(offset, entry.data(), entry.size());
        const auto kind = static_cast<Kind>(entry[0]);
        // The top byte is widened to unsigned first, because shifting it by 24 as an int could
        // reach the sign bit.
        const std::uint32_t ms = entry[1] | (entry[2] << 8) | (entry[3] << 16) |
                                 (static_cast<std::uint32_t>(entry[4]) << 24);
        const unsigned value = entry[5] | (entry[6] << 8);
        char columns[64];
        (void)std::snprintf(columns, sizeof columns, "%-9u %-9s %-13s %04X  ", ms, TypeOf(kind),
                            SubTypeOf(kind), value);  // always fits
        std::string line = columns;
        for (std::size_t i = HeaderSize; i < entry.size(); ++i) {
            AppendShown(line, entry[i]);
        }
        if (entry.size() == HeaderSize) {
            line.resize(line.size() - 2);  // no bytes: no blanks after the value
        }
        text += line;
        text += '\n';
        done += entry.size();
    }
    return text;
}

}  // namespace port
