// Network port benchmark. A paced stream is written into a pseudo-terminal that Debian's
// ser2net serves over RFC 2217 on the loopback interface, and received by the port component
// from rfc2217://127.0.0.1:PORT; beside it, in the same run, the same stream received by the
// component from the pseudo-terminal itself. Prints the bytes received per second, the bytes
// lost and wrong (both must be 0), the CPU of the component's worker and host thread per
// megabyte, the worker's as a ratio of the local run's, and ser2net's own CPU.
//
// Usage: network_bench [seconds per run, default 5]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "BenchPty.h"
#include "ComponentRun.h"
#include "support/NetworkServers.h"

namespace {

using namespace portbench;

// User and system time of a process so far, in seconds.
double ProcessSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            user = std::stoull(field);
        } else if (i == 15) {
            system = std::stoull(field);
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void Print(const char* path, double rate, const std::string& stream, const RunResult& r,
           double localWorkerPerMb, double serverSeconds) {
    const double megabytes = static_cast<double>(stream.size()) / 1e6;
    const double workerPerMb = r.readerCpu * 1000 / megabytes;
    std::printf("%-10s %9.0f %12.0f %6zu %6zu %15.2f", path, rate,
                static_cast<double>(r.received) / r.seconds, stream.size() - r.received, r.wrong,
                workerPerMb);
    if (localWorkerPerMb > 0) {
        std::printf(" %8.2fx", workerPerMb / localWorkerPerMb);
    } else {
        std::printf(" %9s", "1.00x");
    }
    std::printf(" %12.2f", r.hostCpu * 1000 / megabytes);
    if (serverSeconds >= 0) {
        std::printf(" %15.2f\n", serverSeconds * 1000 / megabytes);
    } else {
        std::printf(" %15s\n", "-");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: network_bench [seconds per run]\n");
        return 2;
    }
    // Closing the component writes its dispatch log into the current directory.
    char folder[] = "/tmp/morvik-network-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::chdir(folder) != 0) {
        std::perror("cannot make a working folder");
        return 1;
    }
    std::printf("%-10s %9s %12s %6s %6s %15s %9s %12s %15s\n", "path", "rate B/s", "received B/s",
                "lost", "wrong", "worker ms/MB", "vs pty", "host ms/MB", "ser2net ms/MB");
    bool allThere = true;
    for (const double rate : {11520.0, 300000.0}) {
        const std::string stream = MakeStream(static_cast<std::size_t>(rate * seconds));
        RunResult local;
        {
            BenchPty pty;
            local = RunComponent(pty.path, pty.master, stream, rate);
        }
        RunResult network;
        double serverSeconds = 0;
        {
            BenchPty pty;
            testsupport::Ser2net server(pty.path);
            const double serverStart = ProcessSeconds(server.Pid());
            network = RunComponent(server.Url(), pty.master, stream, rate);
            serverSeconds = ProcessSeconds(server.Pid()) - serverStart;
        }
        const double localPerMb =
            local.readerCpu * 1000 / (static_cast<double>(stream.size()) / 1e6);
        Print("pty", rate, stream, local, 0, -1);
        Print("rfc2217", rate, stream, network, localPerMb, serverSeconds);
        allThere = allThere && network.received == stream.size() && network.wrong == 0 &&
                   local.received == stream.size() && local.wrong == 0;
    }
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(folder, ignored);
    return allThere ? 0 : 1;
}
