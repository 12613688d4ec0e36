/*
 * Turns line settings into termios flags without touching a device. MapLineSettings checks the
 * values first, then clears the old bits of the terminal as found and sets the wanted ones. A rate
 * without a termios constant leaves the speed as it was; SerialDevice learns this from
 * HasRateConstant and sets the rate afterwards. MarkErrors is applied on top of the mapped result,
 * while ModemLinesOf and TimeOnLine need only the settings.
 */
#include "TermiosMapping.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <array>

namespace wire {
namespace {

struct RateConstant {
    std::int32_t baud;
    speed_t speed;
};

constexpr std::array<RateConstant, 30> kRateConstants{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

// Checked while compiling: a rate added to line::kRates without a row above stops the build.
static_assert(
    [] {
        for (const std::int32_t rate : line::kRates) {
            if (std::none_of(kRateConstants.begin(), kRateConstants.end(),
                             [&](const RateConstant& c) { return c.baud == rate; })) {
                return false;
            }
        }
        return true;
    }(),
    "every rate the dialog offers has its termios constant");

// Exact matches only: 9600 gives B9600, while 9601 gives nullopt, which is no error here.
std::optional<speed_t> SpeedOf(std::int32_t baud) {
    const auto* found = std::find_if(kRateConstants.begin(), kRateConstants.end(),
                                     [&](const RateConstant& c) { return c.baud == baud; });
    if (found == kRateConstants.end()) {
        return std::nullopt;
    }
    return found->speed;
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

// CMSPAR fixes the parity bit instead of computing it: 1 with PARODD (mark), 0 without (space).
tcflag_t ParityFlagsOf(line::TParity parity) {
    switch (parity) {
        case line::pOdd:
            return PARENB | PARODD;
        case line::pEven:
            return PARENB;
        case line::pMark:
            return PARENB | CMSPAR | PARODD;
        case line::pSpace:
            return PARENB | CMSPAR;
        case line::pNone:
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

// Only adds bits, so it must run after MakeRaw and the clearing of CRTSCTS, which would wipe out
// its choice.
void MapFlow(termios& terminal, line::Flow flow) {
    switch (flow) {
        case line::Flow::rtsCts:
            terminal.c_cflag |= CRTSCTS;
            break;
        case line::Flow::xonXoff:
            terminal.c_iflag |= IXON | IXOFF;
            terminal.c_cc[VSTART] = 0x11;  // DC1
            terminal.c_cc[VSTOP] = 0x13;   // DC3
            break;
        case line::Flow::none:
            break;
    }
}

}  // namespace

bool HasRateConstant(std::int32_t baud) {
    return SpeedOf(baud).has_value();
}

// A level not given is raised but left out of asked. With dtr false and rts unset, lower and asked
// hold DTR and raise holds RTS.
ModemLines ModemLinesOf(const line::Control& control) {
    ModemLines lines;
    const auto place = [&](const std::optional<bool>& level, int line) {
        (level.value_or(true) ? lines.raise : lines.lower) |= line;
        if (level) {
            lines.asked |= line;
        }
    };
    place(control.dtr, TIOCM_DTR);
    place(control.rts, TIOCM_RTS);
    return lines;
}

// Returns the reason for a refusal and leaves terminal unchanged then; nullopt means terminal
// holds the new settings.
std::optional<std::string> MapLineSettings(termios& terminal, const LineSettings& settings) {
    // Every whole rate in the range: by its termios constant where it has one, else termios2.
    if (!line::kRateRange.Contains(settings.baud)) {
        return "baud rate " + std::to_string(settings.baud) + " is not supported";
    }
    const auto speed = SpeedOf(settings.baud);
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

    termios result = terminal;
    MakeRaw(result);
    // CSIZE is a two-bit field, not a flag: without clearing it, CS7 put over a found CS8 would
    // still read as CS8.
    result.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    // CLOCAL makes the driver ignore the carrier line, which many devices do not raise; CREAD
    // turns the receiver on.
    result.c_cflag |= CLOCAL | CREAD | *characterSize | ParityFlagsOf(settings.parity);
    if (settings.stopBits == 2) {
        result.c_cflag |= CSTOPB;
    }
    MapFlow(result, settings.control.flow);
    if (speed) {
        cfsetispeed(&result, *speed);
        cfsetospeed(&result, *speed);
    }
    terminal = result;
    return std::nullopt;
}

// Must follow MapLineSettings, whose MakeRaw clears INPCK and PARMRK. IGNPAR has to be off, as it
// would drop the bad bytes instead of marking them.
void MarkErrors(termios& terminal) {
    terminal.c_iflag &= ~(IGNPAR | ISTRIP | IGNBRK | BRKINT);
    terminal.c_iflag |= INPCK | PARMRK;
}

// Counts a start bit, the data bits, a parity bit if any and the stop bits: 8 data bits, no parity
// and 1 stop bit make 10, so 96 bytes at 9600 baud take 100000 microseconds. A rate of 0 or less
// counts as 1, which avoids dividing by zero.
std::chrono::microseconds TimeOnLine(const LineSettings& settings, std::size_t count) {
    const std::int64_t bits =
        1 + settings.dataBits + (settings.parity == line::pNone ? 0 : 1) + settings.stopBits;
    const std::int64_t baud = settings.baud > 0 ? settings.baud : 1;
    return std::chrono::microseconds(static_cast<std::int64_t>(count) * bits * 1'000'000 / baud);
}

}  // namespace wire
