// morvik --send as a program, against references measured in the same run:
//  - requests a second at --delay 50 (a pause of zero) against the loop-back plug, as a ratio to
//    a bare write, poll and read loop over the same plug (the floor);
//  - the time from start to the first byte on the wire, against a program that does nothing but
//    open the device and write one byte;
//  - CPU during the pauses of a run with --delay 1000, from the scheduler's own counts.
// Usage: console_bench [--requests N] [--reps N] [--idle-seconds N]
// With --write-one PATH it is the start-up reference itself.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

pid_t Start(const std::vector<std::string>& command, int output = -1) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (output >= 0) {
            ::dup2(output, STDOUT_FILENO);
        }
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        if (output < 0) {
            ::dup2(null, STDOUT_FILENO);
        }
        ::chdir("/tmp");  // the dispatch log goes there
        std::vector<char*> argv;
        for (const auto& part : command) {
            argv.push_back(const_cast<char*>(part.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

int Finish(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The loop-back plug, its device path read from its first line.
struct Plug {
    pid_t pid = -1;
    std::string device;
    explicit Plug(const char* program) {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        pid = Start({program}, out[1]);
        ::close(out[1]);
        char ch = 0;
        while (::read(out[0], &ch, 1) == 1 && ch != '\n') {
            device += ch;
        }
        ::close(out[0]);
    }
    ~Plug() {
        ::kill(pid, SIGTERM);
        Finish(pid);
    }
    Plug(const Plug&) = delete;
    Plug& operator=(const Plug&) = delete;
};

// The floor: one byte out, wait for its echo, again.
double FloorRate(const std::string& device, int requests) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    termios settings{};
    ::tcgetattr(fd, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(fd, TCSANOW, &settings);
    const char request = 0x01;
    const auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        if (::write(fd, &request, 1) != 1) {
            break;
        }
        pollfd ready{fd, POLLIN, 0};
        char echo = 0;
        if (::poll(&ready, 1, 1000) != 1 || ::read(fd, &echo, 1) != 1) {
            break;
        }
    }
    const double took = Seconds(Clock::now() - start);
    ::close(fd);
    return requests / took;
}

double MorvikRate(const char* morvik, const std::string& device, int requests) {
    const auto start = Clock::now();
    const pid_t pid =
        Start({morvik, "--send", "01", "--port", device, "--count", std::to_string(requests),
               "--delay", "50", "--reply-timeout", "0", "--quiet"});
    Finish(pid);
    return requests / Seconds(Clock::now() - start);
}

// Start to the first byte the device side reads.
double FirstByte(const std::vector<std::string>& command, const std::string& slave, int master) {
    tcflush(master, TCIOFLUSH);
    const auto start = Clock::now();
    const pid_t pid = Start(command);
    pollfd ready{master, POLLIN, 0};
    double took = -1;
    char byte = 0;
    if (::poll(&ready, 1, 10000) == 1 && ::read(master, &byte, 1) == 1) {
        took = Seconds(Clock::now() - start);
    }
    ::kill(pid, SIGTERM);
    Finish(pid);
    (void)slave;
    return took;
}

// CPU of every thread of the process so far, in seconds.
double ProcessCpu(pid_t pid) {
    double total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = ::opendir(tasks.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
            double ns = 0;
            if (in >> ns) {
                total += ns / 1e9;
            }
        }
        ::closedir(dir);
    }
    return total;
}

int WriteOne(const char* path) {
    const int fd = ::open(path, O_RDWR | O_NOCTTY);
    return fd >= 0 && ::write(fd, "\x01", 1) == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int requests = 20000;
    int reps = 3;
    int idleSeconds = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--write-one" && i + 1 < argc) {
            return WriteOne(argv[i + 1]);
        }
        if (arg == "--requests" && i + 1 < argc) {
            requests = std::atoi(argv[++i]);
        } else if (arg == "--reps" && i + 1 < argc) {
            reps = std::atoi(argv[++i]);
        } else if (arg == "--idle-seconds" && i + 1 < argc) {
            idleSeconds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--requests N] [--reps N] [--idle-seconds N]\n",
                         argv[0]);
            return 2;
        }
    }
    const char* morvik = MORVIK_PROGRAM;
    std::string self = "/proc/self/exe";
    char resolved[4096] = {};
    if (const ssize_t n = ::readlink(self.c_str(), resolved, sizeof resolved - 1); n > 0) {
        self.assign(resolved, static_cast<std::size_t>(n));
    }

    {
        Plug plug(MORVIK_LOOPBACK);
        std::vector<double> floor;
        std::vector<double> ours;
        for (int rep = 0; rep < reps; ++rep) {  // interleaved, so that noise hits both
            floor.push_back(FloorRate(plug.device, requests));
            ours.push_back(MorvikRate(morvik, plug.device, requests));
        }
        const double f = Median(floor);
        const double o = Median(ours);
        std::printf(
            "Requests a second at --delay 50 against the loop-back plug, %d requests, "
            "median of %d:\n",
            requests, reps);
        std::printf("  bare write, poll and read loop (floor)  %9.0f /s\n", f);
        std::printf("  morvik --send                           %9.0f /s   ratio %.2f\n", o, o / f);
    }
    {
        int master = -1;
        int slave = -1;
        char name[256] = {};
        ::openpty(&master, &slave, name, nullptr, nullptr);
        termios settings{};
        ::tcgetattr(master, &settings);
        ::cfmakeraw(&settings);
        ::tcsetattr(master, TCSANOW, &settings);
        const int firstReps = 30;  // each takes milliseconds; more of them steady the median
        std::vector<double> reference;
        std::vector<double> ours;
        for (int rep = 0; rep < firstReps; ++rep) {
            reference.push_back(FirstByte({self, "--write-one", name}, name, master));
            ours.push_back(FirstByte(
                {morvik, "--send", "01", "--port", name, "--reply-timeout", "0"}, name, master));
        }
        const double r = Median(reference) * 1000;
        const double o = Median(ours) * 1000;
        std::printf("\nStart to the first byte on the wire, median of %d:\n", firstReps);
        std::printf("  a program that opens the device and writes one byte  %6.2f ms\n", r);
        std::printf(
            "  morvik --send                                        %6.2f ms   ratio %.1f\n", o,
            o / r);
        ::close(slave);
        ::close(master);
    }
    {
        Plug plug(MORVIK_LOOPBACK);
        const pid_t pid = Start({morvik, "--send", "01 03 00 00 00 0A C5 CD", "--port", plug.device,
                                 "--count", "0", "--delay", "1000", "--quiet"});
        ::usleep(1'500'000);  // past start-up and the first request
        const double before = ProcessCpu(pid);
        const auto start = Clock::now();
        ::sleep(static_cast<unsigned>(idleSeconds));
        const double cpu = ProcessCpu(pid) - before;
        const double wall = Seconds(Clock::now() - start);
        ::kill(pid, SIGINT);
        const int status = Finish(pid);
        std::printf(
            "\nCPU of a run with --delay 1000 (a request a second, pauses of 950 ms), over "
            "%.1f s:\n",
            wall);
        std::printf(
            "  morvik --send   %.4f %% of a core (target: below 0.1 %%), %.3f ms of CPU a "
            "request; exit status %d after Ctrl-C\n",
            100 * cpu / wall, 1000 * cpu / wall, status);
    }
    return 0;
}
