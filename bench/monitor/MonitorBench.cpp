// Monitor benchmark: the CPU morvik --monitor spends a frame under continuous traffic. A bus of
// reads of ten registers and their replies, back to back at the least gap (3.5 characters), is
// written into a pseudo-terminal at the line's pace (what is due every millisecond, so the reads
// come in small batches as from an adapter), once to the monitor and once to cat, interleaved,
// at 115200 and at 1,000,000 baud. The figure is the CPU of each process (its rusage) a frame,
// the monitor's as a ratio to cat's reading the same bytes; a frame lost shows in the summary's
// count of exchanges. A third run gives the monitor the lab's files (--metrics written every
// second, --influx into a file: a line a frame and an exchange), as a ratio to the plain run.
//
// Usage: monitor_bench [seconds per run, default 5] [repetitions, default 3]
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "checksum/CRC16.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Framed(std::vector<std::uint8_t> bytes) {
    const std::uint16_t crc = checksum::Crc16(bytes);
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return {bytes.begin(), bytes.end()};
}

struct Result {
    double cpu = 0;  // seconds
    std::string out;
};

// Runs program on the slave of a fresh terminal, plays exchanges at baud into the master for
// seconds, ends it with SIGINT and returns its CPU and output. lab: the monitor's lab files.
Result Play(bool monitor, int baud, double seconds, std::size_t& exchanges,
            const std::string& lab = "") {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        std::exit(1);
    }
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    int out[2];
    if (::pipe(out) != 0) {
        std::exit(1);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        if (monitor) {
            const std::string rate = std::to_string(baud);
            if (!lab.empty()) {
                const std::string metrics = lab + ".prom";
                const std::string influx = lab + ".lp";
                ::execl(MORVIK_PROGRAM, MORVIK_PROGRAM, "--monitor", "--port", name, "--baud",
                        rate.c_str(), "--quiet", "--metrics", metrics.c_str(), "--metrics-every",
                        "1", "--influx", influx.c_str(), static_cast<char*>(nullptr));
            }
            ::execl(MORVIK_PROGRAM, MORVIK_PROGRAM, "--monitor", "--port", name, "--baud",
                    rate.c_str(), "--quiet", static_cast<char*>(nullptr));
        } else {
            ::dup2(null, 1);  // its copy is not the figure
            ::dup2(slave, 0);
            ::execlp("cat", "cat", static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    ::close(out[1]);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the opening

    const std::string request = Framed({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A});
    std::vector<std::uint8_t> replyBytes{0x01, 0x03, 0x14};
    for (int i = 0; i < 20; ++i) {
        replyBytes.push_back(static_cast<std::uint8_t>(i));
    }
    const std::string reply = Framed(replyBytes);
    const double character = 11.0 / baud;  // 8N2
    const double gap = 3.6 * character;
    const double exchange = (request.size() + reply.size()) * character + 2 * gap;
    const std::string one = request + reply;
    exchanges = 0;
    const auto start = Clock::now();
    std::string pending;
    double sent = 0;  // seconds of the line written
    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (elapsed >= seconds) {
            break;
        }
        while (sent + exchange <= elapsed) {
            pending += one;
            sent += exchange;
            ++exchanges;
        }
        if (!pending.empty()) {
            const ssize_t n = ::write(master, pending.data(), pending.size());
            if (n > 0) {
                pending.erase(0, static_cast<std::size_t>(n));
            }
        }
    }
    const auto drainUntil = Clock::now() + std::chrono::seconds(2);
    while (!pending.empty() && Clock::now() < drainUntil) {
        const ssize_t n = ::write(master, pending.data(), pending.size());
        if (n > 0) {
            pending.erase(0, static_cast<std::size_t>(n));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (!pending.empty()) {
        std::fprintf(stderr, "%s did not read the stream\n", monitor ? "morvik" : "cat");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last frames read
    ::kill(pid, SIGINT);
    Result result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    result.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    ::close(out[0]);
    ::close(master);
    ::close(slave);
    return result;
}

// The exchanges the monitor's summary counted.
std::size_t Counted(const std::string& out) {
    const auto at = out.rfind(" exchanges, ");
    if (at == std::string::npos) {
        return 0;
    }
    const auto line = out.rfind('\n', at);
    return std::stoul(out.substr(line == std::string::npos ? 0 : line + 1));
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    char folder[] = "/tmp/monitor-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string lab = std::string(folder) + "/lab";
    std::printf("%-10s %10s %10s %12s %12s %8s %12s %9s %s\n", "baud", "frames", "lost",
                "monitor us", "cat us", "ratio", "with lab us", "lab ratio", "(CPU a frame)");
    for (const int baud : {115200, 1'000'000}) {
        for (int r = 0; r < repetitions; ++r) {
            std::size_t sent = 0;
            const Result monitor = Play(true, baud, seconds, sent);
            std::size_t sentToCat = 0;
            const Result cat = Play(false, baud, seconds, sentToCat);
            std::size_t sentWithLab = 0;
            const Result withLab = Play(true, baud, seconds, sentWithLab, lab);
            const std::size_t counted = Counted(monitor.out);
            const double frames = 2.0 * static_cast<double>(sent);
            const double monitorUs = monitor.cpu * 1e6 / frames;
            const double catUs = cat.cpu * 1e6 / (2.0 * static_cast<double>(sentToCat));
            const double labUs = withLab.cpu * 1e6 / (2.0 * static_cast<double>(sentWithLab));
            std::printf("%-10d %10.0f %10zu %12.3f %12.3f %8.2f %12.3f %9.2f\n", baud, frames,
                        sent > counted ? 2 * (sent - counted) : 0, monitorUs, catUs,
                        catUs > 0 ? monitorUs / catUs : 0.0, labUs,
                        monitorUs > 0 ? labUs / monitorUs : 0.0);
            if (Counted(withLab.out) < sentWithLab) {
                std::fprintf(stderr, "with the lab's files, frames were lost\n");
            }
        }
    }
    (void)std::remove((lab + ".prom").c_str());
    (void)std::remove((lab + ".lp").c_str());
    (void)::rmdir(folder);
    return 0;
}
