#pragma once
// Finds the non-overlapping occurrences of one data trigger in a byte stream fed one byte at a
// time. It keeps only the length of the current partial match (with the pattern's failure
// table), so an occurrence split across arrivals is found without rescanning anything.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace port {

class TriggerMatcher {
  public:
    static constexpr std::size_t MaxLength = 21;

    TriggerMatcher() = default;
    // data is at most MaxLength bytes; ignoreCase compares after Windows-1252 upper-casing.
    TriggerMatcher(std::string_view data, bool ignoreCase);

    // Takes the next byte of the stream; true when it completes an occurrence.
    bool Advance(std::uint8_t byte);
    void Reset() { matched_ = 0; }
    std::size_t Length() const { return length_; }

  private:
    std::uint8_t Fold(std::uint8_t byte) const;

    std::array<std::uint8_t, MaxLength> pattern_{};
    std::array<std::uint8_t, MaxLength> fallback_{};  // longest proper border of pattern[0..i]
    std::size_t length_ = 0;
    std::size_t matched_ = 0;
    bool ignoreCase_ = false;
};

}  // namespace port
