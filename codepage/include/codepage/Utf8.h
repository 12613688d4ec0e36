#pragma once
// UTF-8 as the record and the files Morvik writes must keep it: which bytes form a sequence.

#include <cstddef>
#include <string_view>

namespace codepage {

// The length of the well-formed UTF-8 sequence that begins text, 0 when it begins with a byte
// that is not UTF-8 (a stray continuation, an overlong form, a surrogate, beyond U+10FFFF, or
// a sequence cut short) or text is empty.
std::size_t Utf8SequenceLength(std::string_view text);

// Whether all of text is UTF-8.
bool IsUtf8(std::string_view text);

}  // namespace codepage
