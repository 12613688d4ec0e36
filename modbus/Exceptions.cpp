/*
 * Gives Modbus exception codes their names and formats a code for a message, with the name in
 * brackets when there is one.
 */
#include "modbus/Exceptions.h"

#include <cstdio>

namespace modbus {

std::string_view ExceptionName(std::uint8_t code) {
    switch (code) {
        case 0x01:
            return "illegal function";
        case 0x02:
            return "illegal data address";
        case 0x03:
            return "illegal data value";
        case 0x04:
            return "server device failure";
        case 0x05:
            return "acknowledge";
        case 0x06:
            return "server device busy";
        case 0x08:
            return "memory parity error";
        case 0x0A:
            return "gateway path unavailable";
        case 0x0B:
            return "gateway target device failed to respond";
        default:
            // An empty name means the code is not listed, as for 0x07 or 0x09; ExceptionText
            // relies on this to print the number alone.
            return "";
    }
}

std::string ExceptionText(std::uint8_t code) {
    const std::string_view name = ExceptionName(code);
    // The longest text, that of code 0B, takes 54 characters and the closing NUL; a longer name
    // would be cut by snprintf, not overrun.
    char text[80];
    if (name.empty()) {
        (void)std::snprintf(text, sizeof text, "exception %02X", code);
    } else {
        (void)std::snprintf(text, sizeof text, "exception %02X (%.*s)", code,
                            static_cast<int>(name.size()), name.data());
    }
    return text;
}

}  // namespace modbus
