#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PortHost.h"
#include "support/LoopbackProcess.h"

namespace {

using porttest::PortHost;

using Loopback = testsupport::LoopbackProcess;

std::string Exchange(const std::string& path, const std::string& request, std::size_t expected) {
    PortHost host(path);
    host.port.TransmitString(request);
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
    EXPECT_EQ(Exchange(path, "AT", 5), "ATOK\r");
    EXPECT_EQ(plug.StopWith(SIGINT), 0);
}

TEST(LoopbackPlug, RefusesAReplyThatIsNotHex) {
    Loopback plug(MORVIK_LOOPBACK, {"--reply", "4G"});
    EXPECT_EQ(plug.StopWith(0), 2);
}

}  // namespace
