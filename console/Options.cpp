/*
 * Turns the command line into an Options value, or into one sentence saying what is wrong with it.
 * ReadOptions walks the arguments once, splits off values written with =, and passes each name to
 * Flag or to Reader::Take, stopping at the first problem. The names gathered on the way in
 * Options::given then decide which combinations are refused, by a check that depends on the mode:
 * slave, monitor, plan or plain request. Those checks look mostly at names and not at values, so
 * an option given with its default value still counts as given. The usage text takes its line
 * settings from the same tables that the reading checks against.
 */
#include "console/Options.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "LineOptions.h"
#include "WholeNumber.h"
#include "line/Settings.h"

namespace console {
namespace {

// One hour in milliseconds, the upper end of --reply-timeout; it fits the int that the option is
// stored in.
constexpr int kLongestReplyTimeout = 3'600'000;

// Changes A to Z and leaves every other byte as it is, whatever the locale, so bytes of non-ASCII
// text pass through unharmed. Callers compare the result but quote the value as typed in their
// messages.
std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char ch) { return (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch; });
    return lower;
}

template <typename Items, typename Spell>
std::vector<std::string> Spelled(const Items& items, Spell spell) {
    std::vector<std::string> words;
    words.reserve(items.size());
    for (const auto& item : items) {
        words.emplace_back(spell(item));
    }
    return words;
}

std::vector<std::string> ParityWords() {
    return Spelled(line::kParities,
                   [](const line::ParitySpelling& spelling) { return std::string(spelling.name); });
}

std::vector<std::string> StopBitsWords() {
    // A copy, sorted so that the messages list the choices in ascending order however the table is
    // arranged.
    auto bits = line::kStopBits;
    std::sort(bits.begin(), bits.end());
    return Spelled(bits, [](std::uint16_t n) { return std::to_string(n); });
}

// "a, b or c", for what an option takes.
std::string OneOf(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The separator goes in front of a word, chosen by its position: for three words it is
        // nothing, then a comma, then " or ", giving "auto, yes or no". Two words get just the "
        // or ", a single word stands alone, and an empty list gives an empty text.
        text += i == 0 ? "" : (i + 1 == words.size() ? " or " : ", ");
        text += words[i];
    }
    return text;
}

// "a, b (default), c", for the usage.
std::string Listed(const std::vector<std::string>& words, const std::string& chosen) {
    std::string text;
    for (const std::string& word : words) {
        // The default is found by comparing texts, so chosen has to be spelled exactly as in
        // words; otherwise no word is marked.
        text += (text.empty() ? "" : ", ") + word + (word == chosen ? " (default)" : "");
    }
    return text;
}

// A whole number in [low, high], or the problem with it.
std::variant<std::int64_t, std::string> InRange(const std::string& option, std::string_view text,
                                                std::int64_t low, std::int64_t high) {
    // Text that does not read as a whole number and a number outside the limits get the same
    // message. Both limits are allowed values: for --delay, 50 and 30000 pass while 49 and 30001
    // do not.
    const auto value = WholeNumber(text);
    if (!value || *value < low || *value > high) {
        return NotInRange(option, text, low, high);
    }
    return *value;
}

// The options of the line's frame, which only a serial device or an RFC 2217 server can take.
bool IsFrameOption(std::string_view name) {
    return name == "--baud" || name == "--parity" || name == "--data-bits" || name == "--stop-bits";
}

// The options that make or pace a request, which a plan's steps do for themselves.
constexpr std::array<std::string_view, 10> kRequestOptions{
    "--send",           "--count",  "--delay",      "--crc",
    "--ascii",          "--expect", "--wait-reply", "--expect-exception",
    "--expect-verdict", "--view"};

// What a plan run refuses of options: the options read, or the refusal.
std::variant<Options, std::string> PlanConflict(const Options& options) {
    if (!options.plan.empty() && !options.planFrom.empty()) {
        return std::string(
            "--plan cannot go with --plan-from: the one runs a plan, the other makes one");
    }
    // ReadOptions calls this with at least one of the two set and the test above has turned away
    // both, so one command is left. Its own name is in given as well and has to be skipped in the
    // loop.
    const std::string command = options.plan.empty() ? "--plan-from" : "--plan";
    for (const std::string& name : options.given) {
        if (name == command) {
            continue;
        }
        // A plan made from a capture takes nothing beside it, so the first other name in the order
        // of the command line ends the check and is the one quoted.
        if (!options.planFrom.empty()) {
            return "--plan-from takes no other option: it writes a plan of the capture to "
                   "standard output, not '" +
                   name + "'";
        }
        // This is a list of refusals, unlike the lists of the monitor and the slave, which name
        // what is allowed. An option added later is therefore accepted beside --plan until it is
        // entered in kRequestOptions.
        if (std::find(kRequestOptions.begin(), kRequestOptions.end(), name) !=
            kRequestOptions.end()) {
            return name + " cannot go with --plan: its steps make and pace their requests";
        }
    }
    if (std::string conflict = LineOptionsConflict(options); !conflict.empty()) {
        return conflict;
    }
    return options;
}

// The options a listening run takes beside the line's; the rest would make or pace a request,
// or keep a record it does not make.
constexpr std::array<std::string_view, 11> kMonitorOptions{
    "--monitor", "--port", "--port2", "--count", "--reply-timeout", "--json",
    "--quiet",   "--dtr",  "--rts",   "--pcap",  "--capture"};

// The lab's outputs, which every headless run takes.
bool IsLabOption(std::string_view name) {
    return name == "--metrics" || name == "--metrics-every" || name == "--influx" ||
           name == "--station";
}

// The refusal of --influx - beside another output of standard output, or "".
std::string StdoutConflict(const Options& options) {
    if (options.influx == "-" && options.json) {
        return "--influx - and --json both want standard output";
    }
    return "";
}

// What a listening run refuses of options: the options read, or the refusal.
std::variant<Options, std::string> MonitorConflict(const Options& options) {
    for (const std::string& name : options.given) {
        // The prefix test covers the whole --rs485 family, so a new member is refused without a
        // change here. These tests come before the general one so that the user reads the
        // particular reason.
        if (name == "--break" || name.rfind("--rs485", 0) == 0) {
            return name + " would put something on the bus: not with --monitor";
        }
        // Here the value matters and not just the name: --flow with another setting is let
        // through, which is why the general test below exempts --flow.
        if (name == "--flow" && options.control.flow == line::Flow::xonXoff) {
            return "--flow xonxoff would put XON and XOFF on the bus: not with --monitor";
        }
        // Whatever is not named here is refused, so an option new to the program stays out of a
        // listening run until it is added to one of these lists. This also catches --plan beside
        // --monitor, since ReadOptions looks at the monitor mode before the plan mode.
        if (std::find(kMonitorOptions.begin(), kMonitorOptions.end(), name) ==
                kMonitorOptions.end() &&
            !IsFrameOption(name) && !IsLabOption(name) && name != "--flow" &&
            devices::ComOptionNumber(name) == 0) {
            return name + " cannot go with --monitor: it listens and sends nothing";
        }
    }
    if (std::string conflict = StdoutConflict(options); !conflict.empty()) {
        return conflict;
    }
    if (std::string conflict = LineOptionsConflict(options); !conflict.empty()) {
        return conflict;
    }
    return options;
}

// The options a slave's run takes besides its map: the line's, --fault, --quiet, --count and
// its records and the lab's.
bool ServeTakes(std::string_view name) {
    // Names what is allowed, so a new option is refused with --serve until it is entered here. The
    // calls bring in whole families, which follow their own definitions: frame, line, lab and
    // --comN options.
    return name == "--serve" || name == "--fault" || name == "--quiet" || name == "--count" ||
           name == "--save" || name == "--json" || name == "--capture" || name == "--port" ||
           IsFrameOption(name) || IsLineOptionWithValue(name) || IsLineFlag(name) ||
           IsLabOption(name) || devices::ComOptionNumber(name) > 0;
}

// What a slave's run refuses of options: the options read, or the refusal.
std::variant<Options, std::string> ServeConflict(const Options& options) {
    for (const std::string& name : options.given) {
        // ServeTakes would refuse these two as well; they are singled out first for a message that
        // gives the reason.
        if (name == "--plan" || name == "--plan-from") {
            return name + " cannot go with --serve: the one plays the master, the other the slave";
        }
        if (!ServeTakes(name)) {
            return name + " cannot go with --serve";
        }
    }
    if (std::string conflict = StdoutConflict(options); !conflict.empty()) {
        return conflict;
    }
    if (std::string conflict = LineOptionsConflict(options); !conflict.empty()) {
        return conflict;
    }
    return options;
}

// Collects the options as ReadOptions meets them. Take and its helpers either store a checked
// value and return "", or return the problem as text; after a problem the half-filled options are
// dropped, because ReadOptions returns the text in their place. A field that no option touches
// keeps its default.
struct Reader {
    Options options;
    // Kept apart from the request's text so that --send with an empty value still counts as given
    // and is not reported as missing.
    bool sendSeen = false;

    // The problem with one option and its value, or "".
    std::string Take(const std::string& name, const std::string& value) {
        if (name == "--send") {
            sendSeen = true;
            options.request = value;
        } else if (name == "--port") {
            return Port(value);
        } else if (name == "--baud") {
            return Number(name, value, line::kRateRange.low, line::kRateRange.high,
                          [this](std::int64_t n) { options.baud = static_cast<std::int32_t>(n); });
        } else if (name == "--parity") {
            const auto parity = line::ParityNamed(value);
            if (!parity) {
                return "--parity takes " + OneOf(ParityWords()) + ", not '" + value + "'";
            }
            options.parity = *parity;
        } else if (name == "--data-bits") {
            return Number(
                name, value, line::kDataBitsRange.low, line::kDataBitsRange.high,
                [this](std::int64_t n) { options.dataBits = static_cast<std::uint16_t>(n); });
        } else if (name == "--stop-bits") {
            // The value is compared as text with the entries of the table, so it must be written
            // as std::to_string writes it: "1" can match where "01" or "+1" does not. The message
            // lists the same table.
            const auto* bits =
                std::find_if(line::kStopBits.begin(), line::kStopBits.end(),
                             [&value](std::uint16_t n) { return std::to_string(n) == value; });
            if (bits == line::kStopBits.end()) {
                return "--stop-bits takes " + OneOf(StopBitsWords()) + ", not '" + value + "'";
            }
            options.stopBits = *bits;
        } else if (name == "--count") {
            // The upper limit is the largest value of the int32_t that count is stored in, so the
            // cast in the lambda loses nothing. 0 is a valid value and means sending until Ctrl-C.
            return Number(name, value, 0, INT32_MAX,
                          [this](std::int64_t n) { options.count = static_cast<std::int32_t>(n); });
        } else if (name == "--delay") {
            // The lower limit follows from how the delay is used: the pause is the value less 50
            // ms, so 50 gives no pause and 300 gives 250 ms. A smaller value would make the pause
            // negative.
            return Number(name, value, 50, 30000,
                          [this](std::int64_t n) { options.delay = static_cast<int>(n); });
        } else if (name == "--reply-timeout") {
            return Number(name, value, 0, kLongestReplyTimeout,
                          [this](std::int64_t n) { options.replyTimeout = static_cast<int>(n); });
        } else if (name == "--view") {
            const std::string lower = Lower(value);
            if (lower != "hex" && lower != "ascii") {
                return "--view takes hex or ascii, not '" + value + "'";
            }
            options.viewAscii = lower == "ascii";
        } else if (name == "--plan" || name == "--plan-from" || name == "--serve") {
            // The three options share the check for an empty name because an empty string in these
            // fields means "not given" to ReadOptions, which picks the mode by them. The
            // conditional below yields a reference to the chosen field, so the assignment lands in
            // that one.
            if (value.empty()) {
                return name + " needs the name of a file";
            }
            (name == "--plan"    ? options.plan
             : name == "--serve" ? options.serve
                                 : options.planFrom) = value;
        } else if (name == "--fault") {
            options.fault = value;  // read by the slave's run, which says what is wrong with it
        } else if (name == "--capture" || name == "--pcap" || name == "--save") {
            // An empty name is refused for the same reason as above: ReadOptions tests pcap and
            // save with empty() and would treat the option as absent.
            if (value.empty()) {
                return name + " needs the name of a file";
            }
            (name == "--capture" ? options.capture
             : name == "--pcap"  ? options.pcap
                                 : options.save) = value;
        } else if (name == "--port2") {
            if (value.empty()) {
                return "--port2 needs COMn or the path of a device";
            }
            options.port2 = value;
        } else if (IsLineOptionWithValue(name)) {
            return TakeLineOption(name, value, options);
        } else if (name == "--echo" || name == "--expect" || name == "--junit" ||
                   name == "--expect-exception" || name == "--expect-verdict") {
            return Verdicts(name, value);
        } else if (IsLabOption(name)) {
            return Lab(name, value);
        } else {
            // What is left should be one of --com1 to --com4. A name that TakesValue accepts but
            // no branch here handles also ends up in this call and comes back as an unknown
            // option.
            return ComPath(name, value);
        }
        return "";
    }

    // The options of how replies are judged and reported.
    std::string Verdicts(const std::string& name, const std::string& value) {
        if (name == "--echo") {
            static constexpr std::array<std::pair<const char*, modbus::EchoRule>, 3> kRules{{
                {"auto", modbus::EchoRule::automatic},
                {"yes", modbus::EchoRule::yes},
                {"no", modbus::EchoRule::no},
            }};
            const std::string lower = Lower(value);
            const auto* found = std::find_if(kRules.begin(), kRules.end(),
                                             [&](const auto& rule) { return lower == rule.first; });
            if (found == kRules.end()) {
                return "--echo takes auto, yes or no, not '" + value + "'";
            }
            options.echo = found->second;
        } else if (name == "--expect") {
            // An empty result means that the pattern could not be read. It is stored before it is
            // tested, which does no harm because the refusal discards the options.
            options.expect = modbus::ReplyPattern::Parse(value);
            if (!options.expect) {
                return "--expect takes hex pairs, ?? for any byte, not '" + value + "'";
            }
        } else if (name == "--expect-exception") {
            return Number(name, value, 1, 255, [this](std::int64_t n) {
                options.expectException = static_cast<std::uint8_t>(n);
            });
        } else if (name == "--expect-verdict") {
            if (value.empty()) {
                return "--expect-verdict needs a verdict's text";
            }
            options.expectVerdict = value;
        } else {
            // Reached for --junit alone, since Take sends five names here and the other four are
            // handled above. A name added to that condition in Take needs its own branch before
            // this one.
            if (value.empty()) {
                return "--junit needs the name of a file";
            }
            options.junit = value;
        }
        return "";
    }

    // The outputs for a lab's collectors.
    std::string Lab(const std::string& name, const std::string& value) {
        if (name == "--metrics") {
            // node_exporter's textfile collector reads only these.
            if (value.size() <= 5 || !value.ends_with(".prom")) {
                // The ending itself is five characters long, so a size of 5 or less leaves no name
                // before it: ".prom" is refused and "a.prom" passes. The comparison is
                // case-sensitive, so "a.PROM" is refused too.
                return "--metrics needs a file whose name ends in .prom, not '" + value + "'";
            }
            options.metrics = value;
        } else if (name == "--metrics-every") {
            return Number(name, value, 1, 3600,
                          [this](std::int64_t n) { options.metricsEvery = static_cast<int>(n); });
        } else if (name == "--influx") {
            // A lone - passes as a value because ReadOptions takes the argument after an option as
            // it stands, even when it begins with a dash.
            if (value.empty()) {
                return "--influx needs the name of a file, or - for standard output";
            }
            options.influx = value;
        } else {
            if (value.empty()) {
                return "--station needs a name";
            }
            options.station = value;
        }
        return "";
    }

    // Checks first and calls store just for a number within the limits, so the narrowing casts in
    // the callers' lambdas are sound as long as low and high fit the field. On a problem the field
    // keeps what it had.
    template <typename Store>
    static std::string Number(const std::string& name, const std::string& value, std::int64_t low,
                              std::int64_t high, Store store) {
        auto checked = InRange(name, value, low, high);
        if (auto* problem = std::get_if<std::string>(&checked)) {
            return *problem;
        }
        store(std::get<std::int64_t>(checked));
        return "";
    }

    // A value of exactly four characters beginning with com, in either case, is taken as a COM
    // port, and the rest as a path. COM3 gives 3; COM0 gives 0 and COMx gives 72, both refused
    // with the message. COM10 has five characters and so is kept as a path.
    std::string Port(const std::string& value) {
        const std::string lower = Lower(value);
        if (lower.size() == 4 && lower.rfind("com", 0) == 0) {
            const int number = lower[3] - '0';
            if (number < 1 || number > devices::kComCount) {
                return "--port takes COM1 to COM4 or the path of a device, not '" + value + "'";
            }
            options.comNumber = number;
            // One of the two describes the port: a number above 0 with an empty path, or 0 with a
            // path. RunMonitor relies on this when it tests comNumber to choose the name of a
            // line.
            options.path.clear();
            return "";
        }
        if (value.empty()) {
            return "--port needs COM1 to COM4 or the path of a device";
        }
        options.comNumber = 0;
        options.path = value;
        return "";
    }

    // ComOptionNumber gives a number above 0 for a --comN option. The path goes into comPaths, a
    // table apart from the port chosen, so --com2 sets the device of COM2 without selecting it.
    std::string ComPath(const std::string& name, const std::string& value) {
        if (const int number = devices::ComOptionNumber(name); number > 0) {
            return devices::TakeComPath(number, value, options.comPaths);
        }
        return "Unknown option '" + name + "'";
    }
};

// Has to agree with Reader::Take: ReadOptions asks here first, so an option that Take handles but
// that is absent from this list is reported as unknown and does not reach Take.
bool TakesValue(std::string_view name) {
    // The size must follow the number of names. With more names than the size the code does not
    // compile; with fewer, the spare entries are empty strings, and an empty argument would then
    // pass for an option that takes a value.
    static constexpr std::array<std::string_view, 27> kWithValue{"--fault",
                                                                 "--pcap",
                                                                 "--save",
                                                                 "--port2",
                                                                 "--plan",
                                                                 "--plan-from",
                                                                 "--send",
                                                                 "--serve",
                                                                 "--port",
                                                                 "--baud",
                                                                 "--parity",
                                                                 "--data-bits",
                                                                 "--stop-bits",
                                                                 "--count",
                                                                 "--delay",
                                                                 "--view",
                                                                 "--capture",
                                                                 "--reply-timeout",
                                                                 "--echo",
                                                                 "--expect",
                                                                 "--junit",
                                                                 "--metrics",
                                                                 "--expect-exception",
                                                                 "--expect-verdict",
                                                                 "--metrics-every",
                                                                 "--influx",
                                                                 "--station"};
    return std::find(kWithValue.begin(), kWithValue.end(), name) != kWithValue.end() ||
           devices::ComOptionNumber(name) > 0 || IsLineOptionWithValue(name);
}

// Sets the flag that the name stands for and returns true, or returns false without touching the
// options, which tells ReadOptions to go on and look for a value. A flag added here also belongs
// in the list in ReadOptions behind "takes no value", or writing it with = reports it as unknown.
bool Flag(Options& options, std::string_view name) {
    if (name == "--ascii") {
        options.ascii = true;
    } else if (name == "--crc") {
        options.crc = true;
    } else if (name == "--json") {
        options.json = true;
    } else if (name == "--quiet") {
        options.quiet = true;
    } else if (name == "--wait-reply") {
        options.waitReply = true;
    } else if (name == "--monitor") {
        options.monitor = true;
    } else if (name == "--help" || name == "-h") {
        options.help = true;
    } else if (IsLineFlag(name)) {
        TakeLineOption(std::string(name), "", options);
    } else {
        return false;
    }
    return true;
}

// The usage lines of the line settings, with the choices and defaults of the line.
std::string LineUsage() {
    // Limits, choices and defaults are read from the line's own tables, so a change there shows in
    // the usage without touching this text.
    const line::Settings& defaults = line::kDefaults;
    return "  --baud N               any whole rate from " + std::to_string(line::kRateRange.low) +
           " to " + std::to_string(line::kRateRange.high) + " (default " +
           std::to_string(defaults.baud) + ")" + "\n  --parity P             " +
           Listed(ParityWords(), std::string(line::SpellingOf(defaults.parity).name)) +
           "\n  --data-bits N          " + std::to_string(line::kDataBitsRange.low) + " to " +
           std::to_string(line::kDataBitsRange.high) + " (default " +
           std::to_string(defaults.dataBits) + ")\n  --stop-bits N          " +
           OneOf(StopBitsWords()) + " (default " + std::to_string(defaults.stopBits) + ")\n" +
           LineOptionsUsage();
}

}  // namespace

// Reads every argument before it judges how they go together, so the order of the options on the
// command line does not affect which combinations are accepted. The result holds either the
// options or the text of the first problem; a caller has to check which one it got.
std::variant<Options, std::string> ReadOptions(const std::vector<std::string>& arguments) {
    Reader reader;
    // Asked for anywhere, even as the value of --send (morvik --send --help), help wins.
    if (std::find_if(arguments.begin(), arguments.end(), [](const std::string& argument) {
            return argument == "--help" || argument == "-h";
        }) != arguments.end()) {
        // Nothing has been read yet, so the options returned carry defaults apart from help, and
        // mistakes elsewhere on the command line go unreported.
        reader.options.help = true;
        return reader.options;
    }
    // The last of two would silently win: a script that says --send twice means something.
    std::vector<std::string> given;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string name = argument;
        std::optional<std::string> value;
        // Only arguments that begin with -- are split, and at the first =, so --send=a=b gives the
        // name --send and the value a=b. An = with nothing after it gives an empty value, which
        // differs from no value: the next argument is then not consumed.
        if (const auto equals = argument.find('=');
            argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        if (name.rfind('-', 0) == 0) {
            // The test runs on the name after the split, so --baud=9600 followed by --baud 19200
            // counts as twice. Values taken from the next argument do not pass through here and
            // may repeat an option's name.
            if (std::find(given.begin(), given.end(), name) != given.end()) {
                return name + " is given twice";
            }
            given.push_back(name);
            reader.options.given.push_back(name);
        }
        // A flag written with = skips this call and falls to the tests below, where it is told
        // that it takes no value instead of being set.
        if (!value && Flag(reader.options, name)) {
            continue;
        }
        if (!TakesValue(name)) {
            // Words without a leading dash are sorted out first: there are no positional
            // arguments, so a stray word gets its own message and is not called an unknown option.
            if (name.rfind('-', 0) != 0) {
                return "Unexpected argument '" + argument + "'";
            }
            if (value && (name == "--ascii" || name == "--crc" || name == "--json" ||
                          name == "--quiet" || name == "--wait-reply" || name == "--monitor" ||
                          name == "--help" || IsLineFlag(name))) {
                return name + " takes no value";
            }
            return "Unknown option '" + name + "'";
        }
        if (!value) {
            if (i + 1 >= arguments.size()) {
                return "Missing value after '" + name + "'";
            }
            // The next argument becomes the value whatever it looks like, and moving i past it
            // keeps it from being read as an option: --send --crc sends "--crc" as the request and
            // does not set the flag. --help and -h are the exception, caught before the loop.
            value = arguments[++i];
        }
        if (std::string problem = reader.Take(name, *value); !problem.empty()) {
            return problem;
        }
        if (IsFrameOption(name)) {
            reader.options.lineOptions.push_back(name);  // a tcp:// port carries none of them
        }
    }
    if (reader.options.help) {
        return reader.options;
    }
    // The mode tests run in a fixed order, and the later ones build on the earlier. With --serve
    // dealt with here, --fault and --save can be refused outright below; with --monitor dealt
    // with, so can --pcap and --port2. Moving a refusal above the mode it belongs to would shut
    // the option out of that mode.
    if (!reader.options.serve.empty()) {
        return ServeConflict(reader.options);
    }
    if (!reader.options.fault.empty()) {
        return std::string("--fault is for --serve: it spoils the replies a slave sends");
    }
    if (!reader.options.save.empty()) {
        return std::string("--save is for --serve: it keeps the map a slave's run leaves");
    }
    if (reader.options.monitor) {
        return MonitorConflict(reader.options);
    }
    if (!reader.options.pcap.empty()) {
        return std::string("--pcap is for --monitor: it keeps the frames a listening run cuts");
    }
    if (!reader.options.port2.empty()) {
        return std::string("--port2 is for --monitor: the other line it listens to");
    }
    if (!reader.options.plan.empty() || !reader.options.planFrom.empty()) {
        return PlanConflict(reader.options);
    }
    // From here on the run is a plain --send one. The monitor, slave and plan modes have returned
    // above, so none of them is asked for a request.
    if (!reader.sendSeen) {
        return "--send REQUEST is missing";
    }
    if (reader.options.expectException && reader.options.expectVerdict) {
        return "--expect-exception cannot go with --expect-verdict: each is the pass condition";
    }
    if (reader.options.ascii && reader.options.crc) {
        return "--crc is for hex requests: Append CRC is off for text";
    }
    // Comes after the checks particular to a request, so when several things clash the message is
    // about the request first, then standard output, then the line.
    if (std::string conflict = StdoutConflict(reader.options); !conflict.empty()) {
        return conflict;
    }
    if (std::string conflict = LineOptionsConflict(reader.options); !conflict.empty()) {
        return conflict;
    }
    return reader.options;
}

std::string Usage() {
    // The text is two raw literals with the computed line settings between them. Line breaks and
    // spaces inside the literals are printed as they stand, so the columns have to be aligned by
    // hand with those that LineUsage writes.
    return std::string(R"(Usage: morvik --send REQUEST [options]
       morvik --plan FILE [line and output options]
       morvik --plan-from CAPTURE > FILE
       morvik --monitor [--port PORT] [--port2 PORT] [line options] [--count N]
                        [--reply-timeout MS] [--json] [--quiet] [--capture FILE] [--pcap FILE]
                        [lab options]
       morvik --serve MAP [line options] [--fault KIND] [--count N] [--quiet] [--json]
                      [--capture FILE] [--save FILE] [lab options]
Sends REQUEST without a window, shows what goes out and what comes back, and ends with a
summary and an exit status a script can test.

  --send REQUEST         the request: hex pairs (01 03 00 00 00 0A), or text with --ascii
  --port COMn|PATH       COM1 to COM4 (by --comN, $MORVIK_COMn, the kept number, /dev/ttyS(n-1)),
                         or the path of a device; default COM1
)") + LineUsage() +
           R"(  --ascii                the request is text (upper case, Windows-1252), sent with CR LF
  --crc                  appends the request's CRC-16/MODBUS first (hex requests only)
  --count N              requests to send (default 1); 0: until Ctrl-C
  --delay MS             50 to 30000 (default 300): after each request the run pauses for
                         MS less 50, so 50 sends request after request
  --reply-timeout MS     how long a reply may take after the request is on the wire
                         (default 1000)
  --wait-reply           each pause starts when the previous reply is complete or timed
                         out, as a Modbus master waits, instead of when the request went out
  --echo auto|yes|no     whether the line echoes each request ahead of its reply: yes takes
                         one copy off the front, no none, auto (default) a leading copy
                         when more follows it
  --expect HEX           the bytes the reply must begin with, ?? for any byte
  --expect-exception N   the reply must be exception N (1 to 255), and passes only so
  --expect-verdict TEXT  the verdict the reply must get ("no reply" for a request another
                         unit must ignore), and passes only so; any other fails, CRC ok too
  --junit FILE           writes a JUnit XML report of the run into FILE at its end
  --view hex|ascii       how the traffic is shown (default hex)
  --json                 JSON Lines on standard output instead of the traffic
  --capture FILE         keeps a record of the run in FILE (.jsonl: JSON Lines, else text)
  --quiet                only the summary on standard output
  --metrics FILE.prom    the run's figures for node_exporter's textfile collector, replaced
                         whole at the end and every --metrics-every seconds while it runs
  --metrics-every S      1 to 3600 (default 10)
  --influx FILE|-        one InfluxDB line per request as its reply window closes, into FILE
                         or on standard output instead of the traffic (the summary then goes
                         to standard error)
  --station NAME         the station in those series (default the host's name)
  --com1 .. --com4 PATH  the device COMn opens, before $MORVIK_COMn and the kept number
  --plan FILE            runs the test plan in FILE (TOML) instead of --send: its steps make
                         their own requests, so --send, --count, --delay, --crc, --ascii,
                         --expect, --expect-exception, --expect-verdict, --wait-reply and
                         --view are refused; the line and output options here override the
                         file's; exit 0 every step passed, 1 one did not
  --plan-from CAPTURE    writes a plan to standard output that sends each request of the
                         capture (.jsonl) again and expects the reply it got there
  --monitor              listens to the line and never writes to it: a line per frame, cut
                         by its gaps and its structure, each reply paired with its request
                         and judged, a request unanswered within --reply-timeout "no reply";
                         --count N ends after N exchanges, else Ctrl-C; a summary per unit at
                         the end; exit 0 every exchange passed, 1 one did not; --flow xonxoff,
                         --break and --rs485 are refused, as is every option that sends;
                         --metrics and --influx count its frames and exchanges
  --port2 COMn|PATH      with --monitor: the other direction of a 4-wire line, or an RS-232
                         tap, listened to beside --port, each frame marked by its port
  --pcap FILE            with --monitor: each frame into FILE as a packet capture (link type
                         147, Modbus RTU by the user link type table; see the README);
                         pcapng with an interface a port with --port2
  --serve MAP            answers as the Modbus RTU slave units of MAP (TOML) until Ctrl-C,
                         SIGTERM or SIGHUP (exit 0, with a summary) or --count N requests
                         served; takes only the line options, --fault, --count, --quiet,
                         --json, --capture, --save and the lab's (--metrics, --influx: the
                         requests it heard and how it met them, the turnaround of each reply)
  --save FILE            with --serve: the map as the run ends, its writes in it, into FILE
                         in the map's own format, to serve again
  --fault KIND           with --serve, done to every reply: delay=MS, silent, crc-bad,
                         wrong-unit, exception=N, short=K (its first K bytes), extra=K (K
                         bytes after it) or split=MS (a gap of MS inside it)

An option is given once. Exit status: 0 every request answered (a Modbus request with
"CRC ok", or the verdict expected), 1 one was not or the run ended early, 2 a bad option or a
request that cannot be sent, 3 the port did not open, 129/130/143 SIGHUP/Ctrl-C/SIGTERM, 141 a
closed standard output.
)";
}

// Tells an option that was written from one that merely holds its default, which the field's value
// cannot show. Names are kept without their value, so --count=5 is found as "--count".
// WithFileLine depends on this to let the command line win over a file.
bool WasGiven(const Options& options, std::string_view name) {
    return std::find(options.given.begin(), options.given.end(), name) != options.given.end();
}

// Copies the four settings by which a reply is judged. An --expect or --expect-exception that was
// not given stays an empty optional in the rules.
modbus::ReplyRules RulesOf(const Options& options) {
    modbus::ReplyRules rules;
    rules.echo = options.echo;
    rules.expect = options.expect;
    rules.expectException = options.expectException;
    rules.expectVerdict = options.expectVerdict;
    return rules;
}

}  // namespace console
