/*
 * Spells strings and doubles as TOML text for the writers of plan files. Strings come out quoted
 * and escaped on one line, and numbers in a form that reads back as the same value.
 */
#include "plan/TomlText.h"

#include <charconv>
#include <cstdio>
#include <system_error>

#include "codepage/Utf8.h"

namespace plan {
std::string TomlString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += text[at++];
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            (void)std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(byte));
            out += escape;
            ++at;
        } else if (const std::size_t length = codepage::Utf8SequenceLength(text.substr(at));
                   length > 0) {
            out.append(text.substr(at, length));
            at += length;
        } else {
            // A byte that starts no valid sequence becomes U+FFFD, and the scan resumes at the
            // very next byte.
            out += "\xEF\xBF\xBD";
            ++at;
        }
    }
    return out + "\"";
}

std::string TomlNumber(double value) {
    char text[64];
    // Without a precision, to_chars gives the shortest text that reads back to the same double, so
    // 0.1 stays 0.1.
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    if (error != std::errc()) {
        return "nan";  // a double always fits: never reached
    }
    return {text, end};
}

}  // namespace plan
