// The command line of a run without a window: what it takes, what it refuses and why.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/Options.h"

namespace {

using Arguments = std::vector<std::string>;

// Unwraps the variant that ReadOptions returns. A refusal is recorded as a failure with its text,
// and default-constructed options go back, so the caller's own expectations still run and may fail
// as well. ADD_FAILURE is used because gtest's ASSERT macros need a function returning void. A
// test that expects a refusal has to call ReadOptions itself.
console::Options Read(const Arguments& arguments) {
    auto read = console::ReadOptions(arguments);
    // get_if gives null when the variant does not hold a string, so only a refusal enters this
    // branch.
    if (const auto* problem = std::get_if<std::string>(&read)) {
        ADD_FAILURE() << "refused: " << *problem;
        return {};
    }
    return std::get<console::Options>(read);
}

// With only the request given, what is read back here is the default of each field. A default
// changed in the parser has to be changed here too.
TEST(ConsoleOptions, DefaultsAreTheWindowsOwn) {
    const console::Options options = Read({"--send", "01 02"});
    EXPECT_EQ(options.request, "01 02");
    EXPECT_EQ(options.comNumber, 1);
    EXPECT_EQ(options.baud, 9600);
    EXPECT_EQ(options.parity, port::pNone);
    EXPECT_EQ(options.dataBits, 8);
    EXPECT_EQ(options.stopBits, 2);
    EXPECT_EQ(options.count, 1);
    EXPECT_EQ(options.delay, 300);
    EXPECT_EQ(options.replyTimeout, 1000);
    // The flags share one expectation: a single true one fails it, without the message telling
    // which.
    EXPECT_FALSE(options.ascii || options.crc || options.viewAscii || options.json ||
                 options.quiet || options.waitReply);
    EXPECT_EQ(options.echo, modbus::EchoRule::automatic);
    // Nothing is expected of the reply until --expect is given. The other two pass conditions are
    // checked for the same in the next test.
    EXPECT_FALSE(options.expect);
    EXPECT_EQ(options.junit, "");
}

// One long command line mixes "--name=value" with "--name value". The values differ from the
// defaults of the test above (7 data bits against 8, 1 stop bit against 2, a count of 0 against
// 1), so an option that was read but dropped would show as its default.
TEST(ConsoleOptions, EveryOptionIsTakenInBothSpellings) {
    const console::Options options = Read({"--send=AT",
                                           "--ascii",
                                           "--port",
                                           "com3",
                                           "--baud=115200",
                                           "--parity",
                                           "Mark",
                                           "--data-bits",
                                           "7",
                                           "--stop-bits=1",
                                           "--count",
                                           "0",
                                           "--delay=30000",
                                           "--reply-timeout",
                                           "250",
                                           "--view",
                                           "ascii",
                                           "--json",
                                           "--capture",
                                           "run.jsonl",
                                           "--quiet",
                                           "--echo=YES",
                                           "--expect",
                                           "4F 4B ??",
                                           "--junit=report.xml",
                                           "--wait-reply",
                                           "--com3=/dev/ttyUSB1"});
    EXPECT_EQ(options.request, "AT");
    EXPECT_TRUE(options.ascii);
    // "com3" is typed in lower case and still gives number 3. "Mark" and "YES" on the same command
    // line show that upper and lower case are alike for those words too.
    EXPECT_EQ(options.comNumber, 3);
    EXPECT_EQ(options.baud, 115200);
    EXPECT_EQ(options.parity, port::pMark);
    EXPECT_EQ(options.dataBits, 7);
    EXPECT_EQ(options.stopBits, 1);
    // Zero is a valid count, the lowest one taken. -1 is refused in the table of refusals.
    EXPECT_EQ(options.count, 0);
    // 30000 is the upper end of the delay's range and still belongs to it; 30001 is refused below.
    EXPECT_EQ(options.delay, 30000);
    EXPECT_EQ(options.replyTimeout, 250);
    EXPECT_TRUE(options.viewAscii && options.json && options.quiet);
    EXPECT_EQ(options.capture, "run.jsonl");
    // The paths are indexed from 0 and the options from 1, so --com3 fills element 2.
    EXPECT_EQ(options.comPaths[2], "/dev/ttyUSB1");
    EXPECT_EQ(options.echo, modbus::EchoRule::yes);
    // An ASSERT, because the next line dereferences the pattern.
    ASSERT_TRUE(options.expect);
    EXPECT_EQ(options.expect->Size(), 3u);
    EXPECT_EQ(options.junit, "report.xml");
    EXPECT_TRUE(options.waitReply);

    // The long command line gave neither of these. They refuse each other, so each is read from a
    // command line of its own.
    EXPECT_FALSE(options.expectException || options.expectVerdict);
    EXPECT_EQ(Read({"--send", "01", "--expect-exception", "2"}).expectException, 2);
    EXPECT_EQ(Read({"--send", "01", "--expect-verdict=no reply"}).expectVerdict, "no reply");

    // A --port value that is not a COM name is kept as a path, and the number then becomes 0
    // instead of its default of 1.
    const console::Options path = Read({"--send", "01", "--port", "/dev/ttyACM0"});
    EXPECT_EQ(path.comNumber, 0);
    EXPECT_EQ(path.path, "/dev/ttyACM0");
}

// Help has to win over the rules for --send. In the first two lists "--help" and "-h" stand where
// the request would be and must not be taken as its value; in the third, --send has no value at
// all and must not be refused for it. A refusal would already fail inside Read.
TEST(ConsoleOptions, HelpIsAskedForWithOrWithoutARequest) {
    for (const Arguments& arguments :
         {Arguments{"--send", "--help"}, Arguments{"--send", "-h"}, Arguments{"--help", "--send"},
          Arguments{"--send=01", "--help"}}) {
        // Both arguments are printed to tell the failing list; each list has exactly two, so the
        // indexes hold.
        EXPECT_TRUE(Read(arguments).help) << arguments[0] << " " << arguments[1];
    }
}

// Each row is a command line and the complete message it must give, compared for equality, so a
// change of wording in the parser needs the same change here.
TEST(ConsoleOptions, RefusalsSayWhatIsWrong) {
    struct Case {
        Arguments arguments;
        std::string problem;
    };
    // Apart from the first two rows, each one carries a valid request, so the missing request
    // cannot be what is complained of first. Number ranges are tried just outside their ends: 49
    // and 12000001 for a baud rate of 50 to 12000000. Fractions such as 9600.5 are refused, not
    // cut to a whole number.
    const std::vector<Case> cases{
        {{"--port", "COM1"}, "--send REQUEST is missing"},
        {{"--send"}, "Missing value after '--send'"},
        // Named as typed, whatever the dashes.
        {{"--send", "01", "--frobnicate"}, "Unknown option '--frobnicate'"},
        {{"--send", "01", "--list-ports"}, "Unknown option '--list-ports'"},
        {{"--send", "01", "-list-ports"}, "Unknown option '-list-ports'"},
        {{"--send", "01", "-x"}, "Unknown option '-x'"},
        {{"--send", "01", "--no-such=1"}, "Unknown option '--no-such'"},
        {{"--send", "01", "stray"}, "Unexpected argument 'stray'"},
        {{"--send", "01", "--json=yes"}, "--json takes no value"},
        {{"--send", "01", "--port", "COM5"},
         "--port takes COM1 to COM4 or the path of a device, not 'COM5'"},
        {{"--send", "01", "--baud", "49"},
         "--baud takes a whole number from 50 to 12000000, not '49'"},
        {{"--send", "01", "--baud", "12000001"},
         "--baud takes a whole number from 50 to 12000000, not '12000001'"},
        {{"--send", "01", "--baud", "9600.5"},
         "--baud takes a whole number from 50 to 12000000, not '9600.5'"},
        {{"--send", "01", "--parity", "n"},
         "--parity takes none, odd, even, mark or space, not 'n'"},
        {{"--send", "01", "--data-bits", "9"},
         "--data-bits takes a whole number from 5 to 8, not '9'"},
        {{"--send", "01", "--stop-bits", "1.5"}, "--stop-bits takes 1 or 2, not '1.5'"},
        {{"--send", "01", "--count", "-1"},
         "--count takes a whole number from 0 to 2147483647, not '-1'"},
        {{"--send", "01", "--delay", "40"},
         "--delay takes a whole number from 50 to 30000, not '40'"},
        {{"--send", "01", "--delay", "30001"},
         "--delay takes a whole number from 50 to 30000, not '30001'"},
        {{"--send", "01", "--delay", "300.5"},
         "--delay takes a whole number from 50 to 30000, not '300.5'"},
        {{"--send", "01", "--reply-timeout", ""},
         "--reply-timeout takes a whole number from 0 to 3600000, not ''"},
        {{"--send", "01", "--view", "text"}, "--view takes hex or ascii, not 'text'"},
        {{"--send", "01", "--capture="}, "--capture needs the name of a file"},
        {{"--send", "01", "--echo", "maybe"}, "--echo takes auto, yes or no, not 'maybe'"},
        {{"--send", "01", "--expect", "01 0"},
         "--expect takes hex pairs, ?? for any byte, not '01 0'"},
        {{"--send", "01", "--expect="}, "--expect takes hex pairs, ?? for any byte, not ''"},
        {{"--send", "01", "--junit="}, "--junit needs the name of a file"},
        // The last of two never silently wins.
        {{"--send", "01", "--send", "02"}, "--send is given twice"},
        {{"--send", "01", "--count=2", "--count", "3"}, "--count is given twice"},
        {{"--send", "01", "--crc", "--crc"}, "--crc is given twice"},
        {{"--send", "01", "--dtr", "on", "--dtr=off"}, "--dtr is given twice"},
        {{"--send", "01", "--expect-exception", "0"},
         "--expect-exception takes a whole number from 1 to 255, not '0'"},
        {{"--send", "01", "--expect-exception", "256"},
         "--expect-exception takes a whole number from 1 to 255, not '256'"},
        {{"--send", "01", "--expect-verdict="}, "--expect-verdict needs a verdict's text"},
        {{"--send", "01", "--expect-exception", "2", "--expect-verdict", "no reply"},
         "--expect-exception cannot go with --expect-verdict: each is the pass condition"},
        {{"--send", "01", "--wait-reply=1"}, "--wait-reply takes no value"},
        {{"--send", "01", "--com2", ""}, "--com2 needs the path of a device"},
        {{"--send", "AT", "--ascii", "--crc"},
         "--crc is for hex requests: Append CRC is off for text"},
        // The line's own options, and the combinations they refuse.
        {{"--send", "01", "--dtr", "low"}, "--dtr takes on or off, not 'low'"},
        {{"--send", "01", "--rts", ""}, "--rts takes on or off, not ''"},
        {{"--send", "01", "--flow", "hardware"},
         "--flow takes none, rtscts or xonxoff, not 'hardware'"},
        {{"--send", "01", "--break", "9"}, "--break takes a whole number from 10 to 5000, not '9'"},
        {{"--send", "01", "--break", "5001"},
         "--break takes a whole number from 10 to 5000, not '5001'"},
        {{"--send", "01", "--rs485", "--rs485-delay-before", "101"},
         "--rs485-delay-before takes a whole number from 0 to 100, not '101'"},
        {{"--send", "01", "--rs485", "--rs485-delay-after", "-1"},
         "--rs485-delay-after takes a whole number from 0 to 100, not '-1'"},
        {{"--send", "01", "--rs485", "--rs485-rx-during-tx", "yes"},
         "--rs485-rx-during-tx takes on or off, not 'yes'"},
        {{"--send", "01", "--rs485=on"}, "--rs485 takes no value"},
        {{"--send", "01", "--rts", "off", "--flow", "rtscts"},
         "--rts cannot go with --flow rtscts, which drives RTS itself"},
        {{"--send", "01", "--rs485", "--rts", "on"},
         "--rts cannot go with --rs485, whose mode drives RTS itself"},
        {{"--send", "01", "--rs485-rts-on-send", "off"},
         "--rs485-rts-on-send is a setting of --rs485, which was not given"},
    };
    for (const Case& c : cases) {
        // Called directly, since Read would count the refusal wanted here as a failure.
        auto read = console::ReadOptions(c.arguments);
        const auto* problem = std::get_if<std::string>(&read);
        // A row that is accepted ends the whole test here, as there is no message to compare; the
        // rows after it are not tried. A wrong message on the next line lets the loop go on.
        ASSERT_NE(problem, nullptr) << c.arguments.back();
        EXPECT_EQ(*problem, c.problem);
    }
}

// The line's own options: every value each one takes reaches the options the port is given.
TEST(ConsoleLineOptions, EachAcceptedValueIsTaken) {
    const console::Options plain = Read({"--send", "01"});
    // Without any line option the control settings equal a default-constructed Control, and the
    // break is 0, a value that --break itself does not take (it starts at 10).
    EXPECT_EQ(plain.control, line::Control{});
    EXPECT_EQ(plain.breakMs, 0);

    // "XonXoff" shows that case does not matter for --flow, 250000 that --baud takes a number
    // within a range, and 10 is the shortest break allowed.
    const console::Options lines = Read({"--send", "01", "--baud", "250000", "--dtr", "off",
                                         "--rts=on", "--flow", "XonXoff", "--break", "10"});
    EXPECT_EQ(lines.baud, 250000);
    EXPECT_EQ(lines.control.dtr, false);
    EXPECT_EQ(lines.control.rts, true);
    EXPECT_EQ(lines.control.flow, line::Flow::xonXoff);
    EXPECT_EQ(lines.breakMs, 10);
    // Only the flow is compared, but the command line also carries the longest break, 5000, and
    // the lowest baud rate, 50. If either were refused, Read would fail the test.
    EXPECT_EQ(
        Read({"--send", "01", "--flow", "rtscts", "--break=5000", "--baud", "50"}).control.flow,
        line::Flow::rtsCts);
    // 12000000 is the highest baud rate taken; one more is refused in the table above.
    EXPECT_EQ(Read({"--send", "01", "--flow", "none", "--baud", "12000000"}).baud, 12'000'000);

    const console::Options rs485 = Read({"--send", "01", "--rs485"});
    // Bare --rs485 switches the mode on with RTS set while sending, cleared after it, no delays
    // and no receiving during sending. The extra parentheses keep the commas inside the braces
    // from splitting the macro's arguments.
    EXPECT_EQ(rs485.control.rs485, (line::Rs485Mode{true, true, false, 0, 0, false}));
    const console::Options tuned =
        Read({"--send", "01", "--rs485", "--rs485-rts-on-send", "off", "--rs485-rts-after-send",
              "on", "--rs485-delay-before", "100", "--rs485-delay-after=0", "--rs485-rx-during-tx",
              "on", "--dtr", "on"});
    // In order: mode on, RTS on send off, RTS after send on, 100 before, 0 after, receiving while
    // sending on. The three switches are the reverse of the bare mode's, so one that is ignored
    // would show; 100 is the upper end of the delay.
    EXPECT_EQ(tuned.control.rs485, (line::Rs485Mode{true, false, true, 100, 0, true}));
    // --dtr goes together with --rs485, whereas --rts beside it is refused.
    EXPECT_EQ(tuned.control.dtr, true);
}
}  // namespace
