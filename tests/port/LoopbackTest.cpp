#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PortHost.h"

namespace {

using porttest::PortHost;

// The loop-back plug as a child process, with its standard output on a pipe.
class Loopback {
  public:
    explicit Loopback(std::vector<std::string> args) {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv{const_cast<char*>(MORVIK_LOOPBACK)};
            for (auto& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            ::execv(MORVIK_LOOPBACK, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        output_ = out[0];
    }
    ~Loopback() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }

    // The first line of its output, or "" when none comes within the timeout.
    std::string FirstLine() {
        std::string line;
        char ch = 0;
        while (line.empty() || line.back() != '\n') {
            pollfd ready{output_, POLLIN, 0};
            if (::poll(&ready, 1, 10000) <= 0 || ::read(output_, &ch, 1) != 1) {
                return "";
            }
            line += ch;
        }
        line.pop_back();
        return line;
    }

    // The exit status after the signal, -1 when it did not exit normally within 10 s.
    int StopWith(int signal) {
        if (signal != 0) {
            ::kill(pid_, signal);
        }
        const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        pollfd ready{exited, POLLIN, 0};
        const bool done = exited >= 0 && ::poll(&ready, 1, 10000) == 1;
        ::close(exited);
        int status = 0;
        if (!done || ::waitpid(pid_, &status, 0) != pid_) {
            return -1;
        }
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    bool reaped_ = false;
};

std::string Exchange(const std::string& path, const std::string& request, std::size_t expected) {
    PortHost host(path);
    host.port.TransmitString(request);
    host.PumpUntil([&] { return host.AllRead().size() >= expected; });
    return host.AllRead();
}

TEST(LoopbackPlug, EchoesEveryByteValue) {
    Loopback plug({});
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
    Loopback plug({"--reply", "4F 4b0D"});
    const std::string path = plug.FirstLine();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(Exchange(path, "AT", 5), "ATOK\r");
    EXPECT_EQ(plug.StopWith(SIGINT), 0);
}

TEST(LoopbackPlug, RefusesAReplyThatIsNotHex) {
    Loopback plug({"--reply", "4G"});
    EXPECT_EQ(plug.StopWith(0), 2);
}

}  // namespace
