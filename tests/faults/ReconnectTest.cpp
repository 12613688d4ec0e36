// The device comes back under the path of an open port, the way a USB adapter plugged in again
// does: a new pseudo-terminal linked where the old one was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FaultFixture.h"
#include "PortHost.h"
#include "port/PortTap.h"
#include "support/Pty.h"

namespace {

using namespace faulttest;
using porttest::Data;
using porttest::PortHost;
using testsupport::Pty;

// A second descriptor of a device side, to look at what the port did to it.
class Observer {
  public:
    // Must be opened before anyone marks the device exclusive, as the mark can make later openings
    // fail while descriptors already open go on working. O_NOCTTY keeps the terminal from becoming
    // the test's controlling one.
    explicit Observer(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    ~Observer() { ::close(fd_); }
    // The descriptor has one owner; a copy would close it a second time.
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;
    int Fd() const { return fd_; }
    // A failed query counts as not marked.
    bool MarkedExclusive() const {
        int marked = 0;
        return ::ioctl(fd_, TIOCGEXCL, &marked) == 0 && marked != 0;
    }

  private:
    int fd_;
};

// Whether any of the watched objects was opened, read or written since the last call.
bool Touched(int inotify) {
    alignas(inotify_event) char events[4096];
    bool touched = false;
    // The descriptor has to be non-blocking: the read that finds the queue empty then fails and
    // ends the loop. Events are drained to the end even after a hit, so none is left over for the
    // next call.
    for (ssize_t count; (count = ::read(inotify, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < count;) {
            inotify_event event;
            std::memcpy(&event, events + at, sizeof event);
            touched = touched || (event.mask & (IN_OPEN | IN_ACCESS | IN_MODIFY)) != 0;
            // Records vary in length: a 16-byte header, then len bytes of name. An event on the
            // watched object itself has len 0 and advances by 16; one with a padded name of 16
            // advances by 32.
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    return touched;
}

// A port opened on a link to one pseudo-terminal whose master is then closed. The lost
// terminal's number stays taken while the pair lives, so the next one made has another number,
// as a real adapter's successor would be a new device.
struct LostDevice {
    // The members are initialised in the order of their declaration, so the first terminal exists
    // by the time the link to it is made.
    explicit LostDevice(const std::string& linkName = "ttyUSB0") : link(Here(linkName)) {
        LinkInPlace(first.path(), link);
    }
    // Listens before opening so that the loss can't be told unheard. Returns only once the port
    // has noticed the loss, so callers start from a port that is waiting.
    void OpenAndLose(PortHost& host) {
        said.Listen(host.port);
        host.port.SetOpen(true);
        first.CloseMaster();
        ASSERT_TRUE(said.WaitFor(Said("is gone; waiting for it to come back")));
    }
    // The whole line as the port words it, newline included: for a link /work/ttyUSB0, "is back"
    // becomes "/work/ttyUSB0 (COM1) is back\n".
    std::string Said(const std::string& what) const { return link + " (COM1) " + what + "\n"; }
    // Waits until the port writes again.
    bool Reconnected(PortHost& host) const {
        // Probes with an empty string, which throws while the device is gone and otherwise adds no
        // byte to what the device side reads. Any other exception is let through and fails the
        // test.
        return Eventually([&] {
            try {
                host.port.TransmitString("");
                return true;
            } catch (const port::EDeviceGone&) {
                return false;
            }
        });
    }

    porttest::StatusRecord said;  // before any port that tells it
    Pty first;
    std::string link;
};

// AllRead keeps everything since the host began, so only what lies beyond the earlier size is
// compared; this lets the check follow other traffic.
void ExpectTrafficBothWays(PortHost& host, const Pty& device) {
    host.port.TransmitString("ping");
    EXPECT_EQ(device.Read(4), "ping");
    const std::size_t before = host.AllRead().size();
    device.Write("pong");
    ASSERT_TRUE(host.PumpUntil([&] { return host.AllRead().size() >= before + 4; }));
    EXPECT_EQ(host.AllRead().substr(before), "pong");
}

TEST(Reconnecting, ATerminalLinkedAnewIsReopenedWithTheSettingsTriggersAndExclusiveUse) {
    LostDevice lost;
    PortHost host(lost.link, false);
    // Set once, before the first opening. Finding them on the second terminal later means the port
    // applied them again by itself.
    host.port.SetBaud(9600);
    host.port.SetStopBits(2);
    lost.OpenAndLose(host);
    // Armed while there is no device at all, so it can only fire if triggers are kept until the
    // new terminal is opened.
    const auto handle = host.port.ArmDataTrigger("OK", false);
    EXPECT_THROW(host.port.TransmitString("x"), port::EDeviceGone);

    Pty second;
    const Observer observer(second.path());
    // The starting point: the mark seen later must then be the port's doing.
    ASSERT_FALSE(observer.MarkedExclusive());
    // The port holds its wake-up descriptor and the path's watch now, no device.
    const int whileGone = testsupport::OpenDescriptors();
    const auto linked = std::chrono::steady_clock::now();
    LinkInPlace(second.path(), lost.link);
    // The mark shows that the port has opened the terminal, not yet that it is ready for writing,
    // hence the second wait. The time printed is for information and has no limit to meet.
    ASSERT_TRUE(Eventually([&] { return observer.MarkedExclusive(); }));
    std::printf("reopened %.1f ms after the link was made\n", Since(linked));
    ASSERT_TRUE(lost.Reconnected(host));

    // A pseudo-terminal keeps 8 data bits and no parity whatever it is told.
    termios settings{};
    ASSERT_EQ(::tcgetattr(observer.Fd(), &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), speed_t{B9600});
    EXPECT_NE(settings.c_cflag & CSTOPB, 0u);
    // Line editing would hold back "pong" for want of a newline, and echo would send it back to
    // the device.
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
    // Two openings of one device conflict over flock even within one process, so the observer's
    // attempt must fail while the port holds the lock. LOCK_NB makes it fail instead of hanging
    // the test.
    EXPECT_NE(::flock(observer.Fd(), LOCK_EX | LOCK_NB), 0) << "not held exclusively";

    ExpectTrafficBothWays(host, second);
    second.Write("xxOKyy");
    // Searches instead of comparing, because "pong" from the check above is in AllRead too.
    ASSERT_TRUE(host.PumpUntil([&] { return host.AllRead().find("xxOKyy") != std::string::npos; }));
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(), Data(handle)), 1);

    // Said once each, also after another slow look.
    EXPECT_FALSE(host.PumpUntil([] { return false; }, 1500ms));
    EXPECT_EQ(lost.said.Count(lost.Said("is gone; waiting for it to come back")), 1u);
    EXPECT_EQ(lost.said.Count(lost.Said("is back")), 1u) << lost.said.Text();
    host.port.SetOpen(false);
    // The terminal and the observer count in both totals, so closing must give back just the
    // wake-up descriptor and the watch: 12 while gone would mean 10 now.
    EXPECT_EQ(testsupport::OpenDescriptorsSettled(whileGone - 2), whileGone - 2)
        << "something was left open";
}

// Puts a file of another kind under the path, in one step.
void PlaceInstead(const std::string& made, const std::string& path) {
    // Cleared first because rename can't put a folder over a file or a file over a folder. If path
    // is a symbolic link, only the link goes, not its target. The new object then appears
    // complete, with its contents already written.
    std::filesystem::remove_all(path);
    std::filesystem::rename(made, path);
}

TEST(Reconnecting, WhatIsNotACharacterDeviceIsNeverOpened) {
    LostDevice lost;
    PortHost host(lost.link, false);
    lost.OpenAndLose(host);

    const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    struct Kind {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const Kind kinds[] = {
        {"a regular file", [](const std::string& p) { std::ofstream(p) << "keep me"; }},
        {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    // The port stays in its waiting state through all three kinds. Each message names its kind, so
    // a wait can't be satisfied by the message of an earlier round.
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string made = Here("made");
        kind.make(made);
        struct stat before {};
        ASSERT_EQ(::stat(made.c_str(), &before), 0);
        // Set under the temporary name, since a watch follows the object through a rename. The
        // object is thus watched before the port can find it, and the move itself is not among the
        // events asked for.
        const int watch = ::inotify_add_watch(opens, made.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY);
        ASSERT_GE(watch, 0);
        PlaceInstead(made, lost.link);
        ASSERT_TRUE(lost.said.WaitFor(
            lost.Said("is " + std::string(kind.name) + ", not a serial device; still waiting")));
        // Asked only after the port has told its verdict, when it has certainly looked at the
        // object.
        EXPECT_FALSE(Touched(opens)) << "it was opened";
        ::inotify_rm_watch(opens, watch);  // the test's own removal of it is no concern
        struct stat after {};
        ASSERT_EQ(::stat(lost.link.c_str(), &after), 0);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_THROW(host.port.TransmitString("x"), port::EDeviceGone);
    }
    ::close(opens);

    Pty second;
    std::filesystem::remove_all(lost.link);
    LinkInPlace(second.path(), lost.link);
    ASSERT_TRUE(lost.Reconnected(host));
    ExpectTrafficBothWays(host, second);
    // Waits for the message before counting it, as a successful write doesn't show that the
    // message has been recorded. A count of one also means that none of the three wrong kinds was
    // announced as a return.
    EXPECT_TRUE(lost.said.WaitFor(lost.Said("is back")));
    EXPECT_EQ(lost.said.Count("is back"), 1u);
}

// One record of what the tap and the status callback heard, in the order they heard it.
class Heard final : public port::PortTap {
  public:
    void Opened(const port::TapOpening&) override { Add("opened"); }
    void Crossed(Kind kind, std::span<const std::uint8_t> bytes, const port::TapStamps&) override {
        Add((kind == Kind::received ? "received " : "sent ") +
            std::string(bytes.begin(), bytes.end()));
    }
    void Matched(std::uint16_t) override {}
    // Not part of the tap: the test's status callback calls it, which brings status messages into
    // the same sequence as the tap's blocks.
    void Told(const port::PortStatus& status) {
        static const char* const kNames[] = {"lost", "back", "problem"};
        // The status kind indexes kNames, so the names must follow the order of its enumerators.
        // The parentheses make a std::string first; without them two plain character pointers
        // would be added, which doesn't compile.
        Add(kNames[static_cast<int>(status.kind)] + (": " + status.text));
    }
    std::vector<std::string> Sequence() const {
        std::lock_guard lock(mutex_);
        return sequence_;
    }

  private:
    void Add(std::string what) {
        std::lock_guard lock(mutex_);
        sequence_.push_back(std::move(what));
    }
    // Mutable so that the const Sequence can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> sequence_;
};

TEST(Reconnecting, TheHostHearsLostProblemAndBackInStreamOrderWithTheTap) {
    LostDevice lost;
    // Before the host, so it outlives the worker that tells it.
    auto heard = std::make_shared<Heard>();
    PortHost host(lost.link, false);
    // In place before the port opens, or "opened" would be missing from the sequence.
    host.port.SetTap(heard);
    // Feeds two records: said, which the test can wait on, and heard, which keeps the order.
    // OpenAndLose isn't used here, as it would attach said alone.
    host.port.SetStatus([&](const port::PortStatus& status) {
        lost.said.Add(status);
        heard->Told(status);
    });
    host.port.SetOpen(true);
    lost.first.Write("last words");
    // The bytes must be read before the master closes, so that they come ahead of the loss in the
    // sequence.
    ASSERT_TRUE(host.PumpUntil([&] { return host.AllRead() == "last words"; }));
    lost.first.CloseMaster();
    ASSERT_TRUE(lost.said.WaitFor(lost.Said("is gone; waiting for it to come back")));
    const std::string made = Here("made");
    std::ofstream(made) << "keep me";
    PlaceInstead(made, lost.link);
    ASSERT_TRUE(lost.said.WaitFor("not a serial device"));
    Pty second;
    std::filesystem::remove_all(lost.link);
    LinkInPlace(second.path(), lost.link);
    ASSERT_TRUE(lost.said.WaitFor(lost.Said("is back")));
    second.Write("after");
    ASSERT_TRUE(host.PumpUntil([&] { return host.AllRead() == "last wordsafter"; }));
    host.port.SetTap(nullptr);

    const std::string name = lost.link + " (COM1)";
    // "opened" stands here once: the return of the device reaches the host as a "back" status, not
    // as another opening on the tap.
    const std::vector<std::string> expected = {
        "opened",
        "received last words",
        "lost: " + name + " is gone; waiting for it to come back",
        "problem: " + name + " is a regular file, not a serial device; still waiting",
        "back: " + name + " is back",
        "received after",
    };
    EXPECT_EQ(heard->Sequence(), expected);
}

// Two separate kernel mechanisms: a flock lets others open the device but not lock it, while the
// exclusive mark makes the opening itself fail.
enum class Holder { flockInAnotherProcess, exclusiveMark };

class ADeviceInUseWhenItReturns : public ::testing::TestWithParam<Holder> {};

TEST_P(ADeviceInUseWhenItReturns, IsTakenOnceItIsFree) {
    LostDevice lost;
    PortHost host(lost.link, false);
    lost.OpenAndLose(host);

    Pty second;
    const Observer observer(second.path());
    std::optional<porttest::DeviceHolder> holder;
    if (GetParam() == Holder::flockInAnotherProcess) {
        holder.emplace(second.path());
        ASSERT_TRUE(holder->Holding());
    } else {
        // Set through the observer's descriptor, which also clears it later. Either kind of hold
        // is in place before the link is made, so the port finds the device busy at its first
        // look.
        ASSERT_EQ(::ioctl(observer.Fd(), TIOCEXCL), 0);
    }

    LinkInPlace(second.path(), lost.link);
    ASSERT_TRUE(lost.said.WaitFor("Serial device " + lost.link +
                                  " (COM1) is in use by another program; still waiting\n"));
    EXPECT_THROW(host.port.TransmitString("x"), port::EDeviceGone);

    // Freeing the device leaves the link untouched, so the port has to try again without any
    // change at the path.
    if (holder) {
        holder->Release();
    } else {
        ASSERT_EQ(::ioctl(observer.Fd(), TIOCNXCL), 0);
    }
    ASSERT_TRUE(lost.said.WaitFor(lost.Said("is back")));
    ExpectTrafficBothWays(host, second);
    // However often the port tried meanwhile, the device being in use is told once.
    EXPECT_EQ(lost.said.Count("in use"), 1u) << lost.said.Text();
}

INSTANTIATE_TEST_SUITE_P(Holders, ADeviceInUseWhenItReturns,
                         ::testing::Values(Holder::flockInAnotherProcess, Holder::exclusiveMark));

TEST(Reconnecting, AFolderThatWentAwayAndCameBackIsFoundByTheSlowLook) {
    // The folder has to exist first, as LostDevice makes its link inside it.
    std::filesystem::create_directory(Here("by-id"));
    LostDevice lost("by-id/usb-adapter");
    PortHost host(lost.link, false);
    lost.OpenAndLose(host);
    // A watch belongs to the folder itself, not to its name, so one set on this folder ends with
    // it. The new folder of the same name has to be found by looking at the path again.
    std::filesystem::remove_all(Here("by-id"));

    Pty second;
    std::filesystem::create_directory(Here("by-id"));
    LinkInPlace(second.path(), lost.link);
    ASSERT_TRUE(lost.said.WaitFor(lost.Said("is back")));
    ExpectTrafficBothWays(host, second);
}

// Among terminals of its own the lowest free number is the lost one's, and no other program can
// take it first.
void LeaveAloneATerminalUnderTheLostOnesNumber() {
    // Held by pointer so that reset closes both ends and frees the number. LostDevice closes just
    // the master, which keeps the number taken.
    auto first = std::make_unique<Pty>();
    const std::string path = first->path();
    PortHost host(path);
    first.reset();
    ASSERT_TRUE(host.said.WaitFor(path + " (COM1) is gone"));
    const Pty second;
    // The premise of the test: unless the new terminal has the very path of the old one, the rest
    // would prove nothing.
    ASSERT_EQ(second.path(), path);
    ASSERT_TRUE(
        host.said.WaitFor(path + " (COM1) is another terminal now, under the lost one's number"));
    EXPECT_THROW(host.port.TransmitString("x"), port::EDeviceGone);
    // It is free for whoever made it.
    PortHost other(path);
    EXPECT_TRUE(other.port.Open());
    EXPECT_EQ(host.said.Count("is back"), 0u);
}

TEST(Reconnecting, ATerminalUnderTheLostOnesNumberIsLeftAlone) {
    // Skips with the reason given where private terminals can't be had, since the number might
    // otherwise go to another program.
    if (const auto reason = porttest::OwnTerminalsUnavailable()) {
        GTEST_SKIP() << *reason;
    }
    EXPECT_TRUE(porttest::RunWithOwnTerminals(LeaveAloneATerminalUnderTheLostOnesNumber))
        << "the child's failures are above";
}

}  // namespace
