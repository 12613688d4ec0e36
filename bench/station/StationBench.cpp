// morvik --send as a test station uses it, against references measured in the same run:
//  - separate single-request runs against the libmodbus slave of the tests, interleaved with
//    as many runs of mbpoll (Debian's Modbus master, on the same library) against the same
//    slave: Morvik's wall time over mbpoll's;
//  - long runs on one slave, interleaved: morvik --send --count N --delay 50 --wait-reply
//    against mbpoll polling the same registers every 50 ms until it has read N replies; the
//    CPU each spends a request, Morvik's over mbpoll's;
//  - a plan of --long reads paced 50 ms from each reply, side by side with mbpoll polling every
//    50 ms, each on a slave of its own: CPU a request and wall time, Morvik's over mbpoll's;
//  - 1, 16 and 64 runs at once, each against a slave of its own behind one ser2net (RFC 2217),
//    with --wait-reply at --delay 100: every run must pass, and the CPU a request costs at 64
//    runs over its cost at one.
// Usage: station_bench [--runs N] [--requests N] [--pacing wait-reply|fixed] [--long N]
//                      [--long-runs N] [--only single|long|many|plan]
//   --runs      single-request runs of each program (100)
//   --requests  requests of each run at once (200)
//   --pacing    fixed: without --wait-reply, for comparison
//   --long      requests of each long run and plan run (1000)
//   --long-runs long runs and plan runs of each program (3)
//   --only      one part alone

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/support/Children.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

using benchsupport::Ended;
using benchsupport::Reap;
using benchsupport::Start;

// A libmodbus slave on a pseudo-terminal of its own, its path read from its first line.
struct Slave {
    pid_t pid = -1;
    std::string device;
    Slave() {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        pid = Start({MORVIK_MODBUS_SLAVE}, out[1]);
        ::close(out[1]);
        char ch = 0;
        while (::read(out[0], &ch, 1) == 1 && ch != '\n') {
            device += ch;
        }
        ::close(out[0]);
    }
    ~Slave() {
        ::kill(pid, SIGTERM);
        Reap(pid);
    }
    Slave(const Slave&) = delete;
    Slave& operator=(const Slave&) = delete;
};

const std::string kRequest = "01 03 00 00 00 0A";  // ten holding registers of slave 1

std::vector<std::string> Morvik(const std::string& port) {
    return {MORVIK_PROGRAM, "--send",   kRequest, "--crc",       "--port", port,     "--baud",
            "9600",         "--parity", "none",   "--stop-bits", "1",      "--quiet"};
}

// The same request: function 3, ten registers from address 0; one poll, or one every
// pollEveryMs until it is stopped.
std::vector<std::string> Mbpoll(const std::string& device, int pollEveryMs = 0) {
    std::vector<std::string> command = {"mbpoll", "-m",   "rtu", "-a",   "1",  "-t",
                                        "4",      "-0",   "-r",  "0",    "-c", "10",
                                        "-b",     "9600", "-P",  "none", "-s", "1"};
    if (pollEveryMs > 0) {
        command.insert(command.end(), {"-l", std::to_string(pollEveryMs)});
    } else {
        command.emplace_back("-1");
    }
    command.push_back(device);
    return command;
}

// One program's wall time over count runs, each started, waited for and checked.
struct Series {
    double wall = 0;
    int failed = 0;
};

void Time(const std::vector<std::string>& command, Series& series) {
    const auto start = Clock::now();
    const Ended ended = Reap(Start(command));
    series.wall += Seconds(Clock::now() - start);
    series.failed += ended.status == 0 ? 0 : 1;
}

// mbpoll polls until it is stopped: it is stopped (SIGINT) once it printed the last register
// of the requests-th reply.
Ended PollFor(const std::string& device, int requests) {
    return benchsupport::PollUntil(Mbpoll(device, 50), "[9]:", requests);
}

struct Cost {
    double cpu = 0;  // seconds in all
    int requests = 0;
    int failed = 0;
    void Add(const Ended& ended, int count) {
        cpu += ended.cpu;
        requests += count;
        failed += ended.status == 0 ? 0 : 1;
    }
    double MsARequest() const { return requests > 0 ? 1000 * cpu / requests : 0; }
};

void LongRuns(int requests, int runs) {
    const Slave slave;
    std::vector<std::string> morvikRun = Morvik(slave.device);
    morvikRun.insert(morvikRun.end(),
                     {"--count", std::to_string(requests), "--delay", "50", "--wait-reply"});
    Cost morvik;
    Cost mbpoll;
    for (int i = 0; i < runs; ++i) {  // interleaved, so that noise hits both
        morvik.Add(Reap(Start(morvikRun)), requests);
        mbpoll.Add(PollFor(slave.device, requests), requests);
    }
    std::printf("\n%d long runs of %d requests each against one libmodbus slave, interleaved:\n",
                runs, requests);
    std::printf(
        "  mbpoll -l 50                     %7.1f ms of CPU in all, %.4f ms a request, "
        "%d failed\n",
        1000 * mbpoll.cpu, mbpoll.MsARequest(), mbpoll.failed);
    std::printf(
        "  morvik --delay 50 --wait-reply   %7.1f ms of CPU in all, %.4f ms a request, "
        "%d failed   ratio %.2f (target: at most 1)\n",
        1000 * morvik.cpu, morvik.MsARequest(), morvik.failed, morvik.cpu / mbpoll.cpu);
    std::fflush(stdout);
}

// A plan of one step read requests times, paced 50 ms from each window's close as a master
// waits, against mbpoll polling the same registers every 50 ms: CPU a request and wall time.
// Both run at the same time, each on a slave of its own, so that whatever else the machine
// does hits both alike; one after the other, a load that changed between them showed as
// ratios from 0.8 to 1.4 for one build.
void PlanRuns(int requests, int runs) {
    const Slave forMorvik;
    const Slave forMbpoll;
    const std::string plan = "/tmp/morvik-station-bench-" + std::to_string(::getpid()) + ".toml";
    std::ofstream(plan) << "unit = 1\nbaud = 9600\nparity = \"none\"\nstop-bits = 1\ndelay = 50\n"
                           "[[step]]\nname = \"ten registers\"\n"
                           "read-holding = { address = 0, count = 10 }\nrepeat = "
                        << requests << "\n";
    const std::vector<std::string> morvikRun = {MORVIK_PROGRAM, "--plan",         plan,
                                                "--port",       forMorvik.device, "--quiet"};
    Cost morvik;
    Cost mbpoll;
    double morvikWall = 0;
    double mbpollWall = 0;
    std::vector<double> ratios;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        Ended morvikEnded;
        double morvikSeconds = 0;
        std::thread reaper([&, pid = Start(morvikRun)] {
            morvikEnded = Reap(pid);
            morvikSeconds = Seconds(Clock::now() - start);
        });
        const Ended mbpollEnded = PollFor(forMbpoll.device, requests);
        mbpollWall += Seconds(Clock::now() - start);
        reaper.join();
        morvikWall += morvikSeconds;
        morvik.Add(morvikEnded, requests);
        mbpoll.Add(mbpollEnded, requests);
        ratios.push_back(mbpollEnded.cpu > 0 ? morvikEnded.cpu / mbpollEnded.cpu : 0);
    }
    ::unlink(plan.c_str());
    std::printf(
        "\n%d plan runs of %d requests each, side by side with mbpoll, each on a libmodbus "
        "slave of its own:\n",
        runs, requests);
    std::printf(
        "  mbpoll -l 50                %7.1f ms of CPU in all, %.4f ms a request, %7.2f s "
        "wall, %d failed\n",
        1000 * mbpoll.cpu, mbpoll.MsARequest(), mbpollWall, mbpoll.failed);
    std::printf(
        "  morvik --plan, delay = 50   %7.1f ms of CPU in all, %.4f ms a request, %7.2f s "
        "wall, %d failed   CPU ratio %.2f (target: at most 1), wall ratio %.3f (target: "
        "at most 1.05)\n",
        1000 * morvik.cpu, morvik.MsARequest(), morvikWall, morvik.failed, morvik.cpu / mbpoll.cpu,
        morvikWall / mbpollWall);
    std::printf("  CPU ratio of each run:");
    for (const double ratio : ratios) {
        std::printf(" %.2f", ratio);
    }
    std::printf("\n");
    std::fflush(stdout);
}

void SingleRequests(int runs) {
    const Slave slave;
    Series morvik;
    Series mbpoll;
    Series warm;
    for (int i = 0; i < 3; ++i) {  // the page cache and the slave warmed for both
        Time(Morvik(slave.device), warm);
        Time(Mbpoll(slave.device), warm);
    }
    for (int i = 0; i < runs; ++i) {  // interleaved, so that noise hits both
        Time(Morvik(slave.device), morvik);
        Time(Mbpoll(slave.device), mbpoll);
    }
    std::printf("%d separate single-request runs against the libmodbus slave, interleaved:\n",
                runs);
    std::printf("  mbpoll          %7.3f s in all, %6.2f ms a run, %d failed\n", mbpoll.wall,
                1000 * mbpoll.wall / runs, mbpoll.failed);
    std::printf(
        "  morvik --send   %7.3f s in all, %6.2f ms a run, %d failed   ratio %.2f "
        "(target: at most 0.5)\n",
        morvik.wall, 1000 * morvik.wall / runs, morvik.failed, morvik.wall / mbpoll.wall);
    std::fflush(stdout);
}

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

bool Listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return up;
}

// ser2net serving one slave per port, on 127.0.0.1.
struct Server {
    pid_t pid = -1;
    std::vector<int> ports;
    std::string config;
    double cpu = 0;

    explicit Server(const std::vector<std::unique_ptr<Slave>>& slaves) {
        char folder[] = "/tmp/morvik-station-bench-XXXXXX";
        config = std::string(::mkdtemp(folder)) + "/ser2net.yaml";
        std::ofstream out(config);
        for (std::size_t i = 0; i < slaves.size(); ++i) {
            ports.push_back(FreePort());
            out << "connection: &port" << i << "\n"
                << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << ports.back() << "\n"
                << "  connector: serialdev," << slaves[i]->device << ",9600n81,local\n";
        }
        out.close();
        // Debian puts ser2net in /usr/sbin, which a normal user's PATH does not name.
        const bool inSbin = ::access("/usr/sbin/ser2net", X_OK) == 0;
        pid = Start({inSbin ? "/usr/sbin/ser2net" : "ser2net", "-n", "-u", "-c", config});
        for (int tries = 0; tries < 100 && !Listening(ports.back()); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Server() {
        ::kill(pid, SIGTERM);
        Reap(pid);
        ::unlink(config.c_str());
        ::rmdir(config.substr(0, config.rfind('/')).c_str());
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
};

struct Level {
    int runs = 0;
    int passed = 0;
    double wall = 0;
    double cpuPerRequest = 0;  // Morvik's, in seconds
};

Level RunsAtOnce(const Server& server, int runs, int requests, bool waitReply) {
    std::vector<pid_t> pids;
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i) {
        std::vector<std::string> command =
            Morvik("rfc2217://127.0.0.1:" + std::to_string(server.ports[i]));
        command.insert(command.end(), {"--count", std::to_string(requests), "--delay", "100"});
        if (waitReply) {
            command.emplace_back("--wait-reply");
        }
        pids.push_back(Start(command));
    }
    Level level;
    level.runs = runs;
    double cpu = 0;
    for (const pid_t pid : pids) {
        const Ended ended = Reap(pid);
        level.passed += ended.status == 0 ? 1 : 0;
        cpu += ended.cpu;
    }
    level.wall = Seconds(Clock::now() - start);
    level.cpuPerRequest = cpu / (double(runs) * requests);
    return level;
}

void ManyAtOnce(int requests, bool waitReply) {
    constexpr int kMost = 64;
    std::vector<std::unique_ptr<Slave>> slaves;
    for (int i = 0; i < kMost; ++i) {
        slaves.push_back(std::make_unique<Slave>());
    }
    const Server server(slaves);
    std::printf(
        "\nRuns at once against as many libmodbus slaves behind one ser2net, %d "
        "requests each at --delay 100%s:\n",
        requests, waitReply ? " --wait-reply" : " (fixed pacing)");
    std::vector<Level> levels;
    for (const int runs : {1, 16, kMost}) {
        levels.push_back(RunsAtOnce(server, runs, requests, waitReply));
        const Level& l = levels.back();
        std::printf("  %2d at once: %2d of %2d passed, %6.1f s, %.3f ms of CPU a request\n", l.runs,
                    l.passed, l.runs, l.wall, 1000 * l.cpuPerRequest);
        std::fflush(stdout);
    }
    std::printf("  CPU a request at %d over at 1: %.2f (target: within 1.5)\n", kMost,
                levels.back().cpuPerRequest / levels.front().cpuPerRequest);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 100;
    int requests = 200;
    bool waitReply = true;
    int longRequests = 1000;
    int longRuns = 3;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--requests" && i + 1 < argc) {
            requests = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--pacing" && i + 1 < argc) {
            waitReply = std::string(argv[++i]) != "fixed";
        } else if (arg == "--long" && i + 1 < argc) {
            longRequests = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--long-runs" && i + 1 < argc) {
            longRuns = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--runs N] [--requests N] [--pacing wait-reply|fixed] "
                         "[--long N] [--long-runs N] [--only single|long|many|plan]\n",
                         argv[0]);
            return 2;
        }
    }
    (void)std::signal(SIGPIPE, SIG_IGN);
    if (only.empty() || only == "single") {
        SingleRequests(runs);
    }
    if (only.empty() || only == "long") {
        LongRuns(longRequests, longRuns);
    }
    if (only.empty() || only == "many") {
        ManyAtOnce(requests, waitReply);
    }
    if (only.empty() || only == "plan") {
        PlanRuns(longRequests, longRuns);
    }
    return 0;
}
