// morvik --serve against the libmodbus slave of the tests (on the same terminal itself, one
// thread, as a plain libmodbus slave runs), both answering the same reads from Debian's mbpoll
// on the other end of the same kind of null-modem pair, interleaved in one run:
//  - the slave's CPU a transaction, from wait4: each slave is run twice a round, once for a
//    single read (its start, the opening and that read) and once for that read and N more, so
//    that the difference is what the N transactions cost;
//  - the turnaround, from the request's end to the reply's first byte, as the null modem's
//    relay stamps what it moves.
// The targets: CPU at most the libmodbus slave's; turnaround at most 3.5 characters plus 1 ms.
// Usage: serve_bench [--reads N] [--rounds N] [--baud B] [--program PATH] [--compare PATH]...
//   --reads    reads of each measured run (1000), mbpoll polling every 10 ms
//   --rounds   rounds, each slave measured once a round (3)
//   --baud     the line's rate (9600); 8N1
//   --program  another build of morvik to measure (the one built beside it)
//   --compare  one more build, measured --quiet in the same rounds as "compare N"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/support/Children.h"
#include "support/NullModem.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::NullModem;

using benchsupport::Ended;
using benchsupport::Reap;
using benchsupport::Start;

// Ten holding registers of unit 1 from 0, at baud 8N1: once, or every 10 ms until stopped.
std::vector<std::string> Mbpoll(const std::string& device, int baud, bool once) {
    std::vector<std::string> command = {
        "mbpoll", "-m",   "rtu", "-a", "1",  "-t", "4",
        "-0",     "-r",   "0",   "-c", "10", "-b", std::to_string(baud),
        "-P",     "none", "-s",  "1",  "-o", "0.5"};
    if (once) {
        command.emplace_back("-1");
    } else {
        command.insert(command.end(), {"-l", "10"});
    }
    command.push_back(device);
    return command;
}

// The first read, tried until the slave answers it (it may not have opened its end yet).
bool FirstRead(const std::string& device, int baud) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (Reap(Start(Mbpoll(device, baud, true))).status == 0) {
            return true;
        }
    }
    return false;
}

struct Slave {
    const char* name;
    std::vector<std::string> arguments;  // --port and the device follow
};

// One life of a slave on a null-modem pair of its own: the first read, then reads more.
struct Life {
    Ended usage;
    bool passed = false;
    std::vector<double> turnarounds;  // ms, of the reads after the first
};

Life Live(const Slave& slave, int baud, int reads) {
    NullModem line;
    std::vector<std::string> command = slave.arguments;
    command.insert(command.end(), {"--port", line.A()});
    const pid_t pid = Start(command);
    Life life;
    life.passed =
        FirstRead(line.B(), baud) &&
        (reads == 0 ||
         benchsupport::PollUntil(Mbpoll(line.B(), baud, false), "[9]:", reads).status == 0);
    ::kill(pid, SIGINT);
    life.usage = Reap(pid);
    // A request is one block toward the slave (mbpoll writes it at once); its reply's first
    // byte is the next block back.
    const auto blocks = line.Blocks();
    std::optional<Clock::time_point> asked;
    bool first = true;
    for (const auto& block : blocks) {
        if (block.towardA) {
            asked = block.at;
        } else if (asked) {
            if (!first) {
                life.turnarounds.push_back(
                    std::chrono::duration<double, std::milli>(block.at - *asked).count());
            }
            first = false;
            asked.reset();
        }
    }
    return life;
}

struct Figures {
    Ended net;    // of the measured reads, summed over the rounds
    Ended gross;  // of the longer lives, start included
    int reads = 0;
    int failed = 0;
    std::vector<double> turnarounds;
};

double Quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * double(values.size() - 1))];
}

std::string WriteMap() {
    const std::string path = "/tmp/morvik-serve-bench-" + std::to_string(::getpid()) + ".toml";
    std::ofstream map(path);
    map << "[[unit]]\naddress = 1\nholding = [{ address = 0, values = [";
    for (int n = 0; n < 100; ++n) {  // as the libmodbus slave holds them
        map << (n == 0 ? "" : ", ") << 0x0100 + n;
    }
    map << "] }]\n";
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    int reads = 1000;
    int rounds = 3;
    int baud = 9600;
    std::string program = MORVIK_PROGRAM;
    std::vector<std::string> compared;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reads" && i + 1 < argc) {
            reads = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--baud" && i + 1 < argc) {
            baud = std::max(300, std::atoi(argv[++i]));
        } else if (arg == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else if (arg == "--compare" && i + 1 < argc) {
            compared.emplace_back(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--reads N] [--rounds N] [--baud B] [--program PATH] "
                         "[--compare PATH]...\n",
                         argv[0]);
            return 2;
        }
    }
    (void)std::signal(SIGPIPE, SIG_IGN);
    const std::string map = WriteMap();
    const std::string rate = std::to_string(baud);
    const std::vector<std::string> morvik = {
        MORVIK_PROGRAM, "--serve", map, "--baud", rate, "--parity", "none", "--stop-bits", "1"};
    std::vector<std::string> quiet = morvik;
    quiet.emplace_back("--quiet");
    std::vector<Slave> slaves = {
        {"libmodbus test slave", {MORVIK_MODBUS_SLAVE}},
        {"morvik --serve", morvik},
        {"morvik --serve --quiet", quiet},
    };
    std::vector<std::string> names;
    names.reserve(compared.size());
    for (const std::string& other : compared) {
        names.push_back("compare " + std::to_string(names.size() + 1) + " --quiet");
        std::vector<std::string> command = quiet;
        command.front() = other;
        slaves.push_back({names.back().c_str(), command});
    }
    std::vector<Figures> figures(slaves.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t s = 0; s < slaves.size(); ++s) {  // interleaved, so noise hits all
            const Life once = Live(slaves[s], baud, 0);
            const Life many = Live(slaves[s], baud, reads);
            Figures& f = figures[s];
            f.net.cpu += many.usage.cpu - once.usage.cpu;
            f.net.switches += many.usage.switches - once.usage.switches;
            f.gross.cpu += many.usage.cpu;
            f.gross.switches += many.usage.switches;
            f.reads += reads;
            f.failed += (once.passed ? 0 : 1) + (many.passed ? 0 : 1);
            f.turnarounds.insert(f.turnarounds.end(), many.turnarounds.begin(),
                                 many.turnarounds.end());
        }
    }
    ::unlink(map.c_str());

    // 3.5 characters of 10 bits at the line's rate, 1.75 ms above 19200 baud, and 1 ms.
    const double quiet35 = baud > 19200 ? 1.75 : 35000.0 / baud;
    const double bar = quiet35 + 1;
    std::printf(
        "%d rounds of %d reads (ten holding registers) by mbpoll -l 10 at %d baud 8N1, "
        "each slave on a null-modem pair of its own, interleaved:\n",
        rounds, reads, baud);
    std::printf("%-24s %10s %10s %10s %9s %9s %9s %7s\n", "slave", "net us", "gross us", "switches",
                "turn p50", "turn p99", "turn max", "failed");
    for (std::size_t s = 0; s < slaves.size(); ++s) {
        const Figures& f = figures[s];
        std::printf("%-24s %10.2f %10.2f %10.2f %9.3f %9.3f %9.3f %7d\n", slaves[s].name,
                    1e6 * f.net.cpu / f.reads, 1e6 * f.gross.cpu / f.reads,
                    f.net.switches / f.reads, Quantile(f.turnarounds, 0.5),
                    Quantile(f.turnarounds, 0.99), Quantile(f.turnarounds, 1), f.failed);
    }
    std::printf(
        "(net us: CPU a transaction, a single read's life taken off; gross: start and "
        "end included; switches: context switches a transaction; turnaround in ms)\n");
    const double reference = figures[0].net.cpu;
    for (std::size_t s = 1; s < slaves.size(); ++s) {
        const Figures& f = figures[s];
        std::printf(
            "%s: CPU a transaction over the libmodbus slave's %.2f (target: at most 1); "
            "turnaround p50 %.3f ms, p99 %.3f ms over 3.5 characters + 1 ms (%.3f ms) "
            "%.2f and %.2f (target: at most 1)\n",
            slaves[s].name, f.net.cpu / reference, Quantile(f.turnarounds, 0.5),
            Quantile(f.turnarounds, 0.99), bar, Quantile(f.turnarounds, 0.5) / bar,
            Quantile(f.turnarounds, 0.99) / bar);
    }
    return 0;
}
