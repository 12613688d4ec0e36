// Capture benchmark: the CPU a capture adds. A paced stream goes through a pseudo-terminal into
// the port component, whose host thread dispatches its events and reads every byte, once with no
// capture and once with a capture into a text file, interleaved, several times at each rate. The
// figure is the CPU of the whole process (worker, host and capture threads; the writer's own
// taken out) per megabyte, the capture's as a ratio to the run without one. A capture that did
// not keep up shows as bytes missing from its file.
//
// Usage: capture_bench [seconds per run, default 3] [repetitions, default 3]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchHost.h"
#include "BenchPty.h"
#include "ComponentRun.h"
#include "PacedWriter.h"
#include "port/ApdComPort.h"
#include "record/Record.h"

namespace {

using namespace portbench;
using Clock = std::chrono::steady_clock;

struct CaptureRun {
    std::size_t received = 0;
    std::size_t captured = 0;  // RX bytes in the capture file
    double cpu = 0;            // the process less the writer
    bool failed = false;
};

// The RX bytes of a text capture: two hex digits and a blank a byte, up to the line's tail.
std::size_t CapturedBytes(const std::string& path) {
    std::ifstream in(path);
    std::size_t bytes = 0;
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("  RX  ");
        if (at == std::string::npos) {
            continue;
        }
        const auto start = at + 6;
        const auto end = line.find("  ", start);
        const std::size_t hex = (end == std::string::npos ? line.size() : end) - start;
        bytes += (hex + 1) / 3;
    }
    return bytes;
}

CaptureRun Run(const std::string& stream, double rate, const std::string& capturePath) {
    BenchPty pty;
    port::TApdComPort port;
    port.SetDevicePath(pty.path);
    port.SetComNumber(1);
    port.SetBaud(115200);
    BenchHost host(port);
    std::size_t got = 0;
    port.OnTriggerAvail = [&](port::TApdComPort& cp, std::uint16_t count) {
        for (std::uint16_t i = 0; i < count; ++i) {
            (void)cp.ReadChar();
        }
        got += count;
    };
    CaptureRun result;
    std::unique_ptr<record::ThreadedCapture> capture;
    if (!capturePath.empty()) {
        capture = std::make_unique<record::ThreadedCapture>(
            record::Capture::Options{capturePath}, [&result](const std::string& message) {
                std::fprintf(stderr, "capture_bench: %s\n", message.c_str());
                result.failed = true;
            });
        capture->Attach(port);
    }
    port.SetOpen(true);
    port.ArmDataTrigger("STU\r\n", false);

    const double processStart = ProcessCpuSeconds();
    WriterResult written;
    std::thread writer([&] { written = WritePaced(pty.master, stream, rate, kChunk); });
    auto progress = Clock::now();
    std::size_t seen = 0;
    while (got < stream.size() && Clock::now() - progress < kStall) {
        host.DispatchWithin(std::chrono::milliseconds(100));
        if (got != seen) {
            seen = got;
            progress = Clock::now();
        }
    }
    writer.join();
    port.SetOpen(false);
    if (capture) {
        capture->Wait();  // its last write counts too
    }
    result.cpu = ProcessCpuSeconds() - processStart - written.cpuSeconds;
    result.received = got;
    if (capture) {
        result.captured = CapturedBytes(capturePath);
    }
    return result;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const int reps = argc > 2 ? std::atoi(argv[2]) : 3;
    if (seconds <= 0 || reps <= 0) {
        std::fprintf(stderr, "usage: capture_bench [seconds per run] [repetitions]\n");
        return 2;
    }
    char folder[] = "/tmp/morvik-capture-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::chdir(folder) != 0) {
        std::perror("cannot make a working folder");
        return 1;
    }
    std::printf("%-10s %9s %6s %9s %14s %9s\n", "run", "rate B/s", "lost", "uncaught", "CPU ms/MB",
                "vs none");
    bool allThere = true;
    for (const double rate : {11520.0, 1000000.0}) {
        const std::string stream = MakeStream(static_cast<std::size_t>(rate * seconds));
        const double megabytes = static_cast<double>(stream.size()) / 1e6;
        std::vector<double> none;
        std::vector<double> captured;
        std::size_t lost = 0;
        std::size_t uncaught = 0;
        for (int rep = 0; rep < reps; ++rep) {
            // Taking turns at going first, so that neither gains by its place.
            const std::string path = std::string(folder) + "/run.log";
            std::filesystem::remove(path);
            CaptureRun plain;
            CaptureRun with;
            if (rep % 2 == 0) {
                plain = Run(stream, rate, "");
                with = Run(stream, rate, path);
            } else {
                with = Run(stream, rate, path);
                plain = Run(stream, rate, "");
            }
            none.push_back(plain.cpu * 1000 / megabytes);
            captured.push_back(with.cpu * 1000 / megabytes);
            lost += (stream.size() - plain.received) + (stream.size() - with.received);
            uncaught += stream.size() - std::min(stream.size(), with.captured);
            allThere = allThere && !with.failed;
        }
        const double reference = Median(none);
        const double capture = Median(captured);
        std::printf("%-10s %9.0f %6zu %9s %14.2f %9s\n", "none", rate, lost, "-", reference,
                    "1.00x");
        std::printf("%-10s %9.0f %6zu %9zu %14.2f %8.2fx\n", "capture", rate, lost, uncaught,
                    capture, capture / reference);
        allThere = allThere && lost == 0 && uncaught == 0;
    }
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(folder, ignored);
    return allThere ? 0 : 1;
}
