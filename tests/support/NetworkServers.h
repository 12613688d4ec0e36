#pragma once
// Servers for the network ports, started by a test on the loopback interface and ended by it:
// Debian's ser2net in front of a pseudo-terminal (unprivileged: its own configuration, no UUCP
// locks, no pid file, not detached), and socat as a plain TCP echo.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"

namespace testsupport {

// A port on the loopback address that nothing listens on now (the system hands out a free
// one and the test's socket lets it go again).
inline int FreePort(bool ipv6 = false) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (ipv6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = in6addr_loopback;
        length = sizeof in6;
    } else {
        auto& in4 = reinterpret_cast<sockaddr_in&>(address);
        in4.sin_family = AF_INET;
        in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof in4;
    }
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free port on the loopback address");
    }
    const int port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                : reinterpret_cast<sockaddr_in&>(address).sin_port);
    ::close(fd);
    return port;
}

// A socket listening on 127.0.0.1 at a port the system chose; receiveBuffer, when set, is the
// size that the connections it accepts get.
inline int ListenOnLoopback(int& port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on the loopback address");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Whether something listens on the loopback port, from the kernel's own tables.
inline bool Listening(int port, bool ipv6) {
    std::ifstream table(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == hex) {
            return true;
        }
    }
    return false;
}

// A program the test runs and ends.
class ServerProcess {
  public:
    ServerProcess() = default;
    ~ServerProcess() { Stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts the program with its output into log, and waits until it listens on port.
    void Start(const std::vector<std::string>& arguments, const std::string& log, int port,
               bool ipv6) {
        std::vector<char*> argv;
        for (const auto& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            const int nothing = ::open("/dev/null", O_RDONLY);
            ::dup2(nothing, STDIN_FILENO);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Listening(port, ipv6)) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error(arguments[0] + " ended before it listened; see " + log);
            }
            if (std::chrono::steady_clock::now() > deadline) {
                Stop();
                throw std::runtime_error(arguments[0] + " did not listen within 10 s");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Ends it (SIGTERM, then SIGKILL after 5 s) and waits for it.
    void Stop() {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// ser2net serving one pseudo-terminal (its slave, by path) over RFC 2217 or raw TCP.
class Ser2net {
  public:
    enum class Protocol { rfc2217, tcp };

    Ser2net(const std::string& device, Protocol protocol = Protocol::rfc2217, bool ipv6 = false)
        : ipv6_(ipv6), port_(FreePort(ipv6)) {
        const std::string accepter =
            std::string(protocol == Protocol::rfc2217 ? "telnet(rfc2217),tcp," : "tcp,") +
            (ipv6 ? "::1," : "127.0.0.1,") + std::to_string(port_);
        std::ofstream config(Config());
        config << "connection: &morvik\n"
               << "  accepter: " << accepter << "\n"
               << "  connector: serialdev," << device << ",9600n81,local\n";
        config.close();
        Start();
    }

    void Start() {
        process_.Start({Program(), "-n", "-u", "-c", Config()}, folder_.Path() + "/ser2net.log",
                       port_, ipv6_);
    }
    // Debian puts ser2net in /usr/sbin, which a normal user's PATH does not name.
    static std::string Program() {
        return ::access("/usr/sbin/ser2net", X_OK) == 0 ? "/usr/sbin/ser2net" : "ser2net";
    }
    void Stop() { process_.Stop(); }

    int Port() const { return port_; }
    pid_t Pid() const { return process_.Pid(); }
    // "rfc2217://127.0.0.1:PORT"
    std::string Url(const std::string& scheme = "rfc2217") const {
        return scheme + "://" + (ipv6_ ? "[::1]" : "127.0.0.1") + ":" + std::to_string(port_);
    }

  private:
    std::string Config() const { return folder_.Path() + "/ser2net.yaml"; }

    TempFolder folder_{"morvik-ser2net"};
    bool ipv6_;
    int port_;
    ServerProcess process_;
};

// socat echoing every byte of a TCP connection on 127.0.0.1.
class TcpEcho {
  public:
    TcpEcho() : port_(FreePort()) {
        process_.Start(
            {"socat", "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork",
             "PIPE"},
            folder_.Path() + "/socat.log", port_, false);
    }
    std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

  private:
    TempFolder folder_{"morvik-socat"};
    int port_;
    ServerProcess process_;
};

}  // namespace testsupport
