// Receive-stream benchmark. A paced stream goes through a pseudo-terminal into (a) the port
// component, with one armed trigger and a host thread dispatching its events and reading every
// byte, and (b) a reference reader: a plain poll()/read() loop on the same kind of pty. Prints
// per rate the bytes received per second, the bytes lost (must be 0) and the CPU time of the
// reading thread per megabyte, with the component's cost as a ratio of the reference's.
//
// Usage: port_bench [seconds per run, default 3]
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "BenchPty.h"
#include "ComponentRun.h"
#include "PacedWriter.h"
#include "port/ApdComPort.h"

namespace {

using namespace portbench;
using Clock = std::chrono::steady_clock;
RunResult RunReference(const std::string& stream, double rate) {
    BenchPty pty;
    const int device = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios raw{};
    ::tcgetattr(device, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(device, TCSANOW, &raw);

    RunResult result;
    std::string got;
    got.reserve(stream.size());
    Clock::time_point last;
    std::thread reader([&] {
        const double cpuStart = ThreadCpuSeconds();
        char block[4096];
        auto progress = Clock::now();
        while (got.size() < stream.size() && Clock::now() - progress < kStall) {
            pollfd ready{device, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            const ssize_t count = ::read(device, block, sizeof block);
            if (count > 0) {
                got.append(block, static_cast<std::size_t>(count));
                progress = last = Clock::now();
            }
        }
        result.readerCpu = ThreadCpuSeconds() - cpuStart;
    });
    const WriterResult written = WritePaced(pty.master, stream, rate, kChunk);
    reader.join();
    ::close(device);
    result.received = got.size();
    result.wrong = CountWrong(stream, got);
    result.seconds = std::chrono::duration<double>(last - written.started).count();
    result.blocked = written.blocked;
    return result;
}

RunResult RunComponent(const std::string& stream, double rate) {
    BenchPty pty;
    return portbench::RunComponent(pty.path, pty.master, stream, rate);
}

void Print(const char* reader, double rate, const std::string& stream, const RunResult& r,
           double referenceCpuPerMb) {
    const double megabytes = static_cast<double>(stream.size()) / 1e6;
    const double cpuPerMb = r.readerCpu * 1000 / megabytes;
    std::printf("%-10s %9.0f %12.0f %6zu %6zu %14.2f", reader, rate,
                static_cast<double>(r.received) / r.seconds, stream.size() - r.received, r.wrong,
                cpuPerMb);
    if (referenceCpuPerMb > 0) {
        std::printf(" %8.2fx %12.2f %8zu", cpuPerMb / referenceCpuPerMb,
                    r.hostCpu * 1000 / megabytes, r.events);
    } else {
        std::printf(" %9s %12s %8s", "1.00x", "-", "-");
    }
    std::printf(" %7d\n", r.blocked);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: port_bench [seconds per run]\n");
        return 2;
    }
    // Closing the component writes its dispatch log into the current directory.
    char folder[] = "/tmp/morvik-port-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::chdir(folder) != 0) {
        std::perror("cannot make a working folder");
        return 1;
    }
    std::printf("%-10s %9s %12s %6s %6s %14s %9s %12s %8s %7s\n", "reader", "rate B/s",
                "received B/s", "lost", "wrong", "reader ms/MB", "vs ref", "host ms/MB", "events",
                "EAGAIN");
    bool allThere = true;
    for (const double rate : {11520.0, 100000.0, 1000000.0}) {
        const std::string stream = MakeStream(static_cast<std::size_t>(rate * seconds));
        const RunResult reference = RunReference(stream, rate);
        const RunResult component = RunComponent(stream, rate);
        const double referenceCpuPerMb = reference.readerCpu * 1000 / (stream.size() / 1e6);
        Print("reference", rate, stream, reference, 0);
        Print("component", rate, stream, component, referenceCpuPerMb);
        allThere = allThere && component.received == stream.size() && component.wrong == 0;
    }
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(folder, ignored);
    return allThere ? 0 : 1;
}
