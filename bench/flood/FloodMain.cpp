// Flood run: the real main window (offscreen unless a platform is chosen) with COM1 open on a
// tcp:// port whose server writes without end, as fast as the socket takes it, bytes nobody asked
// for. Every --sample-seconds it prints the bytes the server has written, the terminal's lines
// and the window's resident memory, for --seconds N in all. At the end: the resident memory
// before the flood, its peak, and the growth against the characters the terminal holds (the
// ratio of what the window keeps to what it shows).
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/Messages.h"
#include "app/NewMain.h"
#include "app/Params.h"
#include "support/BareMachine.h"
#include "support/NetworkServers.h"
#include "support/NumberOptions.h"
#include "support/ProcessProbe.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    double seconds = 60;
    double sampleSeconds = 5;
};

// Handles events for a while.
void Pump(std::chrono::milliseconds time) {
    QEventLoop pause;
    QTimer::singleShot(time, &pause, &QEventLoop::quit);
    pause.exec();
}

// A server on 127.0.0.1 that writes to its one client without end until it is ended.
class FloodServer {
  public:
    FloodServer() {
        listener_ = testsupport::ListenOnLoopback(port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FloodServer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int Port() const { return port_; }
    long long Written() const { return written_; }

  private:
    void Serve() {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        std::string block;
        for (int i = 0; block.size() < 4096; ++i) {
            block += static_cast<char>(' ' + i % 95);
        }
        // A send timeout, so that the end is seen while the window reads nothing.
        const timeval tick{0, 100'000};
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &tick, sizeof tick);
        while (!stop_) {
            const ssize_t n = ::send(client, block.data(), block.size(), MSG_NOSIGNAL);
            if (n > 0) {
                written_ += n;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                break;
            }
        }
        ::close(client);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> written_{0};
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!testsupport::ParseNumberOptions(
            argc, argv,
            {{"--seconds", &options.seconds}, {"--sample-seconds", &options.sampleSeconds}})) {
        std::fprintf(stderr, "usage: flood [--seconds N] [--sample-seconds S]\n");
        return 2;
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // Closing the port writes the dispatch log into the current folder: keep it out of the way.
    char folder[] = "/tmp/morvik-flood-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::filesystem::current_path(folder);

    QApplication app(argc, argv);
    int result = 0;
    {
        FloodServer server;
        const std::string path = "tcp://127.0.0.1:" + std::to_string(server.Port());
        ::setenv("MORVIK_COM1", path.c_str(), 1);
        testsupport::BareMachine machine;  // COM1 is what MORVIK_COM1 says
        TNewMainFRM main;
        NewMainFRM = &main;
        TParamsFRM params(machine.ports.get());
        ParamsFRM = &params;
        long long boxes = 0;
        messages::SetBoxObserver([&](QMessageBox& box) {
            ++boxes;
            box.accept();
        });
        main.show();
        Pump(std::chrono::milliseconds(200));
        const long before = testsupport::ResidentKilobytes();

        QTimer::singleShot(0, &params, [&] { params.btnOk->click(); });
        main.btnComms->click();
        if (!main.ApdComPort1.Open()) {
            std::fprintf(stderr, "flood: COM1 (%s) did not open\n", path.c_str());
            return 1;
        }
        std::printf("flood: %.0f s on %s, RSS before %ld kB\n", options.seconds, path.c_str(),
                    before);
        const auto start = Clock::now();
        long peak = before;
        for (auto next = start;
             Clock::now() - start < std::chrono::duration<double>(options.seconds);) {
            Pump(std::chrono::milliseconds(20));
            if (Clock::now() >= next) {
                const long rss = testsupport::ResidentKilobytes();
                peak = std::max(peak, rss);
                std::printf("%7.1f s  flooded %8.1f MB  lines %8d  RSS %8ld kB  boxes %lld\n",
                            std::chrono::duration<double>(Clock::now() - start).count(),
                            static_cast<double>(server.Written()) / 1e6, main.Terminal->lineCount(),
                            rss, boxes);
                std::fflush(stdout);
                next += std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(options.sampleSeconds));
            }
        }
        const int shown = main.Terminal->TextLength();
        std::printf(
            "flooded %.1f MB; RSS before %ld kB, peak %ld kB, growth %ld kB; the terminal holds "
            "%d lines, %d characters; growth per character held %.2f bytes\n",
            static_cast<double>(server.Written()) / 1e6, before, peak, peak - before,
            main.Terminal->lineCount(), shown,
            static_cast<double>(peak - before) * 1024.0 / std::max(1, shown));
        messages::SetBoxObserver({});
        main.ApdComPort1.SetOpen(false);
        ParamsFRM = nullptr;
        NewMainFRM = nullptr;
    }
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(folder, ignored);
    return result;
}
