/*
 * Searches a stream by the Knuth-Morris-Pratt method: the constructor folds the pattern and builds
 * its fallback table, and Advance folds each byte the same way before comparing.
 */
#include "TriggerMatcher.h"

#include "codepage/Cp1252.h"

namespace port {

TriggerMatcher::TriggerMatcher(std::string_view data, bool ignoreCase)
    : length_(data.size() < MaxLength ? data.size() : MaxLength), ignoreCase_(ignoreCase) {
    for (std::size_t i = 0; i < length_; ++i) {
        pattern_[i] = Fold(static_cast<std::uint8_t>(data[i]));
    }
    // border is the length of the longest proper prefix that also ends at i; "ABAB" gives 0, 0, 1,
    // 2.
    std::size_t border = 0;
    for (std::size_t i = 1; i < length_; ++i) {
        while (border > 0 && pattern_[i] != pattern_[border]) {
            border = fallback_[border - 1];
        }
        if (pattern_[i] == pattern_[border]) {
            ++border;
        }
        fallback_[i] = static_cast<std::uint8_t>(border);
    }
}

std::uint8_t TriggerMatcher::Fold(std::uint8_t byte) const {
    return ignoreCase_ ? codepage::Cp1252Upper(byte) : byte;
}

bool TriggerMatcher::Advance(std::uint8_t byte) {
    if (length_ == 0) {
        return false;
    }
    const std::uint8_t folded = Fold(byte);
    // For pattern "AAB" and stream "AAAB", the third A drops matched_ from 2 to 1 and then matches
    // again, so the B still completes it.
    while (matched_ > 0 && pattern_[matched_] != folded) {
        matched_ = fallback_[matched_ - 1];
    }
    if (pattern_[matched_] == folded) {
        ++matched_;
    }
    if (matched_ == length_) {
        matched_ = 0;  // occurrences do not overlap
        return true;
    }
    return false;
}

}  // namespace port
