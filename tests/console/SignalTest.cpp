// morvik --send ended by a signal, as a user's shell, an ssh session or a test station ends it:
// the exit status or the signal it ends by, and what it leaves: the summary, a whole JUnit
// file, every capture line, the line's settings as they were, and the device free for the
// next run. Then an ending that cannot finish, cut short by a second signal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "FolderFixture.h"
#include "JunitText.h"
#include "record/ModbusSlave.h"
#include "support/ProcessProbe.h"
#include "support/Pty.h"
#include "support/TextFile.h"

using namespace std::chrono_literals;

namespace {

using consoletest::Finished;
using consoletest::Program;

bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// The device seen from a descriptor of the test's own, opened before the run takes exclusive
// use: its settings before the run, and what the run leaves of them.
class Observer {
  public:
    explicit Observer(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        ::tcgetattr(fd_, &before_);
    }
    ~Observer() { ::close(fd_); }
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    bool Valid() const { return fd_ >= 0; }
    bool SettingsAsBefore() const {
        termios now{};
        return ::tcgetattr(fd_, &now) == 0 && SameSettings(before_, now);
    }
    bool Exclusive() const {
        int exclusive = -1;
        return ::ioctl(fd_, TIOCGEXCL, &exclusive) != 0 || exclusive != 0;
    }

  private:
    int fd_;
    termios before_{};
};

class ConsoleSignal : public consoletest::FolderFixture {
  protected:
    ConsoleSignal() : FolderFixture("morvik-console-signal") {}

    // A short run on the device after the signalled one: it opens the device.
    void ExpectTheNextRunOpens(const std::string& device) const {
        const Finished next = Run({"--send", "01", "--port", device, "--reply-timeout", "100"});
        EXPECT_NE(next.status, 3) << next.err;
        EXPECT_EQ(next.err.find("in use"), std::string::npos) << next.err;
    }
};

struct Ending {
    int signal;
    int status;  // the exit status; 0 where the program ends by the signal itself
};

class ConsoleSignals : public ConsoleSignal, public testing::WithParamInterface<Ending> {};

TEST_P(ConsoleSignals, EndAContinuousRunWithItsRecordWholeAndTheLineRestored) {
    const auto [signal, status] = GetParam();
    const recordtest::ModbusSlave slave({});
    const Observer device(slave.Path());
    ASSERT_TRUE(device.Valid());
    const std::string report = folder.Path() + "/report.xml";
    const std::string capture = folder.Path() + "/run.txt";
    Program program(
        MORVIK_PROGRAM,
        With({"--send", "01 03 00 00 00 02", "--crc", "--port", slave.Path(), "--count", "0",
              "--delay", "50", "--wait-reply", "--junit", report, "--capture", capture}));
    ASSERT_TRUE(program.WaitForOutput("==  request 3 "));
    program.Signal(signal);
    const Finished run = program.Wait(20s);
    if (status != 0) {
        EXPECT_EQ(run.status, status) << run.err;
    } else {
        EXPECT_EQ(run.signal, signal) << "exit status " << run.status << ": " << run.err;
    }
    const std::size_t requests = Count(run.out, "  ==  request ");
    EXPECT_GE(requests, 3u);
    EXPECT_NE(run.out.find("Summary: " + std::to_string(requests) + " requests"), std::string::npos)
        << run.out;
    // The report whole, a testcase for each request.
    const auto lines = testsupport::Lines(consoletest::ReadJunit(report));
    ASSERT_EQ(lines.size(), requests + 1) << consoletest::ReadJunit(report);
    EXPECT_TRUE(lines[0].starts_with("testsuite ")) << lines[0];
    // Every request's line in the capture too, the last one ended.
    const std::string captured = testsupport::Slurp(capture);
    EXPECT_EQ(Count(captured, "  ==  request "), requests) << captured;
    EXPECT_TRUE(captured.ends_with("\n"));

    EXPECT_TRUE(device.SettingsAsBefore());
    EXPECT_FALSE(device.Exclusive());
    ExpectTheNextRunOpens(slave.Path());
}

INSTANTIATE_TEST_SUITE_P(Signals, ConsoleSignals,
                         testing::Values(Ending{SIGHUP, 129}, Ending{SIGTERM, 143},
                                         Ending{SIGINT, 130}, Ending{SIGQUIT, 0},
                                         Ending{SIGUSR1, 0}, Ending{SIGUSR2, 0},
                                         Ending{SIGALRM, 0}),
                         [](const testing::TestParamInfo<Ending>& info) {
                             return std::string(sigabbrev_np(info.param.signal));
                         });

// An ending that cannot finish: the dispatch log cannot replace the folder in its place, and
// the word of it waits for ever on a standard error that nobody reads. A second signal ends the
// program by itself, the line as it was and free.
TEST_F(ConsoleSignal, ASecondSignalEndsAnEndingThatCannotFinish) {
    const std::string log = folder.Path() + "/APD.LOG";
    ASSERT_EQ(::mkdir(log.c_str(), 0755), 0);
    std::ofstream(log + "/kept") << "a folder that cannot be replaced\n";
    for (const auto& [first, second] :
         {std::pair{SIGTERM, SIGINT}, std::pair{SIGHUP, SIGTERM}, std::pair{SIGQUIT, SIGHUP}}) {
        SCOPED_TRACE(std::string(sigabbrev_np(first)) + " then " + sigabbrev_np(second));
        testsupport::Pty pty;
        testsupport::EchoDevice echo(pty);
        const Observer device(pty.path());
        int error[2];
        ASSERT_EQ(::pipe2(error, O_CLOEXEC | O_NONBLOCK), 0);
        testsupport::FillUntilFull(error[1]);
        ::fcntl(error[1], F_SETFL, 0);  // the program's writes wait for room
        auto setup = With({"--send", "01", "--port", pty.path(), "--count", "0", "--delay", "50"});
        setup.errorDescriptor = error[1];
        Program program(MORVIK_PROGRAM, setup);
        ASSERT_TRUE(program.WaitForOutput("01 \n01 \n"));
        program.Signal(first);
        // The run is ending once its handler for the second signal is in place.
        ASSERT_TRUE(testsupport::SignalSetBecomes(program.Pid(), "SigCgt", second, true));
        program.Signal(second);
        const Finished run = program.Wait(20s);
        EXPECT_EQ(run.signal, second) << "exit status " << run.status;
        EXPECT_TRUE(device.SettingsAsBefore());
        EXPECT_FALSE(device.Exclusive());
        ::close(error[0]);
        ::close(error[1]);
        ExpectTheNextRunOpens(pty.path());
    }
}

// A run that ended of itself and waits to print its summary into a pipe nobody reads: one
// signal ends the wait, and the run ends with that signal's status.
TEST_F(ConsoleSignal, ASignalEndsTheWaitOfARunEndingOfItself) {
    testsupport::Pty pty;
    testsupport::EchoDevice echo(pty);
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC | O_NONBLOCK), 0);
    testsupport::FillUntilFull(output[1]);
    Program program(MORVIK_PROGRAM,
                    With({"--send", "01", "--port", pty.path(), "--quiet"}, output[1]));
    ASSERT_TRUE(testsupport::SignalSetBecomes(program.Pid(), "SigCgt", SIGINT, true));
    program.Signal(SIGINT);
    const Finished run = program.Wait(20s);
    EXPECT_EQ(run.status, 130) << run.err;
    ::close(output[0]);
    ::close(output[1]);
}

}  // namespace
