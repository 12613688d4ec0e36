#include "modbus/ReplyPattern.h"

#include <cstdio>

#include "hex/Hex.h"

namespace modbus {

std::string ShortReplyText(std::size_t got, std::size_t whole) {
    return "short reply (" + std::to_string(got) + " of " + std::to_string(whole) + " bytes)";
}

std::optional<ReplyPattern> ReplyPattern::Parse(std::string_view text) {
    ReplyPattern pattern;
    std::size_t at = 0;
    for (;;) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
            ++at;
        }
        if (at == text.size()) {
            break;
        }
        if (at + 1 == text.size()) {
            return std::nullopt;
        }
        const char first = text[at];
        const char second = text[at + 1];
        at += 2;
        if (first == '?' && second == '?') {
            pattern.bytes_.emplace_back();
            continue;
        }
        const auto high = hex::DigitValue(first);
        const auto low = hex::DigitValue(second);
        if (!high || !low) {
            return std::nullopt;
        }
        pattern.bytes_.emplace_back(static_cast<std::uint8_t>(*high * 16 + *low));
    }
    if (pattern.bytes_.empty()) {
        return std::nullopt;
    }
    return pattern;
}

std::string ReplyPattern::Mismatch(std::span<const std::uint8_t> reply) const {
    char text[96];
    for (std::size_t i = 0; i < bytes_.size() && i < reply.size(); ++i) {
        if (bytes_[i] && *bytes_[i] != reply[i]) {
            (void)std::snprintf(text, sizeof text, "unexpected at byte %zu (got %02X, want %02X)",
                                i + 1, reply[i], *bytes_[i]);
            return text;
        }
    }
    if (reply.size() < bytes_.size()) {
        return ShortReplyText(reply.size(), bytes_.size());
    }
    return "";
}

}  // namespace modbus
