// The window as a program ended by SIGTERM, SIGINT or SIGHUP, with its port open and during a
// continuous run: the program ends with the signal's status, its port closed through the
// component (APD.LOG written, the device's settings restored, exclusive use given back so that
// the next program, a normal user's, can open it), and a second signal while that runs ends it
// at once by itself, the device's settings put back and exclusive use given up by its handler.
// The program is this test's own binary, started again as the window.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "WindowFixture.h"
#include "support/LoopbackProcess.h"
#include "support/ProcessProbe.h"
#include "support/Pty.h"
#include "support/TempFolder.h"
#include "support/TextFile.h"

namespace {

using namespace std::chrono_literals;

// What the window is doing when the signal comes.
enum class Doing {
    portOpen,  // a request sent, the port open
    running,   // a continuous run in its pause of 30 s
    stuck,     // a continuous run at 300 baud on a device that takes nothing
};

const char* NameOf(Doing doing) {
    switch (doing) {
        case Doing::portOpen:
            return "open";
        case Doing::running:
            return "run";
        case Doing::stuck:
            break;
    }
    return "stuck";
}

// --- the program's side -----------------------------------------------------------------------

// Opens COM1 (its device is in $MORVIK_COM1) from the folder, does what it is told, and says on
// standard output "ready" and then, while it runs, the port's transmit room when it changes.
int RunWindow(int argc, char** argv, const std::string& doing, const char* folder) {
    if (::chdir(folder) != 0) {
        return 4;
    }
    QApplication application(argc, argv);
    apptest::Windows windows;
    TNewMainFRM& w = *windows.main;
    const bool stuck = doing == NameOf(Doing::stuck);
    if (stuck) {
        windows.params->DropBaudRate->setCurrentIndex(
            windows.params->DropBaudRate->findText(QStringLiteral("300")));
    }
    if (!apptest::OpenCom1(windows)) {
        return 3;
    }
    if (stuck) {
        w.radEditASCII->setChecked(true);
        w.SetEditText(std::string(port::TApdComPort::MaxTriggerLength, 'U'));
    } else {
        w.SetEditText("41 42");
    }
    w.SpinDelay->SetValue(doing == NameOf(Doing::running) ? 30000 : 300);
    w.ckCont->setChecked(doing != NameOf(Doing::portOpen));
    QTimer report;
    int lastRoom = -1;
    QObject::connect(&report, &QTimer::timeout, [&] {
        if (w.Exchange().State().Requests < 1) {
            return;
        }
        if (lastRoom < 0) {
            std::printf("ready\n");
        }
        if (const int room = w.ApdComPort1.TransmitRoom(); room != lastRoom) {
            std::printf("room %d\n", room);
            lastRoom = room;
        }
        std::fflush(stdout);
    });
    report.start(20);
    QTimer::singleShot(0, &w, [&] { w.btnGo->click(); });
    return QApplication::exec();
}

// --- the test's side --------------------------------------------------------------------------

std::string ProgramPath() {
    std::array<char, 4096> path{};
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    return length > 0 ? std::string(path.data(), static_cast<std::size_t>(length)) : "";
}

bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

// The window on a pseudo-terminal any user may open (so that only exclusive use can stop them),
// started as a program in a folder of its own.
class WindowProgram {
  public:
    explicit WindowProgram(Doing doing) {
        ::chmod(pty.path().c_str(), 0666);
        ::tcgetattr(pty.slave(), &before);
        ::setenv("MORVIK_COM1", pty.path().c_str(), 1);
        if (doing != Doing::stuck) {
            device = std::make_unique<testsupport::EchoDevice>(pty);
        }
        program = std::make_unique<testsupport::LoopbackProcess>(
            ProgramPath().c_str(),
            std::vector<std::string>{"--window", NameOf(doing), folder.Path()});
        ::unsetenv("MORVIK_COM1");
    }

    // Fills what the device side holds, so that what the window sends next stays in its port.
    void FillTheDevice() const {
        const int flags = ::fcntl(pty.slave(), F_GETFL);
        ::fcntl(pty.slave(), F_SETFL, flags | O_NONBLOCK);
        testsupport::FillUntilFull(pty.slave());
        ::fcntl(pty.slave(), F_SETFL, flags);
    }

    // Waits for the program's next line.
    std::string Said() { return program->FirstLine(); }

    // After the program ended: what the next program finds.
    void ExpectThePortClosedThroughTheComponent() {
        const std::string log = testsupport::Slurp(folder.Path() + "/APD.LOG");
        EXPECT_NE(log.find("writecom"), std::string::npos) << "APD.LOG: " << log;
        ExpectTheDeviceAsItWasAndFree();
    }

    void ExpectTheDeviceAsItWasAndFree() {
        termios after{};
        ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
        EXPECT_TRUE(SameSettings(before, after)) << "the device's settings were not restored";
        int exclusive = -1;
        ASSERT_EQ(::ioctl(pty.slave(), TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
        const std::string path = pty.path();
        const int opened = porttest::RunInChild(
            [&] {
                const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                return fd >= 0 ? 0 : errno;
            },
            porttest::As::Unprivileged);
        EXPECT_EQ(opened, 0) << "a normal user's open: " << std::strerror(opened);
    }

    testsupport::Pty pty;
    termios before{};
    testsupport::TempFolder folder;
    std::unique_ptr<testsupport::EchoDevice> device;
    std::unique_ptr<testsupport::LoopbackProcess> program;
};

// Over 100 bytes wait in the port that the device does not take: at 300 baud over 3.6 s on the
// line, more than closing may wait for.
bool WaitUntilBytesWait(WindowProgram& window) {
    for (std::string line = window.Said(); !line.empty(); line = window.Said()) {
        if (line.starts_with("room ") && std::stoi(line.substr(5)) < 4096 - 100) {
            return true;
        }
    }
    return false;
}

struct Ending {
    Doing doing;
    int signal;
};

class WindowSignal : public testing::TestWithParam<Ending> {};

TEST_P(WindowSignal, EndsWithItsStatusAfterClosingThePortThroughTheComponent) {
    const auto [doing, number] = GetParam();
    WindowProgram window(doing);
    ASSERT_EQ(window.Said(), "ready");
    if (doing == Doing::stuck) {
        window.FillTheDevice();
        ASSERT_TRUE(WaitUntilBytesWait(window));
    }
    // Within 10 s: a pause of 30 s is left at once, and closing waits at most its 2 s for the
    // bytes a stuck device does not take.
    EXPECT_EQ(window.program->StopWithSignal(number), number);
    window.ExpectThePortClosedThroughTheComponent();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, WindowSignal,
    testing::Values(Ending{Doing::portOpen, SIGTERM}, Ending{Doing::portOpen, SIGINT},
                    Ending{Doing::portOpen, SIGHUP}, Ending{Doing::running, SIGTERM},
                    Ending{Doing::running, SIGINT}, Ending{Doing::running, SIGHUP},
                    Ending{Doing::stuck, SIGTERM}),
    [](const testing::TestParamInfo<Ending>& info) {
        return std::string(NameOf(info.param.doing)) + "_" + sigabbrev_np(info.param.signal);
    });

// While closing waits for a device that takes nothing, a second signal ends the program at
// once: by the second one, where the first would have come after its 2 s, and with the port
// never closed, its handler has put the device's settings back and given up exclusive use.
TEST(WindowSignal, ASecondSignalWhileTheEndingRunsRestoresTheLineAndEndsTheProgram) {
    for (const auto& [first, second] : {std::pair{SIGTERM, SIGINT}, std::pair{SIGHUP, SIGTERM}}) {
        SCOPED_TRACE(std::string(sigabbrev_np(first)) + " then " + sigabbrev_np(second));
        WindowProgram window(Doing::stuck);
        ASSERT_EQ(window.Said(), "ready");
        window.FillTheDevice();
        ASSERT_TRUE(WaitUntilBytesWait(window));
        window.program->Signal(first);
        // Taken by its handler, which marks the ending.
        ASSERT_TRUE(testsupport::SignalSetBecomes(window.program->Pid(), "ShdPnd", first, false));
        EXPECT_EQ(window.program->StopWithSignal(second), second);
        EXPECT_FALSE(std::ifstream(window.folder.Path() + "/APD.LOG").good())
            << "the port's closing had finished";
        window.ExpectTheDeviceAsItWasAndFree();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--window") == 0) {
        int qtArgc = 1;
        return RunWindow(qtArgc, argv, argv[2], argv[3]);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
