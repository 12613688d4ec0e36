/*
 * Turns line settings into a termios value: each setting is checked first, then a copy is made
 * raw, given the new flags and speed, and handed back whole. Rates come from a fixed table, and
 * one outside it is refused. It also computes how long characters occupy the line.
 */
#include "TermiosMapping.h"

#include <array>

namespace port {
namespace {

struct Speed {
    std::int32_t baud;
    speed_t constant;
};

// The termios constant of each rate the line offers.
constexpr std::array<Speed, line::kRates.size()> kSpeeds{{{115200, B115200},
                                                          {57600, B57600},
                                                          {38400, B38400},
                                                          {19200, B19200},
                                                          {9600, B9600},
                                                          {4800, B4800},
                                                          {2400, B2400},
                                                          {1200, B1200},
                                                          {300, B300}}};
// Checked while compiling: a rate that is missing here, or stands in another order than in
// line::kRates, stops the build.
static_assert([] {
    for (std::size_t i = 0; i < kSpeeds.size(); ++i) {
        if (kSpeeds[i].baud != line::kRates[i]) {
            return false;
        }
    }
    return true;
}());

std::optional<speed_t> SpeedOf(std::int32_t baud) {
    for (const Speed& speed : kSpeeds) {
        if (speed.baud == baud) {
            return speed.constant;
        }
    }
    return std::nullopt;
}

std::optional<tcflag_t> CharacterSizeOf(std::uint16_t dataBits) {
    switch (dataBits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        case 8:
            return CS8;
        default:
            return std::nullopt;
    }
}

// With CMSPAR the parity bit is constant, and PARODD then selects 1 (mark) instead of 0 (space).
// An unknown value would yield 0 just like pNone, so MapLineSettings checks the parity before
// calling this.
tcflag_t ParityFlagsOf(TParity parity) {
    switch (parity) {
        case pOdd:
            return PARENB | PARODD;
        case pEven:
            return PARENB;
        case pMark:
            return PARENB | CMSPAR | PARODD;
        case pSpace:
            return PARENB | CMSPAR;
        case pNone:
            break;
    }
    return 0;
}

void MakeRaw(termios& terminal) {
    // INPCK stays off so that a byte with a parity error still arrives, unmarked.
    terminal.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                          ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL | IUTF8);
    terminal.c_oflag &= ~(OPOST | OLCUC | ONLCR | OCRNL | ONOCR | ONLRET | OFILL);
    terminal.c_lflag &=
        ~(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE | IEXTEN | TOSTOP);
    // A non-blocking read then reports "nothing yet" as EAGAIN, never as a read of 0.
    terminal.c_cc[VMIN] = 1;
    terminal.c_cc[VTIME] = 0;
}

}  // namespace

std::optional<std::string> MapLineSettings(termios& terminal, const LineSettings& settings) {
    const auto speed = SpeedOf(settings.baud);
    if (!speed) {
        return "baud rate " + std::to_string(settings.baud) + " is not supported";
    }
    const auto characterSize = CharacterSizeOf(settings.dataBits);
    if (!characterSize) {
        return std::to_string(settings.dataBits) + " data bits are not supported";
    }
    if (!line::IsStopBits(settings.stopBits)) {
        return std::to_string(settings.stopBits) + " stop bits are not supported";
    }
    if (!line::IsParity(settings.parity)) {
        return "this parity is not supported";
    }

    // Works on a copy that is assigned back only at the end, after every check has passed.
    termios result = terminal;
    MakeRaw(result);
    // Old size, stop, parity and hardware flow control bits must go first, since the new ones are
    // only OR-ed in: CS8 left over from before would override a wanted CS7.
    result.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    // CLOCAL ignores the carrier line, so a device that does not drive it still works; CREAD
    // enables the receiver.
    result.c_cflag |= CLOCAL | CREAD | *characterSize | ParityFlagsOf(settings.parity);
    if (settings.stopBits == 2) {
        result.c_cflag |= CSTOPB;
    }
    cfsetispeed(&result, *speed);
    cfsetospeed(&result, *speed);
    terminal = result;
    return std::nullopt;
}

// At 9600 baud with 8 data bits, no parity and 1 stop bit, a character is 10 bits, so 960
// characters take 1,000,000 microseconds. Fractions are cut off: one character at 115200 gives 86.
std::chrono::microseconds TimeOnLine(const LineSettings& settings, std::size_t count) {
    const std::int64_t bits =
        1 + settings.dataBits + (settings.parity == pNone ? 0 : 1) + settings.stopBits;
    // A rate of 0 or less counts as 1, which avoids a division by zero.
    const std::int64_t baud = settings.baud > 0 ? settings.baud : 1;
    return std::chrono::microseconds(static_cast<std::int64_t>(count) * bits * 1'000'000 / baud);
}

}  // namespace port
