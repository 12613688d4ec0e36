// Host reads on real pseudo-terminals, over ser2net, and against a scripted TCP server: the
// host's thread reads what comes while the worker sleeps, the stream stays whole and in order
// across a change of reader, and a line pulled under the host is lost and found again by the
// worker as before.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "WireHost.h"
#include "support/NetworkServers.h"
#include "support/Pty.h"
#include "support/TempFolder.h"
#include "wire/Wire.h"

namespace {

using namespace std::chrono_literals;
using wiretest::Bytes;
using wiretest::Got;
using wiretest::Kind;
using wiretest::On;
using wiretest::PollingHost;
using wiretest::Seen;
using wiretest::Told;

// The wire's worker as /proc shows it: how often it has gone to sleep so far (voluntary context
// switches), and whether it sleeps in poll() now.
struct WorkerState {
    long sleeps = 0;
    bool inPoll = false;
};

bool IsPoll(long call) {
#ifdef SYS_poll
    if (call == SYS_poll) {
        return true;
    }
#endif
    return call == SYS_ppoll;
}

std::optional<WorkerState> Worker() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return std::nullopt;
    }
    std::optional<WorkerState> state;
    while (const dirent* task = ::readdir(tasks)) {
        const std::string dir = std::string("/proc/self/task/") + task->d_name;
        std::string name;
        std::getline(std::ifstream(dir + "/comm"), name);
        if (name != wire::Wire::WorkerName) {
            continue;
        }
        state.emplace();
        std::ifstream status(dir + "/status");
        bool sleeping = false;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:")) {
                state->sleeps = std::stol(line.substr(line.find(':') + 1));
            } else if (line.starts_with("State:")) {
                sleeping = line.find_first_not_of(" \t", 6) == line.find('S', 6);
            }
        }
        long call = -1;
        std::ifstream(dir + "/syscall") >> call;
        state->inPoll = sleeping && IsPoll(call);
    }
    ::closedir(tasks);
    return state;
}

// Waits until the worker sleeps in its poll(), done with whatever it was woken for before.
std::optional<WorkerState> WorkerAsleep() {
    const auto deadline = wiretest::Clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto state = Worker();
        if (!state || state->inPoll || wiretest::Clock::now() >= deadline) {
            return state;
        }
        std::this_thread::sleep_for(1ms);
    }
}

// The kinds in the order they came, with the bytes of each read, "read:reply lost back".
std::string Story(const std::vector<Seen>& seen) {
    std::string story;
    for (const Seen& one : seen) {
        if (one.kind == Kind::written || one.kind == Kind::problem) {
            continue;
        }
        story += story.empty() ? "" : " ";
        story += one.kind == Kind::read   ? "read:" + one.bytes
                 : one.kind == Kind::lost ? "lost"
                                          : "back";
    }
    return story;
}

// Adjacent reads of one stretch of the stream may be cut anywhere: joined for the story.
std::vector<Seen> Joined(const std::vector<Seen>& seen) {
    std::vector<Seen> joined;
    for (const Seen& one : seen) {
        if (one.kind == Kind::read && !joined.empty() && joined.back().kind == Kind::read) {
            joined.back().bytes += one.bytes;
        } else if (one.kind != Kind::written && one.kind != Kind::problem) {
            joined.push_back(one);
        }
    }
    return joined;
}

TEST(HostReads, TheRepliesAreReadAndStampedOnTheHostsThreadWhileTheWorkerSleeps) {
    testsupport::Pty device;
    const auto wire = wire::Wire::Open(On(device.path()));
    ASSERT_TRUE(wire->HostReads());
    PollingHost host(*wire, true);
    wire->SetReplyWindow(1000ms);
    const auto exchange = [&](int i) {
        const std::string request = "request " + std::to_string(i);
        const std::string reply = "reply " + std::to_string(i) + ";";
        const auto sent = wire->SendAndTake(Bytes(request), static_cast<std::uint32_t>(i), true,
                                            [&](const wire::Crossing& crossing) {
                                                host.seen.push_back(wiretest::SeenOf(crossing));
                                            });
        ASSERT_EQ(sent, wire::Wire::Sent::sent);
        ASSERT_EQ(device.Read(request.size()), request);
        const auto before = wiretest::Clock::now();
        device.Write(reply);
        ASSERT_TRUE(host.Until(Got(Kind::read, reply)));
        EXPECT_GE(host.seen.back().stamp.steady, before);
        EXPECT_LE(host.seen.back().stamp.steady, wiretest::Clock::now());
        EXPECT_EQ(host.seen.back().due, host.seen.back().stamp.steady);
    };
    exchange(0);
    // It may still be on its way to the poll that leaves the input to the host: a loaded
    // machine's scheduler, a lock it met, count as sleeps that are not the replies'.
    const auto before = WorkerAsleep();
    ASSERT_TRUE(before.has_value());
    ASSERT_TRUE(before->inPoll) << "the worker never went back to its poll()";
    std::string requests = "request 0";
    std::string replies = "reply 0;";
    for (int i = 1; i <= 20; ++i) {
        exchange(i);
        requests += "request " + std::to_string(i);
        replies += "reply " + std::to_string(i) + ";";
    }
    // Woken for none of the 20 replies (a stray wake-up of the machine's aside).
    EXPECT_LE(Worker()->sleeps - before->sleeps, 2);
    EXPECT_EQ(host.All(Kind::read), replies);
    EXPECT_EQ(host.All(Kind::written), requests);
}

// What the worker read before the host took over is handed out before what the host reads,
// though both wait when the host looks.
TEST(HostReads, WhatTheWorkerReadBeforeComesFirstAndNothingIsLost) {
    testsupport::Pty device;
    const auto wire = wire::Wire::Open(On(device.path()));
    device.Write("first;");
    pollfd kept{wire->Descriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&kept, 1, 10'000), 1);  // read by the worker and kept, not taken yet
    ASSERT_TRUE(wire->HostReads());
    device.Write("second;");
    PollingHost host(*wire, true);
    ASSERT_TRUE(host.Until(Got(Kind::read, "second;")));
    EXPECT_EQ(host.All(Kind::read), "first;second;");
    device.Write("third;");
    ASSERT_TRUE(host.Until(Got(Kind::read, "third;")));
    EXPECT_EQ(host.All(Kind::read), "first;second;third;");
}

// The line pulled while the host reads: the worker is told lost and back as before, the host
// leaves the device alone meanwhile, and reads the one that came back.
TEST(HostReads, ALinePulledIsLostAndFoundAgainAndReadAfterItsComingBack) {
    for (const bool network : {false, true}) {
        SCOPED_TRACE(network ? "ser2net ended and started again" : "the terminal's plug pulled");
        testsupport::TempFolder folder;
        const std::string link = folder.Path() + "/ttyUSB0";
        auto first = std::make_unique<testsupport::Pty>();
        auto second = std::make_unique<testsupport::Pty>();
        std::optional<testsupport::Ser2net> server;
        if (network) {
            server.emplace(first->path());
        } else {
            std::filesystem::create_symlink(first->path(), link);
        }
        const auto wire = wire::Wire::Open(On(network ? server->Url() : link));
        ASSERT_TRUE(wire->HostReads());
        PollingHost host(*wire, true);
        ASSERT_EQ(wire->Send(Bytes("one")), wire::Wire::Sent::sent);
        EXPECT_EQ(first->Read(3), "one");
        first->Write("reply one;");
        ASSERT_TRUE(host.Until(Got(Kind::read, "reply one;")));

        if (network) {
            server->Stop();
        } else {
            first->CloseMaster();
        }
        ASSERT_TRUE(host.Until(Told(Kind::lost)));
        EXPECT_TRUE(wire->Gone());
        pollfd watched[2];
        wire->Watch(watched);
        EXPECT_EQ(watched[1].fd, -1) << "the host polls a device the worker has lost";
        if (network) {
            server->Start();
        } else {
            std::filesystem::remove(link);
            std::filesystem::create_symlink(second->path(), link);
        }
        ASSERT_TRUE(host.Until(Told(Kind::back)));
        // A host that sleeps until something comes must poll the device from now on.
        wire->Watch(watched);
        EXPECT_GE(watched[1].fd, 0) << "the host heard of the line's coming back, not polls it";
        testsupport::Pty& now = network ? *first : *second;
        ASSERT_EQ(wire->Send(Bytes("two")), wire::Wire::Sent::sent);
        EXPECT_EQ(now.Read(3), "two");
        now.Write("reply two;");
        ASSERT_TRUE(host.Until(Got(Kind::read, "reply two;")));
        EXPECT_EQ(Story(Joined(host.seen)), "read:reply one; lost back read:reply two;");
    }
}

// Outside a reply window the host's reads are paced as the worker's are: a trickle of single
// bytes is read in blocks, every byte once and in order.
TEST(HostReads, ATrickleOutsideAReplyWindowIsReadInBlocks) {
    testsupport::Pty device;
    const auto wire = wire::Wire::Open(On(device.path()));
    ASSERT_TRUE(wire->HostReads());
    PollingHost host(*wire, true);
    std::string sent;
    for (int i = 0; i < 400; ++i) {
        sent += static_cast<char>('a' + i % 26);
    }
    std::thread writer([&] {
        for (const char byte : sent) {
            device.Write(std::string(1, byte));
            std::this_thread::sleep_for(1ms);  // a slow line, a byte a millisecond
        }
    });
    const bool whole = host.Until(Got(Kind::read, sent));
    writer.join();
    ASSERT_TRUE(whole);
    EXPECT_EQ(host.All(Kind::read), sent);
    const auto reads = std::count_if(host.seen.begin(), host.seen.end(),
                                     [](const Seen& one) { return one.kind == Kind::read; });
    EXPECT_LT(reads, static_cast<long>(sent.size() / 4)) << "read byte by byte, unpaced";
}

// A connection reset under unread bytes hangs the socket up for both threads' polls; whichever
// reads what is left, every byte comes once and before the loss, and the host reads the
// connection that follows.
TEST(HostReads, AResetConnectionsLastBytesComeBeforeItsLoss) {
    int port = 0;
    const int listener = testsupport::ListenOnLoopback(port);
    ASSERT_GE(listener, 0);
    const auto wire = wire::Wire::Open(On("tcp://127.0.0.1:" + std::to_string(port)));
    ASSERT_TRUE(wire->HostReads());
    PollingHost host(*wire, true);
    const int first = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(first, 0);
    ASSERT_EQ(::write(first, "tail;", 5), 5);
    const linger reset{1, 0};
    ::setsockopt(first, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(first);
    ASSERT_TRUE(host.Until(Told(Kind::lost)));
    const int second = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(host.Until(Told(Kind::back)));
    ASSERT_EQ(::write(second, "again;", 6), 6);
    ASSERT_TRUE(host.Until(Got(Kind::read, "again;")));
    EXPECT_EQ(Story(Joined(host.seen)), "read:tail; lost back read:again;");
    ::close(second);
    ::close(listener);
}

}  // namespace
