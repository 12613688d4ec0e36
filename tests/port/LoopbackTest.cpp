/*
 * Runs the program at MORVIK_LOOPBACK as a child and talks to it over the pseudo-terminal path
 * taken from its first line of output. Short cases open a fresh PortHost per request through
 * Exchange; the streaming case keeps one host open, because its text builds up over many writes.
 * Stopping the child comes last, since its exit status is checked too: 0 after a signal, 2 for
 * arguments it rejects.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "PortHost.h"
#include "support/LoopbackProcess.h"

namespace {

using porttest::PortHost;

using Loopback = testsupport::LoopbackProcess;

std::string Exchange(const std::string& path, const std::string& request, std::size_t expected) {
    PortHost host(path);
    host.port.TransmitString(request);
    // A timeout is not reported here; the caller's comparison then fails and shows what did
    // arrive.
    host.PumpUntil([&] { return host.AllRead().size() >= expected; });
    return host.AllRead();
}

TEST(LoopbackPlug, EchoesEveryByteValue) {
    Loopback plug(MORVIK_LOOPBACK, {});
    const std::string path = plug.FirstLine();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<char>(i);
    }
    EXPECT_EQ(Exchange(path, all, all.size()), all);
    // A second user after the first closed is served as well.
    EXPECT_EQ(Exchange(path, "again", 5), "again");
    EXPECT_EQ(plug.StopWith(SIGTERM), 0);
}

TEST(LoopbackPlug, AnswersEachBlockWithTheReplyAfterTheEcho) {
    Loopback plug(MORVIK_LOOPBACK, {"--reply", "4F 4b0D"});
    const std::string path = plug.FirstLine();
    ASSERT_FALSE(path.empty());
    // Five bytes are awaited: the two echoed, then 4F 4B 0D, which is "OK" and a carriage return.
    EXPECT_EQ(Exchange(path, "AT", 5), "ATOK\r");
    EXPECT_EQ(plug.StopWith(SIGINT), 0);
}

TEST(LoopbackPlug, StreamsDotsAndNeverCutsAnEcho) {
    Loopback plug(MORVIK_LOOPBACK, {"--stream", "5000"});
    const std::string path = plug.FirstLine();
    ASSERT_FALSE(path.empty());
    PortHost host(path);
    // The stream must be running before the requests go out, or there would be no dots to cut into
    // an echo.
    ASSERT_TRUE(host.PumpUntil([&] { return host.AllRead().size() >= 200; }));
    const std::string request = "<request 0123456789>";
    for (int i = 0; i < 20; ++i) {
        host.port.TransmitString(request);
    }
    ASSERT_TRUE(host.PumpUntil([&] {
        const std::string all = host.AllRead();
        return all.rfind(request) != std::string::npos &&
               std::count(all.begin(), all.end(), '<') == 20;
    }));
    std::string rest = host.AllRead();
    // Whole echoes are taken out; one split by a dot, such as "<requ.est", would not match and
    // would stay behind to fail the comparison with dots.
    for (auto at = rest.find(request); at != std::string::npos; at = rest.find(request)) {
        rest.erase(at, request.size());
    }
    EXPECT_EQ(rest, std::string(rest.size(), '.'));
    EXPECT_EQ(plug.StopWith(SIGTERM), 0);
}

TEST(LoopbackPlug, AHolderThatWasKilledDoesNotLeaveItInUse) {
    Loopback plug(MORVIK_LOOPBACK, {});
    const std::string path = plug.FirstLine();
    ASSERT_FALSE(path.empty());
    {
        porttest::DeviceHolder crashed(path, true);
        ASSERT_TRUE(crashed.Holding());
        crashed.Kill();
    }
    // The exclusive mark binds everyone but root, so the next user is not root.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const auto opensAsNobody = [&] {
        return porttest::RunInChild(
            [&] {
                const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                return fd >= 0 ? 0 : 1;
            },
            porttest::As::Unprivileged);
    };
    bool opened = false;
    // Up to 100 tries with 20 ms between them, so about two seconds plus the time the children
    // take.
    for (int attempt = 0; attempt < 100 && !opened; ++attempt) {
        opened = opensAsNobody() == 0;
        if (!opened) {
            ::usleep(20'000);  // the plug clears the mark once it hears of the close
        }
    }
    EXPECT_TRUE(opened);
    EXPECT_EQ(plug.StopWith(SIGTERM), 0);
}

TEST(LoopbackPlug, RefusesAReplyThatIsNotHexAndARateThatIsNotANumber) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--reply", "4G"}, {"--stream", "fast"}, {"--stream", "0"}, {"--stream"}}) {
        Loopback plug(MORVIK_LOOPBACK, args);
        // No real signal is given, so the 2 is the program's own exit status.
        EXPECT_EQ(plug.StopWith(0), 2) << args.front() << " " << args.back();
    }
}

}  // namespace
