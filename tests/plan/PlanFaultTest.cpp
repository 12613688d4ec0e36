// Each kind of fault in a plan refused with its line, its column and its reason, before
// anything could be sent.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plan/ReadPlan.h"

namespace {

// Feeds small plan texts, each with something wrong in it, to ReadPlan and checks the fault that
// comes back. A row of the table holds the text, the place where the fault must be reported and
// the words it must use; one loop runs all the rows through the same checks. Nothing is shared
// between rows but the STEP text, which fills in a valid step where the fault lies elsewhere.
struct FaultCase {
    // The whole text of the plan, not a path. It is a std::string because one row is put together
    // at run time: 510 zeros make 255 bytes, and the 2 of the CRC bring them to the 257 that its
    // reason names.
    std::string plan;
    std::uint32_t line;
    // Counted from 1. An unknown key is reported where the key begins, a bad value where the value
    // begins: in "repeat = 0" the 0 is at column 10. Something missing is reported at what should
    // have held it, such as the step's header or the opening brace of the field.
    std::uint32_t column;
    // The exact words expected, or "" where the words are the TOML parser's own and only their
    // presence is checked.
    const char* reason;
};

// A step that reads well, for the faults elsewhere.
#define STEP "[[step]]\nname = \"s\"\nsend = \"01\"\n"

TEST(PlanFault, EachFaultWithItsPlaceAndReason) {
    // A reading yields a single fault, so a row should be sound apart from the one it is about;
    // otherwise the result hangs on which is found first. That is why rows about top-level keys
    // still end in STEP: a plan with no step is a fault in itself. Limits are mostly tried one
    // past the edge, such as count 126 where 125 is the most, or 2 items from address 65535, the
    // second of which would lie at 65536. To add a row, count line and column in the text after
    // the C++ escapes are resolved, since \n ends a line and \" is one character.
    const std::vector<FaultCase> cases = {
        // The file's syntax, in toml++'s words.
        {"name = \n" STEP, 1, 8, ""},
        {"[[step]]\nname = \"a\"\nname = \"b\"\n", 3, 8, ""},
        // Unknown keys, by name, at the top, in a step, in a request and in a field.
        {"bod = 9600\n" STEP, 1, 1, "unknown key 'bod'"},
        {STEP "expect-exeption = 2\n", 4, 1, "unknown key 'expect-exeption' in step \"s\""},
        {"unit = 1\n[[step]]\nname = \"r\"\nread-holding = { address = 0, cuont = 1 }\n", 4, 31,
         "unknown key 'cuont' in read-holding"},
        {"[[step]]\nname = \"r\"\nread-holding = { address = 0, count = 1, unti = 2 }\nunit = 1\n",
         3, 42, "unknown key 'unti' in read-holding"},
        {"unit = 1\n[[step]]\nname = \"r\"\nread-holding = { address = 0, count = 2 }\n"
         "fields = [{ name = \"v\", offset = 0, scael = 2 }]\n",
         5, 37, "unknown key 'scael' in field \"v\""},
        // The steps.
        {"name = \"x\"\n", 1, 1, "no [[step]]: a plan needs one step or more"},
        {"[step]\nname = \"s\"\nsend = \"01\"\n", 1, 1,
         "step is written [[step]], a table for each step"},
        {"[[step]]\nsend = \"01\"\n", 1, 1, "a step needs a name"},
        {"[[step]]\nname = \"\"\nsend = \"01\"\n", 2, 8,
         "name takes a string that is not empty, not \"\""},
        {STEP STEP, 5, 8, "a second step named \"s\", as the one at line 1"},
        {"[[step]]\nname = \"s\"\nrepeat = 2\n", 1, 1,
         "no request in step \"s\": give send, text or a Modbus request such as read-holding"},
        {STEP "text = \"AT\"\n", 4, 8, "two requests in step \"s\": send and text"},
        {"unit = 1\n" STEP "read-input = { address = 0, count = 1 }\n", 5, 14,
         "two requests in step \"s\": send and read-input"},
        {"unit = 1\n[[step]]\nname = \"s\"\nwrite-coil = { address = 0, value = true }\n"
         "send = \"01\"\n",
         5, 8, "two requests in step \"s\": write-coil and send"},
        // The requests.
        {"[[step]]\nname = \"s\"\nsend = \"01 0G\"\n", 3, 8, "send takes hex pairs, not \"01 0G\""},
        {"[[step]]\nname = \"s\"\nsend = 1\n", 3, 8,
         "send takes a string that is not empty, not 1"},
        {"[[step]]\nname = \"s\"\nsend = \"\"\"\n" + std::string(510, '0') + "\"\"\"\ncrc = true\n",
         3, 8, "send is 257 bytes with its CRC, not 1 to 255"},
        {"[[step]]\nname = \"s\"\ntext = \"AT\"\ncrc = true\n", 4, 7,
         "crc goes with send, not text"},
        {"unit = 1\n[[step]]\nname = \"s\"\nsend = \"01\"\nunit = 2\n", 5, 8,
         "unit goes with a Modbus request, not send"},
        {"[[step]]\nname = \"s\"\nread-holding = { address = 0, count = 1 }\n", 3, 16,
         "read-holding needs a unit: give unit at the top or in step \"s\""},
        {"unit = 248\n" STEP, 1, 8, "unit takes a whole number from 0 to 247, not 248"},
        {"unit = 1\n[[step]]\nname = \"s\"\nread-holding = { address = 65536, count = 1 }\n", 4, 28,
         "address takes a whole number from 0 to 65535, not 65536"},
        {"unit = 1\n[[step]]\nname = \"s\"\nread-holding = { address = 0, count = 126 }\n", 4, 39,
         "count takes a whole number from 1 to 125, not 126"},
        {"unit = 1\n[[step]]\nname = \"s\"\nread-coils = { address = 0, count = 2001 }\n", 4, 37,
         "count takes a whole number from 1 to 2000, not 2001"},
        {"unit = 1\n[[step]]\nname = \"s\"\nread-holding = { address = 65535, count = 2 }\n", 4, 16,
         "read-holding: 2 items from address 65535 pass 65535"},
        {"unit = 1\n[[step]]\nname = \"s\"\nwrite-coil = { address = 0, value = 1 }\n", 4, 37,
         "value takes true or false, not 1"},
        {"unit = 1\n[[step]]\nname = \"s\"\nwrite-register = { address = 0, value = -1 }\n", 4, 41,
         "value takes a whole number from 0 to 65535, not -1"},
        {"unit = 1\n[[step]]\nname = \"s\"\nwrite-registers = { address = 0, values = [] }\n", 4,
         19, "write-registers: number of values 0 is outside 1-123"},
        {"unit = 1\n[[step]]\nname = \"s\"\nwrite-coils = { address = 0, values = [1, 2] }\n", 4,
         43, "each of values takes a whole number from 0 to 1, not 2"},
        {"unit = 1\n[[step]]\nname = \"s\"\nwrite-registers = { address = 0 }\n", 4, 19,
         "values missing in write-registers"},
        {"unit = 1\n[[step]]\nname = \"s\"\nread-holding = 3\n", 4, 16,
         "read-holding takes a table ({ ... }), not 3"},
        // The checks.
        {"[[step]]\nname = \"s\"\ntext = \"AT\"\nexpect-exception = 2\n", 4, 20,
         "expect-exception needs a Modbus request"},
        {"unit = 1\n[[step]]\nname = \"s\"\nread-input = { address = 0, count = 1 }\n"
         "expect-exception = 0\n",
         5, 20, "expect-exception takes a whole number from 1 to 255, not 0"},
        {"unit = 1\n[[step]]\nname = \"s\"\nread-input = { address = 0, count = 1 }\n"
         "expect-exception = 2\nexpect-verdict = \"no reply\"\n",
         6, 18,
         "expect-verdict cannot go with expect-exception: each is the step's pass condition"},
        {STEP "expect = \"01 0\"\n", 4, 10,
         "expect takes hex pairs, ?? for any byte, not \"01 0\""},
        {STEP "values = [1]\n", 4, 10,
         "values needs a read (read-coils, read-discrete-inputs, read-holding or read-input)"},
        {"unit = 1\n[[step]]\nname = \"s\"\nread-holding = { address = 0, count = 2 }\n"
         "values = [1]\n",
         5, 10, "values lists 1, the read asks for 2"},
        {"unit = 1\n[[step]]\nname = \"s\"\nread-holding = { address = 0, count = 1 }\n"
         "values = [65536]\n",
         5, 11, "each of values takes a whole number from 0 to 65535, not 65536"},
        {"unit = 1\n[[step]]\nname = \"s\"\nread-coils = { address = 0, count = 1 }\n"
         "fields = [{ name = \"v\", offset = 0 }]\n",
         5, 10, "fields needs a read of registers (read-holding or read-input)"},
        {"unit = 1\n[[step]]\nname = \"s\"\nread-holding = { address = 0, count = 2 }\n"
         "fields = [{ name = \"v\", offset = 1, type = \"u32\" }]\n",
         5, 11, "field \"v\" (u32 at 1) runs past the 2 registers read"},
        {"unit = 1\n[[step]]\nname = \"s\"\nread-holding = { address = 0, count = 2 }\n"
         "fields = [{ name = \"v\", offset = 0, type = \"float\" }]\n",
         5, 44, "type takes u16, i16, u32, i32, f32, u64, i64 or f64, not \"float\""},
        {"unit = 1\n[[step]]\nname = \"s\"\nread-holding = { address = 0, count = 2 }\n"
         "fields = [{ name = \"v\", offset = 0, type = \"u32\", order = \"abcd\" }]\n",
         5, 59, "order takes ABCD, CDAB, BADC or DCBA, not \"abcd\""},
        {"unit = 1\n[[step]]\nname = \"s\"\nread-holding = { address = 0, count = 2 }\n"
         "fields = [{ name = \"v\", offset = 0, min = 5, max = 4 }]\n",
         5, 52, "field \"v\" has max below its min"},
        {"unit = 1\n[[step]]\nname = \"s\"\nread-holding = { address = 0, count = 2 }\n"
         "fields = [{ name = \"v\", offset = 0 }, { name = \"v\", offset = 1 }]\n",
         5, 48, "a second field named \"v\""},
        {"unit = 1\n[[step]]\nname = \"s\"\nread-holding = { address = 0, count = 2 }\n"
         "fields = [{ offset = 0 }]\n",
         5, 11, "a field needs a name"},
        {"unit = 1\n[[step]]\nname = \"s\"\nread-holding = { address = 0, count = 2 }\n"
         "fields = [{ name = \"v\", offset = 0, min = \"low\" }]\n",
         5, 43, "min takes a number, not \"low\""},
        {STEP "max-reply = -1\n", 4, 13,
         "max-reply takes a whole number from 0 to 3600000, not -1"},
        {STEP "repeat = 0\n", 4, 10, "repeat takes a whole number from 1 to 2147483647, not 0"},
        {STEP "pause = 1.5\n", 4, 9,
         "pause takes a whole number from 0 to 3600000, not a number with a fraction"},
        {STEP "echo = \"maybe\"\n", 4, 8, "echo takes auto, yes or no, not \"maybe\""},
        // The line and the defaults.
        {"port = \"COM5\"\n" STEP, 1, 8,
         "port takes COM1 to COM4 or the path of a device, not \"COM5\""},
        {"baud = 20\n" STEP, 1, 8, "baud takes a whole number from 50 to 12000000, not 20"},
        {"parity = \"evn\"\n" STEP, 1, 10,
         "parity takes none, odd, even, mark or space, not \"evn\""},
        {"data-bits = 9\n" STEP, 1, 13, "data-bits takes a whole number from 5 to 8, not 9"},
        {"stop-bits = 1.5\n" STEP, 1, 13, "stop-bits takes 1 or 2, not a number with a fraction"},
        {"flow = \"rts\"\n" STEP, 1, 8, "flow takes none, rtscts or xonxoff, not \"rts\""},
        {"dtr = \"high\"\n" STEP, 1, 7,
         "dtr takes true or false (or \"on\" or \"off\"), not \"high\""},
        {"break = 5\n" STEP, 1, 9, "break takes a whole number from 10 to 5000, not 5"},
        {"rs485-delay-after = 5\n" STEP, 1, 21,
         "rs485-delay-after is a setting of rs485, which is not on"},
        {"rs485 = true\nrs485-delay-before = 101\n" STEP, 2, 22,
         "rs485-delay-before takes a whole number from 0 to 100, not 101"},
        {"rts = true\nflow = \"rtscts\"\n" STEP, 1, 7,
         "rts cannot go with flow rtscts, which drives RTS itself"},
        {"rts = false\nrs485 = true\n" STEP, 1, 7,
         "rts cannot go with rs485, whose mode drives RTS itself"},
        {"delay = 30001\n" STEP, 1, 9, "delay takes a whole number from 0 to 30000, not 30001"},
        {"reply-timeout = \"1s\"\n" STEP, 1, 17,
         "reply-timeout takes a whole number from 0 to 3600000, not \"1s\""},
        {"stop-on-failure = \"yes\"\n" STEP, 1, 19,
         "stop-on-failure takes true or false, not \"yes\""},
        // Characters beyond ASCII where toml++ cannot take them, refused before it sees them.
        {"name = caf\u00e9\n" STEP, 1, 11,
         "a character other than ASCII outside a string or comment"},
        {"\u00e9 = 1\n" STEP, 1, 1, "a character other than ASCII outside a string or comment"},
        {"\xef\xbb\xbaw", 1, 1, "a character other than ASCII outside a string or comment"},
        {"data-bits = 8\"\u00a7\n" STEP, 1, 15,
         "a character other than ASCII outside a string or comment"},
        {"name = \"x\"\u00e9\n" STEP, 1, 11,
         "a character other than ASCII outside a string or comment"},
        {STEP "values = [1,\n  \u00e9]\n", 5, 3,
         "a character other than ASCII outside a string or comment"},
        {STEP "expect-verdict = \"\"\"\\\n\u00a7\"\"\"\n", 5, 1,
         "a character other than ASCII after a backslash in a string: write it as \\uXXXX"},
        {STEP "expect-verdict = \"\"\"\\\u00e9\"\"\"\n", 4, 22,
         "a character other than ASCII after a backslash in a string: write it as \\uXXXX"},
        // What the file wrote is quoted with its control characters escaped.
        {"echo = \"\\u001b[2J\"\n" STEP, 1, 8, "echo takes auto, yes or no, not \"\\x1B[2J\""},
    };
    for (const FaultCase& c : cases) {
        // Many rows share a line and column, so a failure is told apart by the plan's text.
        SCOPED_TRACE(c.plan);
        // The name is only a label here, expected back in the fault and at the head of its text.
        // The result stays in a local because the pointer taken from it next points into it.
        const plan::PlanReading reading = plan::ReadPlan(c.plan, "faults.toml");
        // Null when the reading holds something other than a fault, which means the plan was
        // accepted.
        const auto* fault = std::get_if<plan::PlanFault>(&reading);
        // A plan wrongly accepted ends the whole test here, so the rows after it are not run; the
        // pointer could not be followed anyway. The checks below only record a failure and go on,
        // so one run shows every mismatch in place and reason.
        ASSERT_NE(fault, nullptr);
        EXPECT_EQ(fault->file, "faults.toml");
        EXPECT_EQ(fault->line, c.line);
        EXPECT_EQ(fault->column, c.column);
        // Looks at the first character, as the reason is a plain C string and is empty rather than
        // null when no wording is set. Only the two syntax rows at the top of the table leave it
        // empty.
        if (*c.reason != '\0') {
            EXPECT_EQ(fault->reason, c.reason);
        } else {
            // The parser's wording may change with the library, so it is enough that there is
            // some.
            EXPECT_FALSE(fault->reason.empty());
        }
        // Built from the row's place but the fault's own reason, so that the form
        // file:line:column: reason is checked for the syntax rows too, where the table has no
        // words to compare. The first row must begin "faults.toml:1:8: ".
        EXPECT_EQ(fault->Text(), "faults.toml:" + std::to_string(c.line) + ":" +
                                     std::to_string(c.column) + ": " + fault->reason);
    }
}

}  // namespace
