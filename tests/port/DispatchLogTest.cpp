/*
 * Checks the dispatch log at two levels: the in-memory recorder alone, by comparing its rendered
 * text, and the file that a port writes from it when it closes or is destroyed. The file tests
 * drive a real port over a pseudo-terminal, inside a fresh working folder, so the relative name
 * APD.LOG resolves there. Traffic comes first, then the closing, then a wait for the writer or the
 * destruction of the host, and only then is the file read, because it is written on another
 * thread. Failure cases put links, a folder or a size limit in the writer's way and check what is
 * left on disk and what the host is told.
 */
#include "port/DispatchLog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "PortHost.h"
#include "support/Pty.h"
#include "support/TextFile.h"

namespace {

using port::DispatchLog;
using porttest::PortHost;
using testsupport::Lines;
using testsupport::Pty;
using testsupport::Slurp;

// Two lines, so in the split text the first entry is at index 2, and a log of n short entries has
// n + 2 lines.
const std::string kHeader =
    "Time      Type      SubType       Data  OtherData\n"
    "----      ----      -------       ----  ---------\n";

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Everything after the time column, which the tests cannot know.
std::string WithoutTime(const std::string& line) {
    // The time column is 10 characters wide, as "Time" and its padding in the header are. A
    // shorter line makes substr throw, which fails the test.
    return line.substr(10);
}

TEST(DispatchLogText, HeaderThenOneLinePerEntryWithNonPrintablesInBrackets) {
    DispatchLog log(10000);
    log.Start();
    log.Add(DispatchLog::Kind::writecom, 3, Bytes("A\r\n"));
    // The explicit length 2 is needed: built from the literal alone, the string would end at the
    // leading zero byte and be empty.
    log.Add(DispatchLog::Kind::readcom, 2, Bytes(std::string("\x00\xFF", 2)));
    // The number column is four upper-case hex digits, so 0x1F must come out as 001F. Entries
    // without data end right after it.
    log.Add(DispatchLog::Kind::avail, 0x1F);
    log.Add(DispatchLog::Kind::data, 2);
    const std::string text = log.Render();
    ASSERT_EQ(text.substr(0, kHeader.size()), kHeader);
    const auto lines = Lines(text);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(WithoutTime(lines[2]), "dispatch  writecom      0003  A[0D][0A]");
    EXPECT_EQ(WithoutTime(lines[3]), "dispatch  readcom       0002  [00][FF]");
    EXPECT_EQ(WithoutTime(lines[4]), "trigger   avail         001F");
    EXPECT_EQ(WithoutTime(lines[5]), "trigger   data          0002");
}

TEST(DispatchLogText, KeepsTheMostRecentEntriesWithinItsSize) {
    DispatchLog log(10000);
    log.Start();
    // One block is 20 characters, so 500 of them make 10000 bytes of text. That alone equals the
    // capacity, and whatever else is stored per entry forces the oldest ones out.
    for (int i = 0; i < 500; ++i) {
        char block[64];
        std::snprintf(block, sizeof block, "entry %03d ..........", i);
        log.Add(DispatchLog::Kind::readcom, static_cast<std::uint16_t>(i), Bytes(block));
    }
    const auto lines = Lines(log.Render());
    // The lower bound catches a log that discards far more than it must when full, the upper one a
    // log that grows past its size.
    ASSERT_GT(lines.size(), 100u);
    ASSERT_LT(lines.size(), 500u);
    EXPECT_NE(lines.back().find("entry 499"), std::string::npos);
    // Oldest first and without gaps: each line follows the one before.
    for (std::size_t i = 3; i < lines.size(); ++i) {
        // Adding 6 skips "entry " to reach the three digits. The loop starts at 3 because index 2
        // holds the oldest entry kept, which has a header line before it.
        const int previous = std::stoi(lines[i - 1].substr(lines[i - 1].find("entry ") + 6, 3));
        const int current = std::stoi(lines[i].substr(lines[i].find("entry ") + 6, 3));
        EXPECT_EQ(current, previous + 1);
    }
    // Starting again drops what was recorded, so a log can be reused without old entries showing
    // up.
    log.Start();
    EXPECT_TRUE(log.Empty());
}

TEST(DispatchLogText, TakesOnlyACapacityItsEntryLengthsCanAddress) {
    // Both edges are tried from outside: one below the smallest capacity and one above the
    // largest. The accepted edges themselves are built further down.
    for (const std::size_t refused : {std::size_t{0}, DispatchLog::HeaderSize - 1,
                                      DispatchLog::LargestCapacity + 1, std::size_t{1} << 20}) {
        EXPECT_THROW(DispatchLog{refused}, std::invalid_argument) << refused;
    }
    // At the largest, an entry as long as its length field can say comes back whole.
    DispatchLog log(DispatchLog::LargestCapacity);
    log.Start();
    log.Add(DispatchLog::Kind::readcom, 1, Bytes("first"));
    // 0xFFFF is 65535, the most a 16-bit length can hold. Storing it leaves no room for "first",
    // hence two header lines and one entry.
    const std::vector<std::uint8_t> longest(0xFFFF, 'x');
    log.Add(DispatchLog::Kind::readcom, 0xFFFF, longest);
    const auto lines = Lines(log.Render());
    ASSERT_EQ(lines.size(), 3u);  // the first entry made room for it
    EXPECT_EQ(WithoutTime(lines[2]), "dispatch  readcom       FFFF  " + std::string(0xFFFF, 'x'));
    EXPECT_NO_THROW(DispatchLog{DispatchLog::HeaderSize});
}

// Each file test works in a folder of its own, so that no other test's log is in its way.
class DispatchLogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, not a pointer to a literal, since mkdtemp replaces the X characters in
        // place.
        char folder[] = "log-test-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        // The working folder belongs to the whole process, so TearDown has to step back out or the
        // next test's folder would be made inside this one.
        ASSERT_EQ(::chdir(folder), 0);
    }
    void TearDown() override { ASSERT_EQ(::chdir(".."), 0); }
};

// One open period with traffic: a write, its echo, and the deliveries.
void ExchangeOnce(PortHost& host, const Pty& pty, const std::string& request) {
    host.port.TransmitString(request);
    ASSERT_EQ(pty.Read(request.size()), request);
    // Counted before the echo is written, so that bytes delivered by an earlier exchange on the
    // same host cannot satisfy the wait.
    const std::size_t before = host.AllRead().size();
    pty.Write(request);
    ASSERT_TRUE(host.PumpUntil([&] { return host.AllRead().size() >= before + request.size(); }));
}

TEST_F(DispatchLogFile, IsWrittenAtTheFirstClosingAndHoldsOnlyTheFirstOpenPeriod) {
    Pty pty;
    PortHost host(pty.path());
    host.port.SetLogPath("APD.LOG");
    const auto handle = host.port.ArmDataTrigger("OK", false);
    ExchangeOnce(host, pty, "OK\x01");
    host.port.SetOpen(false);
    // Closing only hands the log over; without this wait the file might not exist yet when it is
    // read.
    ASSERT_TRUE(host.port.WaitForLog());
    const std::string first = Slurp("APD.LOG");
    const auto lines = Lines(first);
    ASSERT_EQ(first.substr(0, kHeader.size()), kHeader);
    ASSERT_EQ(lines.size(), 6u) << first;
    EXPECT_EQ(WithoutTime(lines[2]), "dispatch  writecom      0003  OK[01]");
    EXPECT_EQ(WithoutTime(lines[3]), "dispatch  readcom       0003  OK[01]");
    // The handle is padded by hand with three zeros, which matches the four-digit column as long
    // as it is a single digit from 1 to 9.
    EXPECT_EQ(WithoutTime(lines[4]), "trigger   data          000" + std::to_string(handle));
    EXPECT_EQ(WithoutTime(lines[5]), "trigger   avail         0003");

    // A second open period is not logged: the file stays as the first closing left it.
    host.port.SetOpen(true);
    ExchangeOnce(host, pty, "more");
    host.port.SetOpen(false);
    ASSERT_TRUE(host.port.WaitForLog());
    EXPECT_EQ(Slurp("APD.LOG"), first);
    // With the file gone, even a rewrite with identical content would be noticed after the next
    // closing.
    std::filesystem::remove("APD.LOG");
    host.port.SetOpen(true);
    host.port.SetOpen(false);
    ASSERT_TRUE(host.port.WaitForLog());
    EXPECT_FALSE(std::filesystem::exists("APD.LOG"));
}

TEST_F(DispatchLogFile, AFirstPeriodWithoutEntriesWritesNothingAndEndsLogging) {
    Pty pty;
    PortHost host(pty.path());
    host.port.SetLogPath("APD.LOG");
    // This empty period uses up the one that is logged, so the traffic after reopening must leave
    // no file either.
    host.port.SetOpen(false);
    ASSERT_TRUE(host.port.WaitForLog());
    EXPECT_FALSE(std::filesystem::exists("APD.LOG"));
    host.port.SetOpen(true);
    ExchangeOnce(host, pty, "data");
    host.port.SetOpen(false);
    ASSERT_TRUE(host.port.WaitForLog());
    EXPECT_FALSE(std::filesystem::exists("APD.LOG"));
}

TEST_F(DispatchLogFile, IsWrittenWhenTheComponentGoesAway) {
    Pty pty;
    {
        PortHost host(pty.path());
        host.port.SetLogPath("APD.LOG");
        host.port.TransmitString("bye");
    }
    const auto lines = Lines(Slurp("APD.LOG"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(WithoutTime(lines[2]), "dispatch  writecom      0003  bye");
}

TEST_F(DispatchLogFile, ReplacesASymbolicLinkInsteadOfWritingThroughIt) {
    std::ofstream("victim") << "precious";
    std::filesystem::create_symlink("victim", "APD.LOG");
    Pty pty;
    {
        PortHost host(pty.path());
        host.port.SetLogPath("APD.LOG");
        host.port.TransmitString("x");
    }
    EXPECT_EQ(Slurp("victim"), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink("APD.LOG"));
    EXPECT_EQ(Slurp("APD.LOG").substr(0, kHeader.size()), kHeader);
}

TEST_F(DispatchLogFile, FollowsNoLinkAtItsNameOrAtItsTemporaryNames) {
    // The target does not exist, so writing through the link would create it. The later check for
    // that name reveals this.
    std::filesystem::create_symlink("created-through-link", "APD.LOG");
    // Links planted where the temporary file would go first.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::ofstream("victim" + std::to_string(attempt)) << "precious";
        std::filesystem::create_symlink(
            "victim" + std::to_string(attempt),
            "APD.LOG.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt));
    }
    Pty pty;
    {
        PortHost host(pty.path());
        host.port.SetLogPath("APD.LOG");
        host.port.TransmitString("x");
    }
    EXPECT_FALSE(std::filesystem::exists("created-through-link"));
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_EQ(Slurp("victim" + std::to_string(attempt)), "precious");
    }
    EXPECT_FALSE(std::filesystem::is_symlink("APD.LOG"));
    EXPECT_EQ(Slurp("APD.LOG").substr(0, kHeader.size()), kHeader);
}

class DispatchLogMode : public DispatchLogFile, public ::testing::WithParamInterface<mode_t> {};

TEST_P(DispatchLogMode, IsWhatTheUmaskAllows) {
    // The umask is process-wide and must be in force until the host is destroyed, since the file
    // is created then. It is restored before any assertion can leave the test.
    const mode_t previous = ::umask(GetParam());
    Pty pty;
    {
        PortHost host(pty.path());
        host.port.SetLogPath("APD.LOG");
        host.port.TransmitString("x");
    }
    ::umask(previous);
    struct stat status {};
    ASSERT_EQ(::stat("APD.LOG", &status), 0);
    // Masking with 07777 drops the file type bits. For umask 027 the expected mode is 0666 & ~027
    // = 0640, for 077 it is 0600.
    EXPECT_EQ(status.st_mode & 07777, 0666 & ~GetParam());
}

INSTANTIATE_TEST_SUITE_P(Umasks, DispatchLogMode, ::testing::Values(0, 022, 027, 077));

TEST_F(DispatchLogFile, ThatRunsOutOfRoomLeavesTheOldFileWholeAndNoPartOfTheNew) {
    std::ofstream("APD.LOG") << "the log of an earlier run";
    Pty pty;
    const std::string path = pty.path();
    // In a child, so that the size limit binds nobody else: the new log is cut off midway.
    const int status = porttest::RunInChild([&] {
        // The header alone is 100 bytes, so a 64-byte limit cuts the file off inside its second
        // line. With SIGXFSZ ignored, the write fails with an error instead of ending the process.
        const rlimit tiny{64, 64};
        ::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &tiny) != 0) {
            return 3;
        }
        PortHost host(path);
        host.port.SetLogPath("APD.LOG");
        host.port.TransmitString(std::string(200, 'x'));
        host.port.SetOpen(false);
        return 0;
    });
    // Zero says only that the limit was set and the body ran to its end; the outcome is judged
    // from the files.
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Slurp("APD.LOG"), "the log of an earlier run");
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        EXPECT_EQ(entry.path().filename().string().find("APD.LOG.tmp"), std::string::npos);
    }
}

TEST_F(DispatchLogFile, ThatCannotBeWrittenIsReportedToTheHostAndClosingCarriesOn) {
    std::filesystem::create_directory("APD.LOG");  // rename cannot replace a folder
    Pty pty;
    PortHost host(pty.path());
    host.port.SetLogPath("APD.LOG");
    host.port.TransmitString("x");
    host.port.SetOpen(false);
    EXPECT_FALSE(host.port.Open());
    ASSERT_TRUE(host.port.WaitForLog());
    const auto told = host.said.Told();
    ASSERT_EQ(told.size(), 1u) << host.said.Text();
    EXPECT_EQ(told[0].kind, port::PortStatus::Kind::problem);
    EXPECT_TRUE(told[0].text.starts_with("the dispatch log APD.LOG was not written: "))
        << told[0].text;
    EXPECT_TRUE(std::filesystem::is_directory("APD.LOG"));
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        EXPECT_EQ(entry.path().filename().string().find("APD.LOG.tmp"), std::string::npos);
    }
}

// The closing hands the log over and goes on: while the writer is held (here in telling its
// failure, as the disk cannot be made slow), the host opens, sends and closes again.
TEST_F(DispatchLogFile, IsWrittenOffTheHostsThreadAndOutsideThePortsLock) {
    std::filesystem::create_directory("APD.LOG");  // the writer fails and tells it
    Pty pty;
    PortHost host(pty.path());
    host.port.SetLogPath("APD.LOG");
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::thread::id writer;
    host.port.SetStatus([&](const port::PortStatus& status) {
        // Other messages return at once, so only the thread reporting the log failure is held
        // here.
        if (!status.text.starts_with("the dispatch log ")) {
            return;
        }
        std::unique_lock lock(mutex);
        writer = std::this_thread::get_id();
        entered = true;
        changed.notify_all();
        // The time limit keeps a broken port from hanging the test forever: if the host is blocked
        // by the writer, it is let go after 30 seconds.
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    });
    host.port.TransmitString("x");
    ASSERT_EQ(pty.Read(1), "x");
    host.port.SetOpen(false);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
        EXPECT_NE(writer, std::this_thread::get_id());
    }
    host.port.SetOpen(true);
    ExchangeOnce(host, pty, "held");
    // Full room means that nothing is left queued, so the port really sent the block while the
    // writer was still held.
    EXPECT_EQ(host.port.TransmitRoom(), port::TApdComPort::OutSize);
    host.port.SetOpen(false);
    {
        // Set under the mutex, so the change cannot fall between the writer's check and its sleep
        // and be missed.
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    EXPECT_TRUE(host.port.WaitForLog());
    // The callback refers to locals declared after the host, which are destroyed before it.
    // Removing it keeps a message during the host's destruction from touching them.
    host.port.SetStatus(nullptr);
}

}  // namespace
