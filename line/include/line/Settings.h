#pragma once
// The serial line's settings: what can be chosen, what is chosen when nothing is said, and the
// ways each parity is spelled. The port dialog, the command line, the termios and RFC 2217
// devices and the record all read them here, so a choice added or changed reaches each of them.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "line/Control.h"

namespace line {

enum TParity { pNone, pOdd, pEven, pMark, pSpace };

struct Settings {
    std::int32_t baud = 9600;
    TParity parity = pNone;
    std::uint16_t dataBits = 8;
    std::uint16_t stopBits = 2;
    Control control;
};

// What the dialog selects at start-up and the command line takes when it is not told.
inline constexpr Settings kDefaults{};

// The rates, fastest first as the dialog lists them; the command line takes the same ones.
inline constexpr std::array<std::int32_t, 9> kRates{115200, 57600, 38400, 19200, 9600,
                                                    4800,   2400,  1200,  300};

// Whole numbers from low to high, both included.
struct Range {
    std::int64_t low;
    std::int64_t high;

    constexpr bool Contains(std::int64_t value) const { return value >= low && value <= high; }
};

// Any whole rate in this range can be asked for on the command line (the dialog offers
// kRates); the rate in force may be this far from the one asked.
inline constexpr Range kRateRange{50, 12'000'000};
inline constexpr int kRateTolerancePercent = 2;
// A break's length before the first request, and the kernel's limit on the RS-485 delays, in
// milliseconds.
inline constexpr Range kBreakRange{10, 5000};
inline constexpr Range kRs485DelayRange{0, 100};

// Data bits as the dialog lists them, and the range they span.
inline constexpr std::array<std::uint16_t, 4> kDataBits{8, 7, 6, 5};
inline constexpr Range kDataBitsRange{5, 8};

// Stop bits as the dialog lists them: two first.
inline constexpr std::array<std::uint16_t, 2> kStopBits{2, 1};

// Every way a parity is written.
struct ParitySpelling {
    TParity parity;
    std::string_view name;     // "odd": the command line (any case) and the record
    std::string_view caption;  // "ODD": the dialog's list
    char letter;               // 'O': the frame as in 8O1
    std::uint8_t rfc2217;      // the value of RFC 2217's SET-PARITY
};

// In the order of TParity, which is also the dialog's order.
inline constexpr std::array<ParitySpelling, 5> kParities{{
    {pNone, "none", "NONE", 'N', 1},
    {pOdd, "odd", "ODD", 'O', 2},
    {pEven, "even", "EVEN", 'E', 3},
    {pMark, "mark", "MARK", 'M', 4},
    {pSpace, "space", "SPACE", 'S', 5},
}};

bool IsRate(std::int64_t baud);
// The rate in force is within kRateTolerancePercent of the one asked.
bool RateWithinTolerance(std::int64_t asked, std::int64_t inForce);
bool IsStopBits(std::int64_t bits);
bool IsParity(TParity parity);

// The spellings of a parity; that of pNone for a value outside the enumeration.
const ParitySpelling& SpellingOf(TParity parity);
// The parity of a name in any case ("Even"), or nothing.
std::optional<TParity> ParityNamed(std::string_view name);
// The parity an RFC 2217 SET-PARITY value stands for, or nothing.
std::optional<TParity> ParityOfRfc2217(unsigned value);

}  // namespace line
