// Which COM number each adapter gets and keeps, through the real number file: runs of the
// program as steps (what is plugged in, when), and the file missing, corrupt or unwritable.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Plugs fake adapters into a FakeMachine, refreshes a ComPorts on its root and checks which of
// COM1 to COM4 each adapter holds. The number file is the sole memory between two ComPorts
// objects, so the tests pass state from run to run through it, damage it, or read it back with
// LoadNumbers and ParseNumbers. The times given to Refresh are small made-up counts that end up as
// last-seen times. An adapter built here is known by its serial number or, without one, by its n,
// which also names its node ttyUSBn.
FakeMachine::Usb Adapter(int n, const std::string& serial = "") {
    return testsupport::Ft232r(n, serial);
}

// A plug-in under another ttyUSB number: same adapter, same socket, new node.
FakeMachine::Usb Renumbered(FakeMachine::Usb usb, int tty) {
    // Only the node name changes; what else Adapter derived from n and the serial number stays,
    // and that is what must keep the COM number.
    usb.tty = testsupport::Numbered("ttyUSB", tty);
    return usb;
}

// One run of the program: change alters the machine, then the rows are compared. The machine is
// carried over between steps, so a step states only what differs from the one before.
struct Step {
    std::function<void(FakeMachine&)> change;
    std::array<const char*, 4> what;  // COM1..4 as the dialog shows them, root left out
};

struct Case {
    const char* story;
    std::vector<Step> steps;
};

std::string Shown(const ComPorts& ports, int n, const std::string& root) {
    // Without the root the expected texts stay the same for each temporary folder: a device under
    // root + /dev/ttyUSB1 shows as /dev/ttyUSB1. The root must not be empty, since an empty string
    // is found again at once and the loop would not end.
    std::string what = ports.RowFor(n).what;
    for (auto at = what.find(root); at != std::string::npos; at = what.find(root)) {
        what.erase(at, root.size());
    }
    return what;
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"first seen: board UART first, then adapters in name order",
         {{[](FakeMachine& m) {
               // The order of plugging in differs from the expected order and does not count: the
               // UART becomes COM1, A1 COM2 and B2 COM3.
               m.Plug(Adapter(2, "B2"));
               m.Plug(Adapter(1, "A1"));
               m.AddUart("ttyS0", "4", 0);
           },
           {"16550A UART - /dev/ttyS0", "FT232R USB UART (FTDI) - /dev/ttyUSB1",
            "FT232R USB UART (FTDI) - /dev/ttyUSB2", "free"}}}},
        {"replug under another ttyUSB number keeps the COM number",
         {{[](FakeMachine& m) { m.Plug(Adapter(1, "A1")); },
           {"FT232R USB UART (FTDI) - /dev/ttyUSB1", "free", "free", "free"}},
          {[](FakeMachine& m) { m.Unplug("ttyUSB1"); },
           {"not connected (FT232R USB UART, A1)", "free", "free", "free"}},
          {[](FakeMachine& m) {
               m.Plug(Adapter(1, "B1"));  // another adapter takes its old node
               // A1 returns with another n and node but the same serial number, and gets COM1
               // back; B1, although on A1's old node, is new and takes COM2.
               m.Plug(Renumbered(Adapter(5, "A1"), 2));
           },
           {"FT232R USB UART (FTDI) - /dev/ttyUSB2", "FT232R USB UART (FTDI) - /dev/ttyUSB1",
            "free", "free"}}}},
        {"two identical adapters without serial numbers, by-id link changing hands",
         {{[](FakeMachine& m) {
               m.Plug(Adapter(1));
               m.Plug(Adapter(2));
               // Without serial numbers both adapters claim the same by-id name, and the one link
               // can lead to just one of them.
               m.LinkById("usb-FTDI_FT232R_USB_UART-if00-port0", "ttyUSB2");
           },
           {"FT232R USB UART (FTDI) - /dev/ttyUSB1", "FT232R USB UART (FTDI) - /dev/ttyUSB2",
            "free", "free"}},
          {[](FakeMachine& m) {
               m.Unplug("ttyUSB1");
               m.Unplug("ttyUSB2");
               m.Plug(Renumbered(Adapter(2), 1));  // plugged in again the other way round
               m.Plug(Renumbered(Adapter(1), 2));
               // The link leads to ttyUSB2 as before, but adapter 1 is behind that node now. COM1
               // has to follow adapter 1 there and COM2 adapter 2 to ttyUSB1; a number tied to the
               // link would leave COM2 on ttyUSB2.
               m.LinkById("usb-FTDI_FT232R_USB_UART-if00-port0", "ttyUSB2");
           },
           {"FT232R USB UART (FTDI) - /dev/ttyUSB2", "FT232R USB UART (FTDI) - /dev/ttyUSB1",
            "free", "free"}}}},
        {"all four held: a newcomer takes the number absent longest, none while all are there",
         {{[](FakeMachine& m) {
               for (int n = 1; n <= 4; ++n) {
                   m.Plug(Adapter(n, testsupport::Numbered("S", n)));
               }
           },
           {"FT232R USB UART (FTDI) - /dev/ttyUSB1", "FT232R USB UART (FTDI) - /dev/ttyUSB2",
            "FT232R USB UART (FTDI) - /dev/ttyUSB3", "FT232R USB UART (FTDI) - /dev/ttyUSB4"}},
          {[](FakeMachine& m) { m.Unplug("ttyUSB3"); },
           {"FT232R USB UART (FTDI) - /dev/ttyUSB1", "FT232R USB UART (FTDI) - /dev/ttyUSB2",
            "not connected (FT232R USB UART, S3)", "FT232R USB UART (FTDI) - /dev/ttyUSB4"}},
          {[](FakeMachine& m) { m.Unplug("ttyUSB1"); },
           {"not connected (FT232R USB UART, S1)", "FT232R USB UART (FTDI) - /dev/ttyUSB2",
            "not connected (FT232R USB UART, S3)", "FT232R USB UART (FTDI) - /dev/ttyUSB4"}},
          {[](FakeMachine& m) { m.Plug(Adapter(5, "S5")); },
           {"not connected (FT232R USB UART, S1)", "FT232R USB UART (FTDI) - /dev/ttyUSB2",
            "FT232R USB UART (FTDI) - /dev/ttyUSB5", "FT232R USB UART (FTDI) - /dev/ttyUSB4"}},
          {[](FakeMachine& m) {
               // S5 took COM3 because S3 had been gone since run 2 and S1 only since run 3. Now
               // COM1 is the one number whose holder is absent: S6 takes it and S7 goes without.
               m.Plug(Adapter(6, "S6"));
               m.Plug(Adapter(7, "S7"));  // no number left for it
           },
           {"FT232R USB UART (FTDI) - /dev/ttyUSB6", "FT232R USB UART (FTDI) - /dev/ttyUSB2",
            "FT232R USB UART (FTDI) - /dev/ttyUSB5", "FT232R USB UART (FTDI) - /dev/ttyUSB4"}}}},
    };
    return cases;
}

using Folder = testsupport::TempFolder;

// What was written to standard error before this call: the capture reads on its own thread.
std::string SaidUntilNow(const testsupport::StderrCapture& said) {
    static const std::string kMark = "-- end of the run --\n";
    (void)std::fputs(kMark.c_str(), stderr);
    (void)std::fflush(stderr);
    // Once the mark has come through, what was written before it has too, since the stream keeps
    // its order.
    said.WaitFor(kMark);
    const std::string text = said.Text();
    return text.substr(0, text.rfind(kMark));
}

// Steps on by one character, so overlapping matches count too. An empty part would match at each
// position, size() + 1 times, so callers keep it out.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

ComPorts::Options OptionsFor(const FakeMachine& machine, const std::string& file) {
    ComPorts::Options options;
    options.root = machine.Root();
    options.numberFile = file;
    return options;
}

}  // namespace

// Each step is a new run of the program, reading what the last one wrote.
TEST(ComNumbers, KeptFromRunToRun) {
    for (const Case& c : Cases()) {
        // Machine and folder outlive the steps of a story; ComPorts does not, so what a run knows
        // of earlier ones can come from the file alone.
        FakeMachine machine;
        Folder config;
        const std::string file = config.Path() + "/morvik/com-numbers";
        // Ten units a run give each run its own time, which decides whose number has been absent
        // longest.
        std::int64_t now = 1000;
        for (std::size_t s = 0; s < c.steps.size(); ++s) {
            SCOPED_TRACE(std::string(c.story) + ", run " + std::to_string(s + 1));
            c.steps[s].change(machine);
            ComPorts ports(OptionsFor(machine, file));
            ports.Refresh(now);
            now += 10;
            for (int n = 1; n <= 4; ++n) {
                EXPECT_EQ(Shown(ports, n, machine.Root()), c.steps[s].what[n - 1]) << "COM" << n;
            }
        }
    }
}

TEST(ComNumbers, ANumberOpensTheStableNameOfItsAdapter) {
    FakeMachine machine;
    Folder config;
    machine.Plug(Adapter(1, "A1"));
    ComPorts ports(OptionsFor(machine, config.Path() + "/com-numbers"));
    ports.Refresh(1);
    const ComPorts::Row row = ports.RowFor(1);
    // The path is the by-id link, not /dev/ttyUSB1, which can belong to another adapter after the
    // next replug.
    EXPECT_EQ(row.path.path, machine.ById("usb-FTDI_FT232R_USB_UART_A1-if00-port0"));
    EXPECT_EQ(row.path.rule, devices::PathRule::kept);
    EXPECT_TRUE(row.present);
    // A number without an adapter still has a path, here ttyS1 for COM2, but is not marked
    // present.
    EXPECT_EQ(ports.RowFor(2).path.path, machine.Dev("ttyS1"));
    EXPECT_FALSE(ports.RowFor(2).present);
}

// Whatever is wrong with the file, the run goes on with the numbers handed out as they would
// have been, and says so once on standard error.
struct FileCase {
    const char* problem;
    std::function<std::string(const std::string& folder)> prepare;  // gives the file's path
    const char* said;   // on standard error; empty: nothing
    std::size_t lines;  // said on standard error in all
    bool kept;          // the next run sees this run's numbers
};

TEST(ComNumbers, AFileThatCannotBeUsedNeverStopsTheRun) {
    const std::vector<FileCase> cases = {
        {"missing (the first run)", [](const std::string& f) { return f + "/morvik/com-numbers"; },
         "", 0, true},
        {"corrupt lines",
         [](const std::string& f) {
             // COM9 is outside COM1 to COM4 and garbage has no fields, yet the two bad lines make
             // one message. The COM4 line is good and leaves COM1 and COM2 free for the UART and
             // the adapter.
             std::ofstream(f + "/com-numbers")
                 << "COM9\t/dev/x\t1\n"
                    "garbage\n"
                    "COM4\t/dev/serial/by-id/usb-gone\t5\tGone one\t\n";
             return f + "/com-numbers";
         },
         "line 1 and others are not understood and left out", 1, true},
        {"unreadable (a folder stands there)",
         [](const std::string& f) {
             std::filesystem::create_directory(f + "/com-numbers");
             return f + "/com-numbers";
         },
         "cannot read it", 1, false},
        {"in a folder that cannot be made",
         [](const std::string& f) {
             std::ofstream(f + "/config") << "a file where the folder would go\n";
             return f + "/config/morvik/com-numbers";
         },
         "was not written", 1, false},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.problem);
        FakeMachine machine;
        Folder config;
        const std::string file = c.prepare(config.Path());
        machine.Plug(Adapter(2, "B2"));
        machine.AddUart("ttyS0", "4", 0);
        // Stands before ComPorts is made, so that messages from its constructor are caught as well
        // as those from Refresh.
        testsupport::StderrCapture said;
        {
            ComPorts ports(OptionsFor(machine, file));
            ports.Refresh(100);
            ports.Refresh(101);  // said once, not at each look
            EXPECT_EQ(Shown(ports, 1, machine.Root()), "16550A UART - /dev/ttyS0");
            EXPECT_EQ(Shown(ports, 2, machine.Root()), "FT232R USB UART (FTDI) - /dev/ttyUSB2");
        }
        const std::string text = SaidUntilNow(said);
        EXPECT_EQ(Count(text, "\n"), c.lines) << text;
        // For a silent case there is no text to start with the prefix, and Count of an empty
        // string would not be 0.
        if (*c.said != '\0') {
            EXPECT_EQ(Count(text, c.said), 1u) << text;
            EXPECT_EQ(text.rfind("Morvik: ", 0), 0u) << text;
        }
        // The next run: the adapter plugged in first now, where the file was kept.
        machine.Unplug("ttyUSB2");
        machine.Plug(Adapter(1, "A1"));
        ComPorts next(OptionsFor(machine, file));
        next.Refresh(200);
        // Where the file was kept, COM2 stays with the absent B2 and A1 has to go elsewhere.
        // Otherwise the run starts from nothing: the UART takes COM1 again and A1 the next number,
        // COM2.
        EXPECT_EQ(Shown(next, 2, machine.Root()), c.kept ? "not connected (FT232R USB UART, B2)"
                                                         : "FT232R USB UART (FTDI) - /dev/ttyUSB1");
    }
}

TEST(ComNumbers, CorruptLinesAreLeftOutAndTheGoodOnesKept) {
    FakeMachine machine;
    Folder config;
    const std::string file = config.Path() + "/com-numbers";
    std::ofstream(file) << "# a comment\n"
                           "COM2\t/dev/serial/by-id/usb-gone\tnot-a-time\tX\t\n"
                           "COM3\t/dev/serial/by-id/usb-kept\t5\tKept one\tK1\n"
                           "COM1\t/dev/serial/by-id/usb-kept\t6\tTwice\t\n";
    testsupport::StderrCapture said;
    ComPorts ports(OptionsFor(machine, file));
    ports.Refresh(10);
    EXPECT_EQ(ports.RowFor(3).what, "not connected (Kept one, K1)");
    EXPECT_EQ(ports.RowFor(1).what, "free");
    EXPECT_EQ(ports.RowFor(2).what, "free");
    const std::string text = SaidUntilNow(said);
    EXPECT_EQ(Count(text, "line 2 and others are not understood"), 1u) << text;
    // Rewritten clean.
    std::ifstream written(file);
    std::stringstream content;
    content << written.rdbuf();
    EXPECT_EQ(content.str().find("not-a-time"), std::string::npos);
    // The time is still 5 after Refresh(10), as an adapter that is not there is not marked as
    // seen.
    EXPECT_NE(content.str().find("COM3\t/dev/serial/by-id/usb-kept\t5\tKept one\tK1\n"),
              std::string::npos);
}

TEST(ComNumberFile, FollowsTheXdgRules) {
    struct Row {
        const char* xdg;
        const char* home;
        const char* path;
    };
    // The XDG value counts only if it is an absolute path; unset, empty or relative falls back to
    // .config in the home folder. A slash at its end is not doubled. Without either the path is
    // empty.
    const Row rows[] = {
        {"/x/config", "/home/u", "/x/config/morvik/com-numbers"},
        {"/x/config/", "/home/u", "/x/config/morvik/com-numbers"},
        {nullptr, "/home/u", "/home/u/.config/morvik/com-numbers"},
        {"", "/home/u", "/home/u/.config/morvik/com-numbers"},
        {"relative/config", "/home/u", "/home/u/.config/morvik/com-numbers"},
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(devices::ComNumberFilePath(row.xdg, row.home), row.path)
            << (row.xdg ? row.xdg : "(unset)") << " " << (row.home ? row.home : "(unset)");
    }
}

TEST(ComNumberFile, IsWrittenPrivatelyAndInOneStep) {
    FakeMachine machine;
    Folder config;
    const std::string file = config.Path() + "/new/morvik/com-numbers";
    machine.Plug(Adapter(1, "A1"));
    ComPorts ports(OptionsFor(machine, file));
    ports.Refresh(42);
    struct stat folder {};
    ASSERT_EQ(::stat((config.Path() + "/new/morvik").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(config.Path() + "/new/morvik")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // No temporary left; the lock file stays, as it is locked, never replaced.
    EXPECT_EQ(names, (std::vector<std::string>{"com-numbers", "com-numbers.lock"}));
    const devices::LoadedNumbers loaded = devices::LoadNumbers(file);
    EXPECT_EQ(loaded.problem, "");
    EXPECT_EQ(loaded.numbers[0].stableName, machine.ById("usb-FTDI_FT232R_USB_UART_A1-if00-port0"));
    EXPECT_EQ(loaded.numbers[0].lastSeen, 42);
}

// The user's file stays the user's: a rewrite keeps its mode and, where the name is a symbolic
// link (a dotfiles folder), writes the file the link leads to and leaves the link.
TEST(ComNumberFile, ARewriteKeepsTheModeAndWritesThroughSymbolicLinks) {
    struct Case {
        const char* what;
        // Makes the name the program is given; returns the file that holds the numbers.
        std::function<std::string(const std::string& folder, const std::string& name)> make;
        mode_t mode;
    };
    const std::vector<Case> cases = {
        {"a private file", [](const std::string&, const std::string& name) { return name; }, 0600},
        {"an absolute link",
         [](const std::string& folder, const std::string& name) {
             std::filesystem::create_directory(folder + "/dotfiles");
             const std::string target = folder + "/dotfiles/com-numbers";
             std::filesystem::create_symlink(target, name);
             return target;
         },
         0640},
        {"a relative link to a link",
         [](const std::string& folder, const std::string& name) {
             std::filesystem::create_directory(folder + "/dotfiles");
             std::filesystem::create_symlink("dotfiles/middle", name);
             // Relative to the folder of the link itself, so name leads to dotfiles/middle and
             // that to dotfiles/real.
             std::filesystem::create_symlink("real", folder + "/dotfiles/middle");
             return folder + "/dotfiles/real";
         },
         0660},
    };
    // Under mask 022 a file created with mode 0660 comes out as 0640, so a rewrite that merely
    // creates a new file cannot pass the last case; the mode has to be set.
    const mode_t savedMask = ::umask(022);
    for (const Case& c : cases) {
        FakeMachine machine;
        Folder config;
        const std::string name = config.Path() + "/com-numbers";
        const std::string file = c.make(config.Path(), name);
        std::ofstream(file) << "COM3\t/dev/serial/by-id/usb-kept\t5\tKept one\tK1\n";
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        std::vector<std::filesystem::path> links;
        for (std::filesystem::path at = name; std::filesystem::is_symlink(at);) {
            links.push_back(at);
            const std::filesystem::path next = std::filesystem::read_symlink(at);
            // A relative target counts from the folder of its link, not from the working
            // directory.
            at = next.is_absolute() ? next : at.parent_path() / next;
        }
        machine.Plug(Adapter(1, "A1"));
        ComPorts ports(OptionsFor(machine, name));
        ports.Refresh(42);  // a new adapter takes COM1: the file is rewritten
        const devices::LoadedNumbers loaded = devices::LoadNumbers(file);
        // Read from the file at the end of the links: 42 in COM1 shows that the new text arrived
        // there, and COM3 that the old line survived.
        EXPECT_EQ(loaded.numbers[0].lastSeen, 42) << c.what;
        EXPECT_EQ(loaded.numbers[2].stableName, "/dev/serial/by-id/usb-kept") << c.what;
        for (const auto& link : links) {
            EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.what << ": " << link;
        }
        struct stat status {};
        // lstat does not follow links, so a link put in the file's place would fail the next
        // check.
        ASSERT_EQ(::lstat(file.c_str(), &status), 0) << c.what;
        EXPECT_TRUE(S_ISREG(status.st_mode)) << c.what;
        EXPECT_EQ(status.st_mode & 07777, c.mode) << c.what;
    }
    ::umask(savedMask);
}

TEST(ComNumberFile, CrlfLineEndsReadAsLf) {
    const std::string lf =
        "# Morvik's COM numbers\n"
        "COM3\t/dev/serial/by-id/usb-kept\t5\tKept one\tK1\n"
        "\n"
        "COM1\t/dev/serial/by-id/usb-other\t6\tOther\t\n";
    std::string crlf;
    // The blank line becomes a lone carriage return, which must not count as a bad line; at the
    // end of the COM1 line the return would otherwise become the serial number.
    for (const char c : lf) {
        crlf += c == '\n' ? "\r\n" : std::string(1, c);
    }
    const devices::ParsedNumbers fromLf = devices::ParseNumbers(lf);
    const devices::ParsedNumbers fromCrlf = devices::ParseNumbers(crlf);
    EXPECT_TRUE(fromCrlf.badLines.empty());
    for (int i = 0; i < devices::kComCount; ++i) {
        EXPECT_EQ(fromCrlf.numbers[i].stableName, fromLf.numbers[i].stableName) << i;
        EXPECT_EQ(fromCrlf.numbers[i].lastSeen, fromLf.numbers[i].lastSeen) << i;
        EXPECT_EQ(fromCrlf.numbers[i].name, fromLf.numbers[i].name) << i;
        EXPECT_EQ(fromCrlf.numbers[i].serialNumber, fromLf.numbers[i].serialNumber) << i;
    }
    // Equal results could also both be empty; these two fix real values, one from the last field,
    // where a carriage return would stick.
    EXPECT_EQ(fromCrlf.numbers[2].serialNumber, "K1");
    EXPECT_EQ(fromCrlf.numbers[0].name, "Other");
}

TEST(ComNumbers, AFifthAdapterWhileFourArePresentIsListedWithoutANumber) {
    FakeMachine machine;
    Folder config;
    for (int n = 1; n <= 5; ++n) {
        machine.Plug(Adapter(n, testsupport::Numbered("S", n)));
    }
    ComPorts ports(OptionsFor(machine, config.Path() + "/com-numbers"));
    ports.Refresh(1);
    // The four numbers go to S1 to S4 in name order, and with those four present S5 has nobody to
    // displace.
    const std::vector<ComPorts::Row> rows = ports.Unnumbered();
    ASSERT_EQ(rows.size(), 1u);
    // 0 stands for no number; the valid ones start at 1.
    EXPECT_EQ(rows[0].number, 0);
    EXPECT_EQ(rows[0].path.path, machine.ById("usb-FTDI_FT232R_USB_UART_S5-if00-port0"));
    EXPECT_TRUE(rows[0].present);
    EXPECT_EQ(rows[0].what, "FT232R USB UART (FTDI) - " + machine.Dev("ttyUSB5"));
}
