/*
 * Keeps a length byte beside an inline array. Each writer clamps to the available room before
 * copying, so length_ always fits its type, and comparison and conversion see just the first
 * length_ bytes through view().
 */
#pragma once
// A counted byte string of at most 255 bytes, any byte value included. Every construction,
// assignment and concatenation cuts the result at 255 bytes. No heap.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace exchange {

class ShortStr255 {
  public:
    static constexpr std::size_t Capacity = 255;

    constexpr ShortStr255() = default;
    ShortStr255(std::string_view bytes) { assign(bytes); }  // NOLINT: strings convert, cut at 255
    // Measured up to the first NUL, so bytes that may contain 0 must come as a string_view with
    // its length.
    ShortStr255(const char* bytes) : ShortStr255(std::string_view(bytes)) {}  // NOLINT

    void assign(std::string_view bytes) {
        length_ = static_cast<std::uint8_t>(bytes.size() < Capacity ? bytes.size() : Capacity);
        bytes.copy(data_.data(), length_);
    }
    ShortStr255& operator=(std::string_view bytes) {
        assign(bytes);
        return *this;
    }
    ShortStr255& operator=(const char* bytes) { return *this = std::string_view(bytes); }
    ShortStr255& operator+=(std::string_view bytes) {
        // With 250 bytes held and 10 added, room and take are 5: the last 5 are dropped silently.
        const std::size_t room = Capacity - length_;
        const std::size_t take = bytes.size() < room ? bytes.size() : room;
        bytes.copy(data_.data() + length_, take);
        length_ = static_cast<std::uint8_t>(length_ + take);
        return *this;
    }
    ShortStr255& operator+=(char byte) { return *this += std::string_view(&byte, 1); }
    ShortStr255& operator+=(const ShortStr255& other) { return *this += other.view(); }

    friend ShortStr255 operator+(ShortStr255 left, std::string_view right) { return left += right; }

    std::size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    // Old bytes stay in data_ but fall outside view().
    void clear() { length_ = 0; }
    // No terminator is stored; use it together with size().
    const char* data() const { return data_.data(); }
    // Points into this object, so it must not outlive it.
    std::string_view view() const { return {data_.data(), length_}; }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const { return view(); }  // NOLINT: reads like a string
    std::uint8_t operator[](std::size_t index) const {
        return static_cast<std::uint8_t>(data_[index]);
    }

    friend bool operator==(const ShortStr255& a, std::string_view b) { return a.view() == b; }

  private:
    // Counts to 255 at most, so a larger Capacity needs a wider type.
    std::uint8_t length_ = 0;
    std::array<char, Capacity> data_{};
};

}  // namespace exchange
