#pragma once
// What a reply must begin with (--expect): hex pairs, "??" for a byte that may be anything.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace modbus {

// "short reply (N of M bytes)": a reply that ended before its whole length.
std::string ShortReplyText(std::size_t got, std::size_t whole);

class ReplyPattern {
  public:
    // Pairs of hex digits or "??", blanks between pairs allowed ("01 03 ?? 00", "0103??00");
    // none for anything else, an empty text included.
    static std::optional<ReplyPattern> Parse(std::string_view text);

    std::size_t Size() const { return bytes_.size(); }
    // Whether reply begins with the pattern.
    bool Matches(std::span<const std::uint8_t> reply) const { return Mismatch(reply).empty(); }
    // Why reply does not begin with the pattern: "unexpected at byte N (got XX, want YY)" with
    // N counted from 1, or "short reply (N of M bytes)"; empty when it does.
    std::string Mismatch(std::span<const std::uint8_t> reply) const;

    bool operator==(const ReplyPattern&) const = default;

  private:
    std::vector<std::optional<std::uint8_t>> bytes_;  // none: any byte
};

}  // namespace modbus
