// Monitor memory benchmark: the resident memory of the whole morvik --monitor process under an
// hour's worth of input at 1,000,000 baud (10 bits a byte: 360 MB) written into a pseudo-terminal
// as fast as it takes it, with no gap anywhere. Two feeds: noise (a pseudo-random stream, 0xFF
// and what looks like a frame's start among it), and one endless frame (a write of 123 registers
// begun and never ended). The view's lines go to a pipe this program drains, as a terminal
// would read them. The figure is the monitor's peak resident size (VmHWM) once it has taken the
// whole feed over its peak once it has taken a tenth of it: 1.00 is memory that does not grow.
//
// Usage: monitor_memory_bench [megabytes, default 360]
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "console/Program.h"
#include "support/ProcessProbe.h"
#include "support/Pty.h"

namespace {

// The next block of a feed: noise, or the endless frame's registers after its head.
class Feed {
  public:
    explicit Feed(bool endless) : endless_(endless) {}

    std::string Next(std::size_t size) {
        std::string block;
        block.reserve(size);
        if (endless_ && first_) {
            block = std::string("\x01\x10\x00\x00\x00\x7B\xF6", 7);
            first_ = false;
        }
        while (block.size() < size) {
            state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
            block += static_cast<char>(endless_ ? count_++ & 0x7F : state_ >> 56);
        }
        return block;
    }

  private:
    bool endless_;
    bool first_ = true;
    std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
    std::uint64_t count_ = 0;
};

struct Run {
    long tenthKiB = -1;
    long wholeKiB = -1;
    unsigned long long shown = 0;
    bool fed = false;
};

Run Play(bool endless, std::size_t bytes) {
    const testsupport::Pty line;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        std::exit(1);
    }
    consoletest::Program::Setup setup;
    setup.arguments = {"--monitor", "--port", line.path(), "--baud", "1000000"};
    setup.outputDescriptor = out[1];
    consoletest::Program monitor(MORVIK_PROGRAM, setup);
    ::close(out[1]);
    std::atomic<unsigned long long> shown{0};
    std::thread drain([&] {
        char buffer[65536];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
            shown += static_cast<unsigned long long>(n);
        }
    });
    Run run;
    try {
        if (!monitor.WaitForError("listening to " + line.path())) {
            throw std::runtime_error("the monitor did not start");
        }
        Feed feed(endless);
        std::size_t written = 0;
        while (written < bytes) {
            const std::string block = feed.Next(std::min<std::size_t>(65536, bytes - written));
            line.Write(block);  // as fast as the terminal takes it
            written += block.size();
            if (run.tenthKiB < 0 && written >= bytes / 10) {
                line.WaitUntilTaken();
                run.tenthKiB = testsupport::PeakResidentKilobytes(monitor.Pid());
            }
        }
        line.WaitUntilTaken();
        run.wholeKiB = testsupport::PeakResidentKilobytes(monitor.Pid());
        run.fed = true;
    } catch (const std::exception& problem) {
        std::fprintf(stderr, "%s\n", problem.what());
    }
    monitor.Signal(SIGINT);
    (void)monitor.Wait();
    drain.join();
    ::close(out[0]);
    run.shown = shown;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 360.0;
    const auto bytes = static_cast<std::size_t>(megabytes * 1e6);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("%-14s %10s %12s %12s %12s %8s\n", "feed", "MB", "tenth KiB", "whole KiB",
                "shown MB", "ratio");
    for (const bool endless : {false, true}) {
        const Run run = Play(endless, bytes);
        if (!run.fed) {
            std::printf("%s: the monitor stopped reading\n", endless ? "endless frame" : "noise");
            return 1;
        }
        std::printf("%-14s %10.0f %12ld %12ld %12.0f %8.2f\n", endless ? "endless frame" : "noise",
                    megabytes, run.tenthKiB, run.wholeKiB, static_cast<double>(run.shown) / 1e6,
                    static_cast<double>(run.wholeKiB) / static_cast<double>(run.tenthKiB));
    }
    return 0;
}
