#pragma once
// Any whole rate on a terminal through the kernel's termios2 (BOTHER), for the rates that have
// no termios constant, and the rate in force read back. The kernel's structures clash with the
// C library's <termios.h>, so they stay inside TermiosRate.cpp; this header needs neither.

#include <cstdint>

namespace wire {

// Sets rate as the input and output rate of the terminal fd, leaving every other setting as
// it is. Returns 0, or the errno of the failed call.
int SetRateOfTerminal(int fd, std::uint32_t rate);

// The output rate in force on fd, into rate. Returns 0, or the errno of the failed call.
int ReadRateOfTerminal(int fd, std::uint32_t& rate);

}  // namespace wire
