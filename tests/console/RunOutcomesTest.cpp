// What a run without a window makes of each outcome of the exchange: its line on standard
// error and the exit status it decides.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "console/ExitStatus.h"
#include "console/RunOutcomes.h"
#include "support/StderrCapture.h"

namespace {

using exchange::Failure;
using exchange::Refusal;

// Plays outcomes into a fresh RunOutcomes and checks two results: the text that reached standard
// error and the status it reports. Each row of the table pairs a function that tells the outcomes
// with the expected text and status. The test walks the table, captures standard error around the
// telling alone, then compares. Failed puts the prefix before its message and a full stop after
// it, so the rows pass messages without one.
struct Case {
    const char* name;
    std::function<void(exchange::Outcomes&)> tell;
    std::string said;  // on standard error
    // Empty when no outcome has ended the run, as for a run that went through.
    std::optional<int> status;
};

const Case kCases[] = {
    {"port not open", [](auto& o) { o.Refused(Refusal::portNotOpen); },
     "morvik: Error: The com port is not open yet, click the Com Parms button to open a port\n",
     console::exitstatus::kRefused},
    {"not binary", [](auto& o) { o.Refused(Refusal::notBinary); },
     "morvik: Error: Could not convert string to send to binary\n", console::exitstatus::kRefused},
    {"no ASCII string", [](auto& o) { o.Refused(Refusal::noAsciiString); },
     "morvik: Error: There is not an ASCII string to send\n", console::exitstatus::kRefused},
    {"odd or empty (--crc)", [](auto& o) { o.Refused(Refusal::oddOrEmpty); },
     "morvik: Error: No string or odd number of characters\n", console::exitstatus::kRefused},
    {"trigger too long", [](auto& o) { o.Failed(Failure::triggerTooLong, "Trigger too long"); },
     "morvik: Trigger too long.\n", console::exitstatus::kRefused},
    {"device gone",
     [](auto& o) { o.Failed(Failure::deviceGone, "Serial device /dev/pts/9 is gone"); },
     "morvik: Serial device /dev/pts/9 is gone.\n", console::exitstatus::kUnanswered},
    {"a write that failed", [](auto& o) { o.Failed(Failure::port, "Put block failed"); },
     "morvik: Put block failed.\n", console::exitstatus::kUnanswered},
    {"anything else", [](auto& o) { o.Failed(Failure::other, "Cannot wait for the port"); },
     "morvik: Cannot wait for the port.\n", console::exitstatus::kUnanswered},
    {"raw buffer overrun", [](auto& o) { o.RawBufferOverrun(); }, "morvik: Raw Buffer overrun\n",
     console::exitstatus::kUnanswered},
    {"a run that went through",
     [](auto& o) {
         o.RunStarted();
         o.RequestSending({"\x01\x02", 1, 1});
         o.RequestSent(1);
         o.ResponseCounted(1);
         o.RunEnded();
     },
     "", std::nullopt},
    {"the first outcome that ends the run decides",
     [](auto& o) {
         // Alone, triggerTooLong gives kRefused; told after the overrun it still writes its line
         // but leaves the status at kUnanswered.
         o.RawBufferOverrun();
         o.Failed(Failure::triggerTooLong, "Trigger too long");
     },
     "morvik: Raw Buffer overrun\nmorvik: Trigger too long.\n", console::exitstatus::kUnanswered},
};

TEST(RunOutcomes, EachOutcomeIsItsLineOnStandardErrorAndItsExitStatus) {
    // Whatever the record writes through its output goes to /dev/null, so that standard error
    // alone carries text the test looks at.
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(nowhere, 0);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        console::Output output(nowhere);
        console::RunRecord record(
            {}, output, [] {}, [] {});
        // New for each row: the status sticks to the first deciding outcome, so a shared object
        // would carry one row's status into the next.
        console::RunOutcomes outcomes(record);
        std::string said;
        {
            const testsupport::StderrCapture captured;
            c.tell(outcomes);
            // A line of the test's own after the outcomes' says that all they wrote is in.
            (void)std::fputs("(end)\n", stderr);
            std::fflush(stderr);
            EXPECT_TRUE(captured.WaitFor("(end)\n"));
            said = captured.Text();
            // Takes the six characters of the mark off again, so that an empty expectation can
            // match a run that wrote nothing.
            said.resize(said.size() - std::string_view("(end)\n").size());
        }
        EXPECT_EQ(said, c.said);
        EXPECT_EQ(outcomes.Status(), c.status);
    }
    ::close(nowhere);
}

}  // namespace
