// A Modbus RTU slave for tests, built on libmodbus: it makes a pseudo-terminal for the program
// under test, prints the terminal's path as its first line, and answers what comes there as
// slave 1 (holding and input registers 0..99 hold 0x0100 + n, coils follow n % 3 == 0).
// libmodbus itself runs on an inner pseudo-terminal; a relay between the two plays the line:
//   --delay-ms N       each reply starts N ms after the request's last byte was read
//   --change-byte K    byte K (from 0) of every reply is changed (its low bit flipped)
//   --silent           nothing is answered
//   --answer-every N   only every Nth request is answered (1: all)
// and plays the faults a slave of its own would not make (a new CRC after a changed byte):
//   --reply-unit N     every reply comes from unit N
//   --reply-function N every reply answers function N
//   --drop-last N      the last N bytes of every reply are not sent
//   --extra N          N more bytes (00) follow every reply
//   --twice            every reply is sent twice, at once
// With --port PATH it answers on that terminal itself, one thread and no relay nor pty of its
// own, as a plain libmodbus slave does (the options above do not apply then); it prints PATH.
// It runs until it is killed.
#include <fcntl.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "checksum/CRC16.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int delayMs = 0;
    long changeByte = -1;
    bool silent = false;
    int answerEvery = 1;
    int replyUnit = -1;
    int replyFunction = -1;
    std::size_t dropLast = 0;
    std::size_t extra = 0;
    bool twice = false;
    std::string port;
};

bool ReadOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--delay-ms" && hasValue) {
            options.delayMs = std::atoi(argv[++i]);
        } else if (arg == "--change-byte" && hasValue) {
            options.changeByte = std::atol(argv[++i]);
        } else if (arg == "--silent") {
            options.silent = true;
        } else if (arg == "--answer-every" && hasValue) {
            options.answerEvery = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--reply-unit" && hasValue) {
            options.replyUnit = std::atoi(argv[++i]) & 0xFF;
        } else if (arg == "--reply-function" && hasValue) {
            options.replyFunction = std::atoi(argv[++i]) & 0xFF;
        } else if (arg == "--drop-last" && hasValue) {
            options.dropLast = static_cast<std::size_t>(std::max(0, std::atoi(argv[++i])));
        } else if (arg == "--extra" && hasValue) {
            options.extra = static_cast<std::size_t>(std::max(0, std::atoi(argv[++i])));
        } else if (arg == "--twice") {
            options.twice = true;
        } else if (arg == "--port" && hasValue) {
            options.port = argv[++i];
        } else {
            std::fprintf(stderr, "modbus-slave: unknown option %s\n", arg.c_str());
            return false;
        }
    }
    return true;
}

void MakeRaw(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(fd, TCSANOW, &settings);
    }
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

[[noreturn]] void Serve(modbus_t* context, modbus_mapping_t* mapping) {
    std::vector<std::uint8_t> query(MODBUS_RTU_MAX_ADU_LENGTH);
    for (;;) {
        const int length = modbus_receive(context, query.data());
        if (length > 0) {
            modbus_reply(context, query.data(), length, mapping);
        } else if (length < 0 && errno != ETIMEDOUT && errno != EMBBADCRC && errno != EINTR &&
                   errno != EMBBADDATA && errno != EMBBADSLAVE) {
            std::fprintf(stderr, "modbus-slave: %s\n", modbus_strerror(errno));
        }
    }
}

// Registers 0..99 hold 0x0100 + n, coil n is set when n % 3 == 0; on the terminal at path.
modbus_t* Connect(const char* path, modbus_mapping_t*& mapping) {
    modbus_t* context = modbus_new_rtu(path, 9600, 'N', 8, 1);
    mapping = modbus_mapping_new(100, 100, 100, 100);
    if (context == nullptr || mapping == nullptr || modbus_set_slave(context, 1) != 0 ||
        modbus_connect(context) != 0) {
        std::fprintf(stderr, "modbus-slave: %s\n", modbus_strerror(errno));
        return nullptr;
    }
    for (int n = 0; n < 100; ++n) {
        mapping->tab_registers[n] = static_cast<std::uint16_t>(0x0100 + n);
        mapping->tab_input_registers[n] = static_cast<std::uint16_t>(0x0100 + n);
        mapping->tab_bits[n] = n % 3 == 0 ? 1 : 0;
    }
    return context;
}

// A whole reply frame as the options would have it.
void Rewrite(const Options& options, std::vector<std::uint8_t>& reply) {
    if (reply.size() >= 4 && (options.replyUnit >= 0 || options.replyFunction >= 0)) {
        if (options.replyUnit >= 0) {
            reply[0] = static_cast<std::uint8_t>(options.replyUnit);
        }
        if (options.replyFunction >= 0) {
            reply[1] = static_cast<std::uint8_t>(options.replyFunction);
        }
        const std::uint16_t crc =
            checksum::Crc16(std::span(reply).first(reply.size() - 2));  // low byte first
        reply[reply.size() - 2] = static_cast<std::uint8_t>(crc & 0xFF);
        reply[reply.size() - 1] = static_cast<std::uint8_t>(crc >> 8);
    }
    if (options.twice) {
        reply.insert(reply.end(), reply.begin(), reply.end());
    }
    reply.resize(reply.size() - std::min(options.dropLast, reply.size()) + options.extra, 0);
}

// A reply's bytes as they are to go out.
struct Pending {
    Clock::time_point at;
    std::vector<std::uint8_t> bytes;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ReadOptions(argc, argv, options)) {
        return 2;
    }
    modbus_mapping_t* mapping = nullptr;
    if (!options.port.empty()) {
        modbus_t* context = Connect(options.port.c_str(), mapping);
        if (context == nullptr) {
            return 1;
        }
        std::printf("%s\n", options.port.c_str());
        std::fflush(stdout);
        Serve(context, mapping);
    }
    int outerMaster = -1;
    int outerSlave = -1;
    int innerMaster = -1;
    int innerSlave = -1;
    char outerName[256] = {};
    char innerName[256] = {};
    if (::openpty(&outerMaster, &outerSlave, outerName, nullptr, nullptr) != 0 ||
        ::openpty(&innerMaster, &innerSlave, innerName, nullptr, nullptr) != 0) {
        std::perror("modbus-slave: openpty");
        return 1;
    }
    MakeRaw(outerMaster);
    MakeRaw(innerMaster);

    modbus_t* context = Connect(innerName, mapping);
    if (context == nullptr) {
        return 1;
    }
    std::thread(Serve, context, mapping).detach();

    std::printf("%s\n", outerName);
    std::fflush(stdout);

    std::deque<Pending> pending;
    long replyByte = 0;  // bytes of the present reply so far
    long requests = 0;   // requests seen (a quiet spell ends one)
    bool answering = true;
    Clock::time_point lastRequestByte{};
    bool inRequest = false;
    std::uint8_t buffer[4096];
    for (;;) {
        int timeout = -1;
        if (!pending.empty()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(pending.front().at - Clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        pollfd ready[2] = {{outerMaster, POLLIN, 0}, {innerMaster, POLLIN, 0}};
        if (::poll(ready, 2, timeout) < 0 && errno != EINTR) {
            return 1;
        }
        if ((ready[0].revents & POLLIN) != 0) {
            const ssize_t n = ::read(outerMaster, buffer, sizeof buffer);
            if (n > 0) {
                const auto now = Clock::now();
                // A request starts after a quiet spell of 3.5 characters at most; 5 ms here.
                if (!inRequest || now - lastRequestByte > std::chrono::milliseconds(5)) {
                    ++requests;
                    answering = !options.silent && (requests - 1) % options.answerEvery == 0;
                    replyByte = 0;
                }
                inRequest = true;
                lastRequestByte = now;
                WriteAll(innerMaster, buffer, static_cast<std::size_t>(n));
            }
        }
        if ((ready[1].revents & POLLIN) != 0) {
            const ssize_t n = ::read(innerMaster, buffer, sizeof buffer);
            if (n > 0 && answering) {
                inRequest = false;
                Pending reply{lastRequestByte + std::chrono::milliseconds(options.delayMs),
                              std::vector<std::uint8_t>(buffer, buffer + n)};
                for (auto& byte : reply.bytes) {
                    if (replyByte++ == options.changeByte) {
                        byte ^= 0x01;
                    }
                }
                Rewrite(options, reply.bytes);
                pending.push_back(std::move(reply));
            }
        }
        while (!pending.empty() && pending.front().at <= Clock::now()) {
            WriteAll(outerMaster, pending.front().bytes.data(), pending.front().bytes.size());
            pending.pop_front();
        }
    }
}
