/*
 * Spells faults as text and reads them back, both from one constant table. FaultText finds the row
 * by kind and adds =N where the kind takes a number; FaultNamed cuts at the first '=' and returns
 * either the Fault or a sentence saying what was expected. ReadFault walks the same rows through
 * FaultKinds, so a range changed here changes for map files too.
 */
#include <array>
#include <charconv>

#include "FaultKinds.h"
#include "plan/ReadMap.h"

namespace plan {
namespace {

// TakesValue goes by the upper bound, so short, with 0 to 255, takes a value and short=0 is
// accepted.
constexpr std::array<FaultKindInfo, 8> kKinds{{
    {"delay", FaultKind::delay, 1, 60'000},
    {"silent", FaultKind::silent, 0, 0},
    {"crc-bad", FaultKind::crcBad, 0, 0},
    {"wrong-unit", FaultKind::wrongUnit, 0, 0},
    {"exception", FaultKind::exception, 1, 255},
    {"short", FaultKind::shortReply, 0, 255},
    {"extra", FaultKind::extra, 1, 255},
    {"split", FaultKind::split, 1, 10'000},
}};

// A kind without a row gets the second one, silent, so moving rows changes this fallback.
const FaultKindInfo& Of(FaultKind kind) {
    for (const FaultKindInfo& item : kKinds) {
        if (item.kind == kind) {
            return item;
        }
    }
    return kKinds[1];
}

}  // namespace

std::span<const FaultKindInfo> FaultKinds() {
    return kKinds;
}

std::string_view FaultKindName(FaultKind kind) {
    return Of(kind).name;
}

std::string FaultText(const Fault& fault) {
    const FaultKindInfo& item = Of(fault.kind);
    return item.TakesValue() ? std::string(item.name) + "=" + std::to_string(fault.value)
                             : std::string(item.name);
}

std::variant<Fault, std::string> FaultNamed(std::string_view text) {
    const auto equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    for (const FaultKindInfo& item : kKinds) {
        if (item.name != name) {
            continue;
        }
        if (!item.TakesValue()) {
            if (equals != std::string_view::npos) {
                return std::string(name) + " takes no value";
            }
            return Fault{item.kind, 0};
        }
        const std::string range = std::to_string(item.low) + " to " + std::to_string(item.high);
        std::int64_t value = 0;
        const std::string_view given =
            equals == std::string_view::npos ? std::string_view() : text.substr(equals + 1);
        // from_chars stops at the first character that does not belong to the number: for delay=5x
        // it reads 5 and leaves end on the x, which the test below refuses.
        const auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), value);
        if (given.empty() || error != std::errc() || end != given.data() + given.size() ||
            value < item.low || value > item.high) {
            return std::string(name) + " takes =N, N from " + range + ", not '" +
                   std::string(text) + "'";
        }
        return Fault{item.kind, value};
    }
    return "the faults are delay=MS, silent, crc-bad, wrong-unit, exception=N, short=K, "
           "extra=K and split=MS, not '" +
           std::string(text) + "'";
}

}  // namespace plan
