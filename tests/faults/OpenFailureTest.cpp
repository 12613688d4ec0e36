// Opening what is not a usable serial device fails cleanly: nothing is created, written or left
// open, and a device freed by a killed program can be opened again, time after time.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "ChildProcess.h"
#include "FaultFixture.h"
#include "PortHost.h"
#include "support/Pty.h"

namespace {

using namespace faulttest;
using porttest::PortHost;
using testsupport::Pty;

std::set<std::string> FolderEntries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

struct NotAPort {
    const char* name;
    const char* path;                              // in the test's folder unless absolute
    std::function<void(const std::string&)> make;  // empty: nothing to make
    bool watch;                                    // whether its opening can be seen
};

void PrintTo(const NotAPort& target, std::ostream* out) {
    *out << target.name;
}

class OpeningWhatIsNotAPort : public ::testing::TestWithParam<NotAPort> {};

TEST_P(OpeningWhatIsNotAPort, FailsWithoutCreatingWritingOrKeepingAnything) {
    const NotAPort& target = GetParam();
    const std::string path = target.path[0] == '/' ? target.path : Here(target.path);
    if (target.make) {
        target.make(path);
    }
    struct stat before {};
    const bool existed = ::stat(path.c_str(), &before) == 0;
    const auto entries = FolderEntries(".");
    const int descriptors = testsupport::OpenDescriptors();
    const std::size_t threads = testsupport::Threads().size();
    const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    if (target.watch) {
        ASSERT_GE(::inotify_add_watch(opens, path.c_str(), IN_OPEN | IN_MODIFY), 0);
    }

    PortHost host(path, false);
    try {
        host.port.SetOpen(true);
        ADD_FAILURE() << "opened " << path;
    } catch (const port::EOpenComm& error) {
        EXPECT_NE(std::string(error.what()).find(path + " (COM1)"), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(host.port.Open());

    char events[512];
    EXPECT_LT(::read(opens, events, sizeof events), 0) << "it was opened";
    ::close(opens);
    struct stat after {};
    EXPECT_EQ(::stat(path.c_str(), &after) == 0, existed);
    if (existed) {
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    EXPECT_EQ(FolderEntries("."), entries);
    EXPECT_EQ(testsupport::OpenDescriptors(), descriptors);
    EXPECT_EQ(testsupport::ThreadCountSettled(threads), threads);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpeningWhatIsNotAPort,
    ::testing::Values(
        NotAPort{"missing", "no-such-device", {}, false},
        NotAPort{"devnull", "/dev/null", {}, false},
        NotAPort{"regular", "plain-file",
                 [](const std::string& p) { std::ofstream(p) << "keep me as I am"; }, true},
        NotAPort{"folder", "a-folder",
                 [](const std::string& p) { std::filesystem::create_directory(p); }, true},
        NotAPort{"fifo", "a-fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reopening, AfterTheHolderWasKilledTwoHundredTimesLeavesNothingBehind) {
    Pty pty;
    const int observer = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(observer, 0);
    PortHost host(pty.path(), false);
    // A first opening and closing, so that whatever the runtime starts once (a sanitizer's
    // own thread) is there before counting.
    host.port.SetOpen(true);
    host.port.SetOpen(false);
    const int descriptors = testsupport::OpenDescriptors();
    const std::size_t threads = testsupport::Threads().size();
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        porttest::DeviceHolder holder(pty.path(), true);
        ASSERT_TRUE(holder.Holding());
        ASSERT_THROW(host.port.SetOpen(true), port::EOpenComm);
        holder.Kill();
        // The lock dies with the holder; on a pseudo-terminal its exclusive mark stays while
        // the master is open (a real port loses it at the last close), so clear it as that
        // close would.
        int marked = 0;
        ASSERT_EQ(::ioctl(observer, TIOCGEXCL, &marked), 0);
        EXPECT_EQ(marked, 1);
        ASSERT_EQ(::ioctl(observer, TIOCNXCL), 0);

        host.port.SetOpen(true);
        ASSERT_TRUE(host.port.Open());
        host.port.TransmitChar(static_cast<char>(round));
        ASSERT_EQ(pty.Read(1), std::string(1, static_cast<char>(round)));
        host.port.SetOpen(false);
        ASSERT_EQ(testsupport::OpenDescriptors(), descriptors);
        ASSERT_EQ(testsupport::ThreadCountSettled(threads), threads);
    }
    ::close(observer);
}

}  // namespace
