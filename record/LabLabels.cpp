/*
 * Turns units, functions and faults into short label texts.
 */
#include "LabLabels.h"

#include "modbus/Frame.h"

namespace record {

std::string UnitLabel(std::optional<std::uint8_t> unit) {
    if (!unit) {
        return "";
    }
    return *unit <= modbus::kLastUnit ? std::to_string(*unit) : "other";
}

std::string FunctionLabel(std::optional<std::uint8_t> function) {
    if (!function) {
        return "";
    }
    // An exception reply sets the top bit of its request's function, so 0x83 becomes 3 here.
    const auto base = static_cast<std::uint8_t>(*function & ~modbus::kExceptionBit);
    if (modbus::Reads(base) || modbus::Writes(base)) {
        return std::to_string(base);
    }
    return "other";
}

std::string FaultLabel(std::string_view fault) {
    // Without an equals sign find gives npos, and substr takes the whole text.
    std::string kind(fault.substr(0, fault.find('=')));
    for (char& ch : kind) {
        ch = ch == '-' ? '_' : ch;
    }
    return kind;
}

}  // namespace record
