// morvik --send where a test station would lose its verdict or its record: a request the
// exchange cannot hold, standard output that cannot be written, a record that cannot be kept,
// a write that never finishes. Each as a program, against the loop-back plug or a silent
// pseudo-terminal that keeps what it was sent.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "PlugFixture.h"
#include "Program.h"
#include "posix/UniqueFd.h"
#include "support/Pty.h"
#include "support/TextFile.h"

using namespace std::chrono_literals;

namespace {

using consoletest::Finished;
using consoletest::Program;

class ConsoleFailure : public consoletest::PlugFixture {
  protected:
    // A device that answers nothing and keeps every byte: what a refused run must not touch.
    testsupport::Pty silent;
    testsupport::EchoDevice silentReader{silent, false};

    std::string NothingSent() {
        std::this_thread::sleep_for(100ms);  // what was written has reached the reader
        return silentReader.Received();
    }
};

TEST_F(ConsoleFailure, ARequestLongerThanTheExchangeHoldsIsRefusedWhole) {
    auto padded = [](std::string text, std::size_t size) {
        text.resize(size, ' ');
        return text;
    };
    struct Case {
        std::vector<std::string> arguments;
        std::size_t characters;
    };
    const std::vector<Case> cases{
        {{"--send", padded("01 03 00 00 00 0A", 256)}, 256},
        // The CRC's four digits would have been cut to two: 01 03 00 00 00 0A C5.
        {{"--send", padded("01 03 00 00 00 0A", 252), "--crc"}, 256},
        {{"--send", std::string(254, 'A'), "--ascii"}, 256},  // with its CR LF
        // Counted in Windows-1252 bytes, not in UTF-8's: each é is one.
        {{"--send",
          [] {
              std::string text;
              for (int i = 0; i < 254; ++i) {
                  text += "\xC3\xA9";
              }
              return text;
          }(),
          "--ascii"},
         256},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--port", silent.path()});
        const Finished run = Run(arguments);
        EXPECT_EQ(run.status, 2) << c.characters;
        EXPECT_EQ(run.err, "morvik: too long: " + std::to_string(c.characters) +
                               " characters, at most 255\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(NothingSent(), "");
    // 255 with the CRC's digits is whole: the request goes out with both bytes of its CRC.
    const Finished longest =
        Run({"--send", padded("01 03 00 00 00 0A", 251), "--crc", "--port", device});
    EXPECT_EQ(longest.status, 1) << longest.err;  // the plug's echo alone: "echo only"
    EXPECT_EQ(longest.out.rfind("01 03 00 00 00 0A C5 CD \n", 0), 0u) << longest.out;
    EXPECT_NE(longest.out.find("verdicts: echo only 1\n"), std::string::npos) << longest.out;
}

TEST_F(ConsoleFailure, ASummaryThatCannotBeWrittenFailsTheRun) {
    const os::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.Valid());
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    os::UniqueFd closedPipe(ends[1]);
    ::close(ends[0]);  // nobody will ever read it
    struct Case {
        int output;
        std::vector<std::string> options;
        int status;
        std::string err;
    };
    const std::string fullDisk = "morvik: standard output: No space left on device\n";
    const std::vector<Case> cases{
        {full.Get(), {"--quiet"}, 1, fullDisk},  {full.Get(), {"--quiet", "--json"}, 1, fullDisk},
        {full.Get(), {}, 1, fullDisk},           {closedPipe.Get(), {"--quiet"}, 141, ""},
        {closedPipe.Get(), {"--json"}, 141, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"--send", "01", "--port", device};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Finished run = Run(arguments, c.output);
        EXPECT_EQ(run.status, c.status) << c.options.size() << " " << run.err;
        EXPECT_EQ(run.err, c.err);
    }
}

TEST_F(ConsoleFailure, JsonQuietPrintsOnlyTheResult) {
    const Finished run = Run({"--send", "01 03 00 00 00 0A", "--crc", "--port", device, "--json",
                              "--quiet", "--count", "2", "--delay", "100"});
    EXPECT_EQ(run.status, 1) << run.err;  // the plug's echo alone: "echo only"
    EXPECT_EQ(run.out.rfind("{\"type\":\"result\",\"requests\":2,", 0), 0u) << run.out;
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;  // one line
}

TEST_F(ConsoleFailure, ARecordThatCannotBeKeptIsRefusedBeforeAnythingIsSent) {
    const std::string fifo = folder.Path() + "/fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader that never reads: a capture opened on it would block at its first full write,
    // and one opened for writing without a reader waits for ever.
    const os::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader.Valid());
    const std::string lonelyFifo = folder.Path() + "/lonely.log";
    ASSERT_EQ(::mkfifo(lonelyFifo.c_str(), 0600), 0);
    const std::string linkToDevice = folder.Path() + "/device.log";
    ASSERT_EQ(::symlink(silent.path().c_str(), linkToDevice.c_str()), 0);
    struct Case {
        std::string capture;
        std::string why;
    };
    const std::vector<Case> cases{
        {folder.Path() + "/missing/run.log",
         "the folder " + folder.Path() + "/missing does not exist"},
        {fifo, "it is not a regular file"},
        {lonelyFifo, "it is not a regular file"},
        {"/dev/null", "it is not a regular file"},
        {folder.Path(), "it is not a regular file"},
        {linkToDevice, "it is not a regular file"},
        {"/dev/stdout", "it leads into /proc, not to a file"},
    };
    for (const auto& [option, what] :
         {std::pair{"--capture", "capture file"}, std::pair{"--junit", "report"}}) {
        for (const Case& c : cases) {
            const Finished run = Run({"--send", "01 03 00 00 00 0A", "--crc", "--port",
                                      silent.path(), option, c.capture});
            EXPECT_EQ(run.status, 2) << option << " " << c.capture;
            EXPECT_EQ(run.err, std::string("morvik: The ") + what + " " + c.capture +
                                   " cannot be opened: " + c.why + "\n");
            EXPECT_EQ(run.out, "");
        }
    }
    EXPECT_EQ(NothingSent(), "");
}

std::string Content(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Standard output on a regular file: /dev/stdout leads there through /proc, and a report
// renamed over it would replace the link /dev/stdout itself (which root may do).
TEST_F(ConsoleFailure, AReportOnStandardOutputIsRefusedAndLeavesItAlone) {
    const std::string outFile = folder.Path() + "/out.txt";
    const os::UniqueFd out(::open(outFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(out.Valid());
    struct stat before {};
    ASSERT_EQ(::lstat("/dev/stdout", &before), 0);
    const Finished run =
        Run({"--send", "01", "--port", silent.path(), "--junit", "/dev/stdout"}, out.Get());
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.err,
              "morvik: The report /dev/stdout cannot be opened: it leads into /proc, not to a "
              "file\n");
    struct stat after {};
    ASSERT_EQ(::lstat("/dev/stdout", &after), 0);
    EXPECT_TRUE(S_ISLNK(after.st_mode));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Content(outFile), "");
    EXPECT_EQ(NothingSent(), "");
}

TEST_F(ConsoleFailure, OneFileForTwoRecordsIsRefusedBeforeAnythingIsSent) {
    const std::string capture = folder.Path() + "/run.log";
    const std::string link = folder.Path() + "/link.log";
    ASSERT_EQ(::symlink("run.log", link.c_str()), 0);
    for (const std::string& report : {capture, folder.Path() + "/./run.log", link}) {
        const Finished run =
            Run({"--send", "01", "--port", silent.path(), "--capture", capture, "--junit", report});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err, "morvik: The capture file " + capture + " and the report " + report +
                               " are one file: each record needs a file of its own\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(std::ifstream(capture).good());
    EXPECT_EQ(NothingSent(), "");
}

// A report is renamed into place at the end, so a folder that takes no new file refuses it
// before the run, even where the old report could be written. The folder is made read-only on
// a mount of the run's own (a mount namespace, in a user namespace: root writes anywhere else).
TEST_F(ConsoleFailure, AReportWhoseFolderTakesNoNewFileIsRefusedBeforeTheRun) {
    const std::string locked = folder.Path() + "/locked";
    ASSERT_EQ(::mkdir(locked.c_str(), 0700), 0);
    const std::string report = locked + "/report.xml";
    std::ofstream(report) << "<old/>\n";
    const std::string script =
        "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && "
        "shift && exec \"$@\"";
    Program program("/usr/bin/unshare", With({"--map-root-user", "--mount", "/bin/sh", "-c", script,
                                              "sh", locked, MORVIK_PROGRAM, "--send", "01",
                                              "--port", silent.path(), "--junit", report}));
    const Finished run = program.Wait(30s);
    if (run.err.find("unshare: ") == 0 || run.err.find("mount: ") == 0) {
        GTEST_SKIP() << "no mount namespace of its own here: " << run.err;
    }
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.err, "morvik: The report " + report + " cannot be opened: its folder " + locked +
                           " cannot take a new file: Read-only file system\n");
    EXPECT_EQ(Content(report), "<old/>\n");
    EXPECT_EQ(NothingSent(), "");
}

// The capture is opened after standard output was closed: it must not take descriptor 1.
TEST_F(ConsoleFailure, AClosedStandardOutputLeavesTheCaptureItsOwn) {
    const std::string capture = folder.Path() + "/run.log";
    Program program("/bin/sh", With({"-c", "exec \"$0\" \"$@\" >&-", MORVIK_PROGRAM, "--send",
                                     "41 42", "--port", device, "--capture", capture}));
    const Finished run = program.Wait(30s);
    const std::string text = Content(capture);
    const auto lines = testsupport::Lines(text);
    ASSERT_EQ(lines.size(), 5u) << text << run.err;
    EXPECT_TRUE(lines[0].ends_with("  capture started")) << text;
    EXPECT_NE(lines[2].find("  TX  41 42"), std::string::npos) << text;
    EXPECT_NE(lines[3].find("  RX  41 42"), std::string::npos) << text;
    EXPECT_EQ(text.find("Summary:"), std::string::npos) << text;
}

TEST_F(ConsoleFailure, ACaptureThatStopsMidRunFailsIt) {
    // A file size limit is a full disk that only this program meets: the capture's writes end
    // in EFBIG once the file holds 2000 bytes.
    const std::string capture = folder.Path() + "/run.log";
    Program::Setup setup =
        With({"--fsize=2000", MORVIK_PROGRAM, "--send", "01 02 03 04", "--port", device, "--count",
              "40", "--delay", "50", "--quiet", "--capture", capture});
    Program program("/usr/bin/prlimit", setup);
    const Finished run = program.Wait(60s);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("morvik: The capture into " + capture + " stopped: File too large\n"),
              std::string::npos)
        << run.err;
    // Every request was answered: only the record makes it fail.
    EXPECT_NE(run.out.find("Summary: 40 requests, 40 responses"), std::string::npos) << run.out;
    EXPECT_GT(Content(capture).size(), 1000u);
}

// Bytes waiting to be read at the end of a pipe or a terminal's master side.
int Waiting(int descriptor) {
    int bytes = 0;
    return ::ioctl(descriptor, FIONREAD, &bytes) == 0 ? bytes : -1;
}

TEST_F(ConsoleFailure, ASignalEndsARunWhoseStandardOutputNobodyReads) {
    for (const bool terminal : {false, true}) {
        for (const int signal : {SIGINT, SIGTERM}) {
            int ends[2] = {-1, -1};
            if (terminal) {
                ASSERT_EQ(::openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr), 0);
            } else {
                ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            }
            const os::UniqueFd unread(ends[0]);
            const os::UniqueFd written(ends[1]);
            Program program(MORVIK_PROGRAM,
                            With({"--send", "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10",
                                  "--port", device, "--count", "0", "--delay", "50"},
                                 written.Get()));
            // Stuck: the output has stopped growing with plenty in it.
            int before = -1;
            for (int tries = 0; tries < 60; ++tries) {
                std::this_thread::sleep_for(500ms);
                const int now = Waiting(unread.Get());
                if (now > 1000 && now == before) {
                    break;
                }
                before = now;
            }
            ASSERT_GT(before, 1000) << "terminal " << terminal;
            ASSERT_EQ(Waiting(unread.Get()), before) << "the run is not stuck in its write";
            program.Signal(signal);
            const Finished run = program.Wait(15s);
            EXPECT_EQ(run.status, 128 + signal) << "terminal " << terminal << ": " << run.err;
        }
    }
}

TEST_F(ConsoleFailure, APortNameThatCannotBeUsedSaysHowToMendIt) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    const std::vector<Case> cases{
        // Malformed names are refused like bad options, before anything is opened.
        {{"--port", "rfc2217://127.0.0.1"},
         2,
         "morvik: rfc2217://127.0.0.1: the form is rfc2217://HOST:PORT; the port number is "
         "missing (by --port)\n"},
        {{"--port", "tcp://:4000"},
         2,
         "morvik: tcp://:4000: the form is tcp://HOST:PORT; the host is missing or not a host "
         "name (by --port)\n"},
        {{"--port", "COM2", "--com2", "rfc2217://localhost:0"},
         2,
         "morvik: rfc2217://localhost:0: the form is rfc2217://HOST:PORT; the port is a number "
         "from 1 to 65535 (COM2 is rfc2217://localhost:0, by --com2)\n"},
        {{"--list-ports"},
         2,
         "morvik: Unknown option '--list-ports' (morvik --send --help lists the options)\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"--send", "01"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Finished run = Run(arguments);
        EXPECT_EQ(run.status, c.status) << c.err;
        EXPECT_EQ(run.err, c.err);
    }
}

TEST_F(ConsoleFailure, AComNumberWithoutADeviceSaysHowToGiveItOne) {
    // Which numbers stand for no device depends on the machine: the window's table says.
    Program table(MORVIK_PROGRAM, With({"--list-ports"}));
    const Finished listed = table.Wait(30s);
    ASSERT_EQ(listed.status, 0) << listed.err;
    int free = 0;
    for (int n = 4; n >= 1; --n) {
        if (listed.out.find("COM" + std::to_string(n) + "  -  ") != std::string::npos) {
            free = n;
        }
    }
    if (free == 0) {
        GTEST_SKIP() << "every COM number of this machine stands for a device:\n" << listed.out;
    }
    const std::string n = std::to_string(free);
    const Finished run = Run({"--send", "01", "--port", "COM" + n});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "morvik: COM" + n + " stands for no device: give it one with --com" + n +
                           " PATH or MORVIK_COM" + n +
                           "=PATH, or name the device with --port "
                           "PATH\n");
}

}  // namespace
