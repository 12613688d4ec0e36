/*
 * Checks line settings and looks them up in the shared tables. Names and RFC 2217 values are found
 * by searching, with nothing returned on no match, while SpellingOf indexes kParities directly and
 * so relies on the order asserted here.
 */
#include "line/Settings.h"

#include <algorithm>

namespace line {
namespace {

char Lower(char ch) {
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

// Stops the build when an entry of kParities leaves its enumerator's position.
static_assert([] {
    for (std::size_t i = 0; i < kParities.size(); ++i) {
        if (kParities[i].parity != static_cast<TParity>(i)) {
            return false;
        }
    }
    return true;
}());
static_assert(kDataBitsRange.Contains(kDefaults.dataBits));

}  // namespace

// Exact table matches only: 14400 fails although it lies within kRateRange.
bool IsRate(std::int64_t baud) {
    return std::find(kRates.begin(), kRates.end(), baud) != kRates.end();
}

bool RateWithinTolerance(std::int64_t asked, std::int64_t inForce) {
    const std::int64_t apart = asked > inForce ? asked - inForce : inForce - asked;
    // Multiplying avoids the rounding of a division: for 9600 asked the limit is 19200, so 192
    // apart passes and 193 does not.
    return apart * 100 <= asked * kRateTolerancePercent;
}

bool IsStopBits(std::int64_t bits) {
    return std::find(kStopBits.begin(), kStopBits.end(), bits) != kStopBits.end();
}

bool IsParity(TParity parity) {
    return parity >= pNone && parity <= pSpace;
}

const ParitySpelling& SpellingOf(TParity parity) {
    // The check comes before the cast, so an out-of-range value never becomes an index.
    return kParities[IsParity(parity) ? static_cast<std::size_t>(parity) : 0];
}

std::optional<TParity> ParityNamed(std::string_view name) {
    for (const ParitySpelling& spelling : kParities) {
        if (SameIgnoringCase(spelling.name, name)) {
            return spelling.parity;
        }
    }
    return std::nullopt;
}

std::optional<Flow> FlowNamed(std::string_view name) {
    for (std::size_t i = 0; i < kFlowNames.size(); ++i) {
        if (SameIgnoringCase(kFlowNames[i], name)) {
            return static_cast<Flow>(i);
        }
    }
    return std::nullopt;
}

std::optional<TParity> ParityOfRfc2217(unsigned value) {
    for (const ParitySpelling& spelling : kParities) {
        if (spelling.rfc2217 == value) {
            return spelling.parity;
        }
    }
    return std::nullopt;
}

}  // namespace line
