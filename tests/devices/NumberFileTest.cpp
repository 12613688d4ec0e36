// The number file is never lost and any number of processes agree on it: a file that cannot be
// read is left as it was, every look locks it and reads it again, and it is written only when
// what it records changed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devices/ComNumberFile.h"
#include "devices/ComPorts.h"
#include "support/FakeMachine.h"
#include "support/StderrCapture.h"
#include "support/TempFolder.h"

using devices::ComPorts;
using testsupport::FakeMachine;

namespace {

ComPorts::Options OptionsFor(const FakeMachine& machine, const std::string& file) {
    ComPorts::Options options;
    options.root = machine.Root();
    options.numberFile = file;
    return options;
}

std::string Content(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string Shown(const ComPorts& ports, int n, const std::string& root) {
    std::string what = ports.RowFor(n).what;
    for (auto at = what.find(root); at != std::string::npos; at = what.find(root)) {
        what.erase(at, root.size());
    }
    return what;
}

std::string Adapter(int n) {
    return "FT232R USB UART (FTDI) - /dev/" + testsupport::Numbered("ttyUSB", n);
}

struct Unreadable {
    const char* how;
    std::function<void(const std::string& file)> make;
    const char* said;
    bool needsNonRoot;  // root reads a file of mode 000
};

TEST(NumberFile, ThatCannotBeReadIsLeftByteForByteAndTheRunKeepsNumbersInMemory) {
    const std::vector<Unreadable> cases = {
        {"too large",
         [](const std::string& file) {
             std::ofstream out(file, std::ios::binary);
             out << "COM1\t/dev/serial/by-id/usb-kept\t5\tKept\tK\n";
             out << std::string(70 * 1024, '#') << "\n";
         },
         "it is too large to be a list of COM numbers", false},
        {"no permission to read",
         [](const std::string& file) {
             std::ofstream(file) << "COM1\t/dev/serial/by-id/usb-kept\t5\tKept\tK\n";
             ::chmod(file.c_str(), 0);
         },
         "cannot read it: Permission denied", true},
    };
    for (const Unreadable& c : cases) {
        SCOPED_TRACE(c.how);
        if (c.needsNonRoot && ::geteuid() == 0) {
            std::printf("not run as root, who may read anything: %s\n", c.how);
            continue;
        }
        FakeMachine machine;
        machine.Plug(testsupport::Ft232r(1, "A1"));
        testsupport::TempFolder config;
        const std::string file = config.Path() + "/com-numbers";
        c.make(file);
        ::chmod(file.c_str(), 0600);
        const std::string before = Content(file);
        c.make(file);  // again, with its mode
        struct stat was {};
        ASSERT_EQ(::stat(file.c_str(), &was), 0);

        testsupport::StderrCapture said;
        {
            ComPorts ports(OptionsFor(machine, file));
            ports.Refresh(100);
            EXPECT_EQ(Shown(ports, 1, machine.Root()), Adapter(1));
            machine.Plug(testsupport::Ft232r(2, "B2"));
            ports.Refresh(101);
            EXPECT_EQ(Shown(ports, 2, machine.Root()), Adapter(2));  // in memory, as ever
        }
        // Everything said before the mark.
        (void)std::fputs("-- mark --\n", stderr);
        (void)std::fflush(stderr);
        ASSERT_TRUE(said.WaitFor("-- mark --\n"));
        const std::string text = said.Text().substr(0, said.Text().find("-- mark --\n"));
        EXPECT_EQ(text, "Morvik: " + file + ": " + c.said +
                            "; it is left as it is, and the COM numbers are kept for this run "
                            "only\n");
        struct stat is {};
        ASSERT_EQ(::stat(file.c_str(), &is), 0);
        EXPECT_EQ(is.st_ino, was.st_ino);
        EXPECT_EQ(is.st_mode, was.st_mode);
        ::chmod(file.c_str(), 0600);
        EXPECT_TRUE(Content(file) == before);
    }
}

TEST(NumberFile, IsWrittenOnlyWhenWhatItRecordsChanged) {
    FakeMachine machine;
    machine.Plug(testsupport::Ft232r(1, "A1"));
    machine.Plug(testsupport::Ft232r(2, "B2"));
    testsupport::TempFolder config;
    const std::string file = config.Path() + "/com-numbers";
    ComPorts ports(OptionsFor(machine, file));
    ports.Refresh(100);  // a run's first look: numbers given, last seen written
    const std::string first = Content(file);
    ASSERT_NE(first.find("\t100\t"), std::string::npos) << first;

    // Marks the file so that a write shows even within the same second.
    auto mark = [&] {
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    };
    auto written = [&] {
        struct stat status {};
        EXPECT_EQ(::stat(file.c_str(), &status), 0);
        return status.st_mtim.tv_sec != 1000000000;
    };
    mark();
    for (std::int64_t now = 101; now < 105; ++now) {
        ports.Refresh(now);  // the dialog shown again, plug events of other devices
    }
    EXPECT_FALSE(written()) << "looks that change nothing write nothing";
    EXPECT_EQ(Content(file), first);

    machine.Unplug("ttyUSB2");  // gone: when it was last seen is written
    ports.Refresh(110);
    EXPECT_TRUE(written());
    EXPECT_NE(Content(file).find("usb-FTDI_FT232R_USB_UART_B2-if00-port0\t110\t"),
              std::string::npos)
        << Content(file);
    mark();
    ports.Refresh(111);
    EXPECT_FALSE(written());

    machine.Plug(testsupport::Ft232r(3, "C3"));  // a number given
    ports.Refresh(120);
    EXPECT_TRUE(written());
    EXPECT_EQ(Shown(ports, 3, machine.Root()), Adapter(3));
}

// What one process wrote, the next look of another one sees: a number given while the other
// looked away is neither given twice nor dropped.
TEST(NumberFile, ProcessesLookingInTurnKeepEachOthersNumbers) {
    FakeMachine machine;
    testsupport::TempFolder config;
    const std::string file = config.Path() + "/com-numbers";
    machine.Plug(testsupport::Ft232r(1, "A1"));
    ComPorts window(OptionsFor(machine, file));
    window.Refresh(100);

    machine.Plug(testsupport::Ft232r(2, "B2"));
    {
        ComPorts listing(OptionsFor(machine, file));  // morvik --list-ports beside the window
        listing.Refresh(110);
        EXPECT_EQ(Shown(listing, 2, machine.Root()), Adapter(2));
    }
    machine.Unplug("ttyUSB2");
    machine.Plug(testsupport::Ft232r(3, "C3"));
    window.Refresh(120);
    EXPECT_EQ(Shown(window, 1, machine.Root()), Adapter(1));
    EXPECT_EQ(Shown(window, 2, machine.Root()), "not connected (FT232R USB UART, B2)");
    EXPECT_EQ(Shown(window, 3, machine.Root()), Adapter(3));
}

// A machine with one adapter and a number file whose lock this test holds, as another process
// would (another open file conflicts in this process too).
struct HeldLock {
    HeldLock() {
        machine.Plug(testsupport::Ft232r(1, "A1"));
        held = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(held, 0);
        EXPECT_EQ(::flock(held, LOCK_EX), 0);
    }
    ~HeldLock() { Release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    void Release() {
        if (held >= 0) {
            ::close(held);
            held = -1;
        }
    }

    FakeMachine machine;
    testsupport::TempFolder config;
    std::string file = config.Path() + "/com-numbers";
    int held = -1;
};

// A look waits while another process holds the lock, and then reads what that one wrote.
TEST(NumberFile, ALookWaitsForTheLockAndReadsWhatItsHolderWrote) {
    HeldLock lock;
    const FakeMachine& machine = lock.machine;
    const std::string& file = lock.file;
    std::ofstream(file) << "COM1\t/dev/serial/by-id/usb-other\t5\tOther\t\n";

    int started[2];
    int results[2];
    ASSERT_EQ(::pipe(started), 0);
    ASSERT_EQ(::pipe(results), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(lock.held);  // the parent's lock stays the parent's
        (void)::write(started[1], "s", 1);
        ComPorts ports(OptionsFor(machine, file));
        ports.Refresh(100);
        const std::string said = ports.RowFor(3).path.path;
        (void)::write(results[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(started[1]);
    ::close(results[1]);
    char byte = 0;
    ASSERT_EQ(::read(started[0], &byte, 1), 1);
    pollfd result{results[0], POLLIN, 0};
    EXPECT_EQ(::poll(&result, 1, 300), 0) << "the look did not wait for the lock";
    // What the holder decided meanwhile.
    std::ofstream(file) << "COM1\t/dev/serial/by-id/usb-other\t5\tOther\t\n"
                        << "COM2\t/dev/serial/by-id/usb-third\t6\tThird\t\n";
    lock.Release();
    std::string said;
    char block[512];
    for (ssize_t count; (count = ::read(results[0], block, sizeof block)) > 0;) {
        said.append(block, static_cast<std::size_t>(count));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(said, machine.ById("usb-FTDI_FT232R_USB_UART_A1-if00-port0"));
    ::close(started[0]);
    ::close(results[0]);
}

// A holder that never lets go holds nobody up for long: the look goes on and says so.
TEST(NumberFile, ALockHeldTooLongDelaysALookButNeverStopsIt) {
    HeldLock lock;
    const FakeMachine& machine = lock.machine;
    const std::string& file = lock.file;
    testsupport::StderrCapture said;
    ComPorts ports(OptionsFor(machine, file));
    ports.Refresh(100);
    EXPECT_EQ(Shown(ports, 1, machine.Root()), Adapter(1));
    EXPECT_TRUE(said.WaitFor("; it is written at a later look")) << said.Text();
    EXPECT_FALSE(std::filesystem::exists(file));
    lock.Release();
    ports.Refresh(101);  // the lock is free now; what the first look gave is written
    EXPECT_EQ(devices::LoadNumbers(file).numbers[0].stableName,
              machine.ById("usb-FTDI_FT232R_USB_UART_A1-if00-port0"));
}

// Twenty processes at once, each plugging in an adapter of its own and looking, as a window or
// a --list-ports run would: each number is given to one adapter only, whatever the order, and
// the file stays well formed.
TEST(NumberFile, TwentyProcessesAtOnceGiveEachNumberToOneAdapter) {
    constexpr int kProcesses = 20;
    FakeMachine machine;
    testsupport::TempFolder config;
    const std::string file = config.Path() + "/com-numbers";
    // Plugging in takes it alone, looking shares it.
    const std::string plugging = config.Path() + "/plugging";
    int start[2];
    int results[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(results), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(start[1]);
            char go = 0;
            (void)::read(start[0], &go, 1);
            // An adapter is looked at only when whole: the links come with it here.
            const int plug = ::open(plugging.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ::flock(plug, LOCK_EX);
            machine.Plug(testsupport::Ft232r(i, testsupport::Numbered("S", i)));
            ::flock(plug, LOCK_SH);
            ComPorts ports(OptionsFor(machine, file));
            ports.Refresh(1000);
            ::close(plug);
            // What this process believes each number to be: "n stable-name" lines.
            std::string said;
            for (int n = 1; n <= 4; ++n) {
                const ComPorts::Row row = ports.RowFor(n);
                if (row.path.rule == devices::PathRule::kept) {
                    said += std::to_string(n) + " " + row.path.path + "\n";
                }
            }
            (void)::write(results[1], said.data(), said.size());  // under PIPE_BUF: whole
            ::_exit(0);  // the tree is the parent's to remove
        }
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(results[1]);
    ::close(start[1]);  // every child starts now
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string all;
    char block[4096];
    for (ssize_t count; (count = ::read(results[0], block, sizeof block)) > 0;) {
        all.append(block, static_cast<std::size_t>(count));
    }
    ::close(results[0]);

    std::map<int, std::set<std::string>> claims;
    std::istringstream lines(all);
    int number = 0;
    for (std::string name; lines >> number >> name;) {
        claims[number].insert(name);
    }
    ASSERT_EQ(claims.size(), 4u) << all;
    std::set<std::string> holders;
    for (const auto& [n, names] : claims) {
        EXPECT_EQ(names.size(), 1u) << "COM" << n << " given to more than one adapter:\n" << all;
        holders.insert(*names.begin());
    }
    EXPECT_EQ(holders.size(), 4u) << "an adapter holds two numbers:\n" << all;

    const devices::LoadedNumbers kept = devices::LoadNumbers(file);
    EXPECT_TRUE(kept.readable);
    EXPECT_FALSE(kept.badLines) << Content(file);
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(claims[n].count(kept.numbers[n - 1].stableName), 1u) << "COM" << n;
    }
}

}  // namespace
