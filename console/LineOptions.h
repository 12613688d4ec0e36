#pragma once
// The options of the line beyond its frame: --dtr, --rts, --flow, --break and the --rs485
// family. Each is checked as it is read; the combinations, and whether the port can carry
// them at all, once everything is known.

#include <optional>
#include <string>

#include "console/Options.h"

namespace console {

// --rs485 alone; the rest take a value.
bool IsLineFlag(std::string_view name);
bool IsLineOptionWithValue(std::string_view name);
// Takes --rs485 or one option with its value into options; the problem with it, or "".
std::string TakeLineOption(const std::string& name, const std::string& value, Options& options);
// What the options given together refuse, or "".
std::string LineOptionsConflict(const Options& options);
// What the port at path cannot carry of the line's options given (the frame's included), or "":
// a raw tcp:// port carries none of them, an rfc2217:// port no RS-485 mode.
std::string LineOptionsRefusedFor(const Options& options, const std::string& path);
// The usage lines of these options.
std::string LineOptionsUsage();

}  // namespace console
