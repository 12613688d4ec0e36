/*
 * Converts whole strings by passing each character through the single-byte conversions of
 * Cp1252.h.
 */
#include "codepage/Cp1252Text.h"

#include "codepage/Cp1252.h"

namespace codepage {

QString ToQString(std::string_view bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char byte : bytes) {
        text += QChar(
            static_cast<char16_t>(codepage::Cp1252ToUnicode(static_cast<std::uint8_t>(byte))));
    }
    return text;
}

std::string FromQString(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar ch : text) {
        bytes += static_cast<char>(codepage::UnicodeToCp1252(ch.unicode()).value_or('?'));
    }
    return bytes;
}

}  // namespace codepage
