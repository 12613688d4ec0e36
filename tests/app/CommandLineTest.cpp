// The program's command line, run as the built program with no display at all (no DISPLAY,
// no WAYLAND_DISPLAY, no QT_QPA_PLATFORM): what it prints, where, and its exit status. A
// program that tried to open a window here would fail instead.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/NetworkServers.h"
#include "support/Pty.h"
#include "support/TempFolder.h"

namespace {

// What one run leaves behind, as the tests compare it. status keeps its -1 when the pipes cannot
// be made, and gets -1 again when a signal ended the program, so it never passes for an exit
// status.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

using Home = testsupport::TempFolder;

// Runs program with the arguments and a home of its own; extra: NAME=value pairs.
Result RunProgramAt(const std::string& program, const std::vector<std::string>& arguments,
                    const Home& home, const std::vector<std::string>& extra = {}) {
    int out[2];
    int err[2];
    // O_CLOEXEC makes the exec close all four pipe ends in the child. The dup2 copies on
    // descriptors 1 and 2 do not inherit the flag, so the program holds exactly those two.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    // The environment is changed after the fork, so the test process keeps its own variables and
    // one run cannot affect the next.
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        // A developer's own settings must not leak into a run: a display would hide an attempt to
        // open a window, and the others could change the ports or the folder in use. They go
        // before extra is applied, so a test can set one of them again.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME",
                                 "MORVIK_COM1", "MORVIK_COM2", "MORVIK_COM3", "MORVIK_COM4"}) {
            ::unsetenv(name);
        }
        ::setenv("HOME", home.Path().c_str(), 1);
        // putenv keeps the pointer instead of copying the string. That holds here because extra
        // outlives the execv, which hands the program its own copy.
        for (const std::string& pair : extra) {
            ::putenv(const_cast<char*>(pair.c_str()));
        }
        // The path as the caller gave it becomes argv[0]. The pointers borrow from program and
        // arguments, which must stay unchanged until the execv.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Result result;
    // With the parent's write ends closed, a read returns 0 as soon as the child's side is gone.
    // An end left open here would keep that from happening.
    pollfd ends[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&result.out, &result.err};
    int open = 2;
    // Both pipes are drained together, because a program blocked on a full stderr pipe would never
    // finish the stdout someone was waiting for. The loop ends when both are at their end, or
    // after 20 seconds in which neither has anything to say.
    while (open > 0 && ::poll(ends, 2, 20000) > 0) {
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: a pipe closed with nothing left in it may report
            // only POLLHUP, and the read must still run to find its end.
            if (ends[i].fd < 0 || ends[i].revents == 0) {
                continue;
            }
            char block[4096];
            const ssize_t count = ::read(ends[i].fd, block, sizeof block);
            if (count <= 0) {
                ::close(ends[i].fd);
                // poll skips negative descriptors, so the entry can stay in the array and index i
                // goes on matching texts[i].
                ends[i].fd = -1;
                --open;
            } else {
                texts[i]->append(block, static_cast<std::size_t>(count));
            }
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // An exit status of 127 can also come from the child branch above, when the execv itself
    // failed; err is then empty.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

Result RunProgram(const std::vector<std::string>& arguments, const Home& home,
                  const std::vector<std::string>& extra = {}) {
    return RunProgramAt(MORVIK_PROGRAM, arguments, home, extra);
}

// The libraries the dynamic loader brought in for each process LD_DEBUG_OUTPUT=prefix wrote.
std::string LoadedLibraries(const std::string& folder) {
    std::string loaded;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // The loader adds a dot and the process number to the prefix, so ".../send/ld" becomes a
        // file such as "ld.1234". The files are joined in whatever order the folder gives them,
        // which is enough for searching.
        if (entry.path().filename().string().rfind("ld.", 0) == 0) {
            std::ifstream in(entry.path());
            loaded.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return loaded;
}

// Counts line breaks, so an unfinished last line does not count: "a\nb" gives 1.
std::size_t Lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

TEST(CommandLine, HelpAndVersionPrintAndEnd) {
    Home home;
    const Result help = RunProgram({"--help"}, home);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* option :
         {"--help", "--version", "--list-ports", "--com1 <PATH>", "--com4 <PATH>",
          "morvik --send --help", "morvik --plan FILE", "morvik --plan-from CAPTURE",
          "morvik --serve MAP", "morvik --monitor"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option << " in\n" << help.out;
    }
    EXPECT_EQ(help.out.find("<executable_name>"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("platform"), std::string::npos) << help.out;  // Qt's own, hidden

    const Result version = RunProgram({"--version"}, home);
    EXPECT_EQ(version.status, 0);
    // Compared whole, so any additional line on standard output fails the test.
    EXPECT_EQ(version.out, "Morvik " MORVIK_VERSION "\nLicence: MIT (Expat)\n");
    EXPECT_EQ(version.err, "");
    // Qt's own options are left for Qt, not refused.
    const Result withQtOption = RunProgram({"-platform", "offscreen", "--version"}, home);
    EXPECT_EQ(withQtOption.status, 0) << withQtOption.err;
    EXPECT_EQ(withQtOption.out, version.out);
    EXPECT_FALSE(std::filesystem::exists(home.Path() + "/.config"));  // neither looked at ports
}

TEST(CommandLine, BadOptionsSayOneLineAndExitWithTwo) {
    struct Row {
        std::vector<std::string> arguments;
        const char* said;
    };
    // The --com5 row puts a bad option after a good one: the run must be refused before
    // --list-ports prints anything.
    const std::vector<Row> rows = {
        {{"--frobnicate"}, "morvik: Unknown option 'frobnicate'."},
        {{"--com1"}, "morvik: Missing value after '--com1'."},
        {{"--com2="}, "morvik: --com2 needs the path of a device."},
        {{"stray"}, "morvik: Unexpected argument 'stray'."},
        {{"--list-ports", "--com5", "/dev/ttyUSB0"}, "morvik: Unknown option 'com5'."},
        {{"--probe"}, "morvik: --probe goes with --list-ports."},
    };
    Home home;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.said);
        const Result result = RunProgram(row.arguments, home);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(Lines(result.err), 1u) << result.err;
        // rfind with position 0 can only match at the start, so this means "begins with"; more may
        // follow on the same line.
        EXPECT_EQ(result.err.rfind(row.said, 0), 0u) << result.err;
    }
}

TEST(CommandLine, ListPortsShowsEachNumberItsDeviceAndTheRuleThatChoseIt) {
    Home home;
    const std::string missing = home.Path() + "/ttyUSB9";
    const std::string config = home.Path() + "/config";
    const std::string xdg = "XDG_CONFIG_HOME=" + config;
    // RunProgramAt unsets this name first and then applies the extra pairs, so the value reaches
    // the program.
    const std::string com3 = "MORVIK_COM3=/dev/null";
    const Result result = RunProgram({"--list-ports", "--com2", missing}, home, {xdg, com3});
    EXPECT_EQ(result.status, 0);
    // A path that is not there yet is kept, with a warning: the adapter may come later.
    EXPECT_EQ(result.err,
              "Morvik: " + missing + " does not exist (yet); COM2 opens it once it does\n");

    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each pass assigns end in the condition before using it. Text after the last line break would
    // be dropped: "a\nb\nc" gives "a" and "b".
    for (std::size_t end; (end = result.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(result.out.substr(start, end - start));
    }
    ASSERT_GE(lines.size(), 5u) << result.out;
    EXPECT_EQ(lines[0].rfind("Port", 0), 0u);
    for (const char* column : {"Device", "Chosen by", "Present", "What it is"}) {
        EXPECT_NE(lines[0].find(column), std::string::npos) << column;
    }
    // Splits a row at runs of two or more spaces. In "COM1  kept number  no" the first field ends
    // at 4, the next runs from 6 to 17 with its single space kept, and the last starts at 19.
    auto fields = [](const std::string& line) {
        std::vector<std::string> words;
        std::size_t at = 0;
        while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
            std::size_t end = line.find("  ", at);
            // One space apart is one field ("kept number"); columns are further apart.
            end = end == std::string::npos ? line.size() : end;
            words.push_back(line.substr(at, end - at));
            at = end;
        }
        return words;
    };
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(lines[n].rfind("COM" + std::to_string(n) + " ", 0), 0u) << lines[n];
    }
    EXPECT_EQ(fields(lines[2]), (std::vector<std::string>{"COM2", missing, "--com2", "no",
                                                          missing + " (not there)"}));
    EXPECT_EQ(fields(lines[3]),
              (std::vector<std::string>{"COM3", "/dev/null", "MORVIK_COM3", "yes", "/dev/null"}));
    // The numbers are kept where XDG_CONFIG_HOME says: their lock file is there.
    EXPECT_TRUE(std::filesystem::exists(config + "/morvik/com-numbers.lock"));
}

TEST(CommandLine, NetworkPortsAreListedWithoutConnectingAndProbedOnlyWhenAsked) {
    Home home;
    testsupport::Pty pty;
    testsupport::Ser2net server(pty.path());
    int listening = 0;
    const int listener = testsupport::ListenOnLoopback(listening);
    // Nothing here accepts connections on this listener, so one that is made stays queued and can
    // be seen after the program has ended.
    const std::string raw = "tcp://127.0.0.1:" + std::to_string(listening);
    const std::string closed = "rfc2217://127.0.0.1:" + std::to_string(testsupport::FreePort());
    const std::vector<std::string> ports = {"--list-ports", "--com1", server.Url(), "--com2", raw,
                                            "--com3",       closed};

    const Result listed = RunProgram(ports, home);
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.err, "") << "a network port is no missing file";
    EXPECT_NE(listed.out.find(server.Url() + "  --com1       -        network port (RFC 2217), "
                                             "not probed"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("network port (raw TCP), not probed"), std::string::npos);
    // A listening socket is readable when a connection is waiting. The timeout of 0 only looks,
    // which suffices because the program has already ended.
    pollfd connection{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&connection, 1, 0), 0) << "the list connected to " << raw;

    std::vector<std::string> probing = ports;
    probing.push_back("--probe");
    const Result probed = RunProgram(probing, home);
    EXPECT_EQ(probed.status, 0);
    EXPECT_NE(probed.out.find("--com1       yes      network port (RFC 2217), answers"),
              std::string::npos)
        << probed.out;
    // The port number is cut from the URL after its last colon, since it differs from run to run.
    EXPECT_NE(probed.out.find("--com3       no       network port (RFC 2217): 127.0.0.1 port " +
                              closed.substr(closed.rfind(':') + 1) + " refused the connection"),
              std::string::npos)
        << probed.out;
    EXPECT_EQ(::poll(&connection, 1, 0), 1) << "the probe did not connect to " << raw;
    ::close(listener);
}

// A run without a window must not pay for the window's libraries at start-up; everything else
// is the window program's, and that one does load Qt, which shows the check can see it.
TEST(CommandLine, SendLoadsNothingOfQtWhileTheWindowProgramDoes) {
    Home home;
    testsupport::Pty pty;
    const std::string debug = "LD_DEBUG=libs";
    const std::string sendLog = "LD_DEBUG_OUTPUT=" + home.Path() + "/send/ld";
    const std::string versionLog = "LD_DEBUG_OUTPUT=" + home.Path() + "/version/ld";
    // The loader creates its log files but not their folders. Two folders keep the logs of the two
    // runs apart.
    std::filesystem::create_directories(home.Path() + "/send");
    std::filesystem::create_directories(home.Path() + "/version");

    const Result sent = RunProgram({"--send", "01", "--port", pty.path(), "--reply-timeout", "0"},
                                   home, {debug, sendLog});
    EXPECT_EQ(sent.status, 1) << sent.err;  // no reply
    char byte = 0;
    // The byte on the other side of the terminal shows that the run really sent, so its library
    // list is that of a working send.
    EXPECT_EQ(::read(pty.master(), &byte, 1), 1);
    EXPECT_EQ(byte, 0x01);
    const std::string sendLoaded = LoadedLibraries(home.Path() + "/send");
    // Guards the next check: an empty log would also contain no Qt.
    EXPECT_NE(sendLoaded.find("libstdc++"), std::string::npos) << "no loader output";
    EXPECT_EQ(sendLoaded.find("libQt6"), std::string::npos) << sendLoaded;

    const Result version = RunProgram({"--version"}, home, {debug, versionLog});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_NE(LoadedLibraries(home.Path() + "/version").find("libQt6Core"), std::string::npos);
}

// The command finds the window program beside itself; a command copied away from it still runs
// --send and says plainly why there is no window.
TEST(CommandLine, ACommandWithoutItsWindowProgramStillSendsAndSaysWhy) {
    Home home;
    const std::string command = home.Path() + "/bin/morvik";
    const std::string window = home.Path() + "/lib/morvik/morvik-window";
    std::filesystem::create_directories(home.Path() + "/bin");
    // The copy goes into a bin folder with no lib folder beside it yet, so the window program
    // cannot be found.
    std::filesystem::copy_file(MORVIK_PROGRAM, command);

    const Result help = RunProgramAt(command, {"--send", "--help"}, home);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("--port"), std::string::npos) << help.out;

    const Result missing = RunProgramAt(command, {"--version"}, home);
    EXPECT_EQ(missing.status, 127);
    EXPECT_EQ(missing.out, "");
    // The path keeps its "/bin/.." because the message shows it as built from the command's own
    // folder. This text also tells the 127 from the one RunProgramAt gives for a failed execv.
    EXPECT_EQ(missing.err, "morvik: cannot start the window program " + home.Path() +
                               "/bin/../lib/morvik/morvik-window: No such file or directory\n");

    std::filesystem::create_directories(home.Path() + "/lib/morvik");
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // permissions change.
    std::ofstream(window) << "not a program\n";
    // With no execute bit the file is found but cannot be started, hence 126 instead of 127.
    std::filesystem::permissions(
        window, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const Result unrunnable = RunProgramAt(command, {"--version"}, home);
    EXPECT_EQ(unrunnable.status, 126);
    EXPECT_EQ(unrunnable.err, "morvik: cannot start the window program " + home.Path() +
                                  "/bin/../lib/morvik/morvik-window: Permission denied\n");

    // Put back beside it, the window program is found through a link to the command too.
    std::filesystem::remove(window);
    // copy_file refuses an existing target by default, so the dummy had to be removed first.
    std::filesystem::copy_file(MORVIK_WINDOW_PROGRAM, window);
    // The link lies outside bin, so a search starting from the link's own folder would miss lib;
    // the command has to follow the link to its real place.
    const std::string link = home.Path() + "/morvik-link";
    std::filesystem::create_symlink(command, link);
    const Result version = RunProgramAt(link, {"--version"}, home);
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "Morvik " MORVIK_VERSION "\nLicence: MIT (Expat)\n");
}
