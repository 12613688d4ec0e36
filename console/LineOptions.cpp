/*
 * Reads the options for control lines, break and RS-485 into Options and decides where they cannot
 * be used. TakeLineOption stores one option at a time and notes its name in lineOptions, which the
 * later checks search. LineOptionsConflict needs the complete set of options, and
 * LineOptionsRefusedFor also needs the device path, so they run later. Problems travel as text,
 * and an empty string means accepted.
 */
#include "LineOptions.h"

#include <algorithm>
#include <array>

#include "WholeNumber.h"
#include "line/Settings.h"
#include "posix/NetworkPath.h"

namespace console {
namespace {

// A name added here also needs a branch in TakeLineOption; without one its value would be accepted
// and silently ignored.
constexpr std::array<std::string_view, 9> kWithValue{"--dtr",
                                                     "--rts",
                                                     "--flow",
                                                     "--break",
                                                     "--rs485-rts-on-send",
                                                     "--rs485-rts-after-send",
                                                     "--rs485-delay-before",
                                                     "--rs485-delay-after",
                                                     "--rs485-rx-during-tx"};

std::optional<bool> OnOff(const std::string& value) {
    if (value == "on") {
        return true;
    }
    if (value == "off") {
        return false;
    }
    return std::nullopt;
}

// Returns the complaint, or an empty string once the level is stored. A refused value leaves the
// target as it was.
std::string TakeSwitch(const std::string& name, const std::string& value, bool& into) {
    const auto on = OnOff(value);
    if (!on) {
        return name + " takes on or off, not '" + value + "'";
    }
    into = *on;
    return "";
}

std::string TakeMilliseconds(const std::string& name, const std::string& value,
                             const line::Range& range, std::uint32_t& into) {
    const auto number = WholeNumber(value);
    // The range is tested on the parsed number before it is narrowed to 32 bits, so the cast below
    // cannot change an accepted value.
    if (!number || !range.Contains(*number)) {
        return NotInRange(name, value, range.low, range.high);
    }
    into = static_cast<std::uint32_t>(*number);
    return "";
}

std::string FlowChoices() {
    std::string text;
    for (std::size_t i = 0; i < line::kFlowNames.size(); ++i) {
        // Commas separate the names except before the last: three names a, b and c read "a, b or
        // c".
        text += i == 0 ? "" : (i + 1 == line::kFlowNames.size() ? " or " : ", ");
        text += line::kFlowNames[i];
    }
    return text;
}

bool Given(const Options& options, std::string_view prefix) {
    // Matches by prefix, so asking for "--rs485" also finds "--rs485-delay-before".
    return std::any_of(options.lineOptions.begin(), options.lineOptions.end(),
                       [&](const std::string& name) { return name.rfind(prefix, 0) == 0; });
}

}  // namespace

bool IsLineFlag(std::string_view name) {
    return name == "--rs485";
}

bool IsLineOptionWithValue(std::string_view name) {
    return std::find(kWithValue.begin(), kWithValue.end(), name) != kWithValue.end();
}

// Stores one option and returns the complaint, if any. A repeated option overwrites the earlier
// value, and its name is then listed twice. For --rs485 the value is ignored.
std::string TakeLineOption(const std::string& name, const std::string& value, Options& options) {
    line::Control& control = options.control;
    line::Rs485Mode& rs485 = control.rs485;
    std::string problem;
    bool level = false;
    if (name == "--rs485") {
        rs485.enabled = true;
    } else if (name == "--dtr" || name == "--rts") {
        problem = TakeSwitch(name, value, level);
        if (problem.empty()) {
            (name == "--dtr" ? control.dtr : control.rts) = level;
        }
    } else if (name == "--flow") {
        const auto flow = line::FlowNamed(value);
        if (!flow) {
            return "--flow takes " + FlowChoices() + ", not '" + value + "'";
        }
        control.flow = *flow;
    } else if (name == "--break") {
        std::uint32_t length = 0;
        problem = TakeMilliseconds(name, value, line::kBreakRange, length);
        // After a refused value length is still 0, which OpenPort treats as no break.
        options.breakMs = static_cast<int>(length);
    } else if (name == "--rs485-rts-on-send") {
        // The RS-485 settings are stored without requiring --rs485 first, so the options may come
        // in any order; LineOptionsConflict checks for it afterwards.
        problem = TakeSwitch(name, value, rs485.rtsOnSend);
    } else if (name == "--rs485-rts-after-send") {
        problem = TakeSwitch(name, value, rs485.rtsAfterSend);
    } else if (name == "--rs485-rx-during-tx") {
        problem = TakeSwitch(name, value, rs485.rxDuringTx);
    } else if (name == "--rs485-delay-before") {
        problem = TakeMilliseconds(name, value, line::kRs485DelayRange, rs485.delayBeforeSend);
    } else if (name == "--rs485-delay-after") {
        problem = TakeMilliseconds(name, value, line::kRs485DelayRange, rs485.delayAfterSend);
    }
    if (problem.empty()) {
        // Only accepted names are listed, in the order given, so messages built from the list name
        // an option the user really gave.
        options.lineOptions.push_back(name);
    }
    return problem;
}

// Has to run after the last option is read, since --flow or --rs485 may follow the --rts it
// clashes with. The first conflict found is the one reported.
std::string LineOptionsConflict(const Options& options) {
    const line::Control& control = options.control;
    if (control.rts && control.flow == line::Flow::rtsCts) {
        return "--rts cannot go with --flow rtscts, which drives RTS itself";
    }
    if (control.rts && control.rs485.enabled) {
        return "--rts cannot go with --rs485, whose mode drives RTS itself";
    }
    for (const std::string& name : options.lineOptions) {
        // The trailing dash limits the test to the settings and leaves out --rs485 itself.
        if (name.rfind("--rs485-", 0) == 0 && !control.rs485.enabled) {
            return name + " is a setting of --rs485, which was not given";
        }
    }
    return "";
}

std::string LineOptionsRefusedFor(const Options& options, const std::string& path) {
    std::string problem;
    const auto network = os::ParseNetworkPath(path, problem);
    // A path that does not parse as a network address is accepted here and its problem text
    // dropped; OpenPort has already refused malformed network names with that text.
    if (!network || options.lineOptions.empty()) {
        return "";
    }
    // A raw TCP connection has no way to pass on line settings, so a single option is enough to
    // refuse it, and the first one given is named.
    if (network->protocol == os::NetworkPath::Protocol::tcp) {
        return options.lineOptions.front() +
               " is for serial devices and rfc2217:// ports: " + path +
               " carries raw bytes and no settings";
    }
    // Other network ports refuse just the RS-485 group; --dtr, --rts, --flow and --break pass.
    if (Given(options, "--rs485")) {
        return "--rs485 is for serial devices: RFC 2217 cannot carry the RS-485 mode of " + path;
    }
    return "";
}

std::string LineOptionsUsage() {
    // The limits and flow names come from the same constants the parsing uses, so the help text
    // follows when they change.
    const auto range = [](const line::Range& r) {
        return std::to_string(r.low) + " to " + std::to_string(r.high);
    };
    return "  --dtr on|off           holds DTR at that level once the port is open (default:\n"
           "                         raised, as the opening leaves it)\n"
           "  --rts on|off           the same for RTS; not with --flow rtscts or --rs485\n"
           "  --flow F               " +
           FlowChoices() +
           " (default none)\n"
           "  --break MS             a break of MS, " +
           range(line::kBreakRange) +
           ", before the first request\n"
           "  --rs485                the driver's RS-485 mode (serial devices only), with\n"
           "  --rs485-rts-on-send on|off     RTS level while sending (default on)\n"
           "  --rs485-rts-after-send on|off  RTS level after sending (default off)\n"
           "  --rs485-delay-before MS        " +
           range(line::kRs485DelayRange) +
           " before sending (default 0)\n"
           "  --rs485-delay-after MS         " +
           range(line::kRs485DelayRange) +
           " after sending (default 0)\n"
           "  --rs485-rx-during-tx on|off    receive while sending (default off)\n";
}

}  // namespace console
