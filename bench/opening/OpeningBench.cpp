// The real main window, offscreen, opening COM1 = rfc2217://127.0.0.1:PORT on a server that
// accepts the connection and never answers, so the opening runs to its 3 s bound: the longest
// time the GUI thread goes without running its event loop (a 10 ms timer), through the port
// dialog as a user opens it. The reference is the same opening waited for on the GUI thread
// (SetOpen(true)) in the same run, which is what the window did before it opened in its loop.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "RunSteps.h"
#include "WindowFixture.h"

namespace {

using apptest::LongestGap;
using apptest::Windows;

// Listens on 127.0.0.1 and never accepts: the kernel completes each connection, nobody speaks.
int SilentServer(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

struct Row {
    const char* what;
    double seconds;
    qint64 longestGapMs;
};

Row OnTheGuiThread(Windows& windows) {
    port::TApdComPort& port = windows.main->ApdComPort1;
    port.SetDevicePath(qEnvironmentVariable("MORVIK_COM1").toStdString());
    LongestGap gap;
    QElapsedTimer took;
    gap.Start();
    took.start();
    QTimer::singleShot(20, [&] {
        try {
            port.SetOpen(true);
        } catch (const std::exception&) {
        }
    });
    QTest::qWait(3500);
    gap.Stop();
    return {"SetOpen(true) on the GUI thread (reference)", took.elapsed() / 1000.0, gap.Longest()};
}

Row ThroughTheDialog(Windows& windows) {
    LongestGap gap;
    QElapsedTimer took;
    windows.script.Then(apptest::ClickOk()).Then(apptest::AcceptBox()).Then(apptest::ClickCancel());
    gap.Start();
    took.start();
    windows.main->btnComms->click();  // returns once the opening failed and the dialog is gone
    const double seconds = took.elapsed() / 1000.0;
    gap.Stop();
    return {"the window's Com Params, OK (the box, no Cancel)", seconds, gap.Longest()};
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    const int server = SilentServer(port);
    if (server < 0) {
        std::fprintf(stderr, "opening_bench: no listening socket\n");
        return 1;
    }
    qputenv("MORVIK_COM1", QStringLiteral("rfc2217://127.0.0.1:%1").arg(port).toUtf8());
    QApplication application(argc, argv);
    Windows windows;
    const Row reference = OnTheGuiThread(windows);
    const Row window = ThroughTheDialog(windows);
    std::printf("opening rfc2217://127.0.0.1 on a server that accepts and never answers\n");
    std::printf("%-52s %10s %16s %8s\n", "", "seconds", "longest gap ms", "ratio");
    for (const Row& row : {reference, window}) {
        std::printf(
            "%-52s %10.2f %16lld %8.3f\n", row.what, row.seconds,
            static_cast<long long>(row.longestGapMs),
            static_cast<double>(row.longestGapMs) / static_cast<double>(reference.longestGapMs));
    }
    ::close(server);
    return 0;
}
