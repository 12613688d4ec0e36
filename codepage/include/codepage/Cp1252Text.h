#pragma once
// Qt strings to and from Windows-1252 bytes, one character a byte.

#include <QString>
#include <string>
#include <string_view>

namespace codepage {

QString ToQString(std::string_view bytes);
// A character the code page cannot hold becomes '?'.
std::string FromQString(const QString& text);

}  // namespace codepage
