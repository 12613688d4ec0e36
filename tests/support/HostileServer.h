#pragma once
// A scripted RFC 2217 server on the loopback interface that misbehaves in one way, for the
// cases no real server is made to produce: it floods instead of answering, asks for options
// while it never reads, opens a subnegotiation it never closes, or puts IAC before a byte that
// is no command. Those that answer agree to the settings a PortHost opens with (115200 baud,
// no parity, 8 data bits, 1 stop bit) without reading them.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "NetworkServers.h"

namespace testsupport {

class HostileServer {
  public:
    enum class Behaviour {
        floodBeforeAnswering,    // data, endlessly, and never an answer
        optionsNeverReading,     // answers, then asks for an unknown option endlessly
        unclosedSubnegotiation,  // answers, sends "data", then IAC SB and never IAC SE
        iacBeforeNoCommand,      // answers, then "A" IAC "B" "C" IAC IAC "D"
        polite,                  // answers, then reads what comes: none of the above
    };

    explicit HostileServer(Behaviour behaviour) : behaviour_(behaviour) {
        listener_ = ListenOnLoopback(port_, 4096);  // what it never reads fills up soon
        thread_ = std::thread([this] { Serve(); });
    }
    ~HostileServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    int Port() const { return port_; }

  private:
    static constexpr std::uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, DO = 253;

    static std::vector<std::uint8_t> Answers() {
        std::vector<std::uint8_t> out = {IAC, DO, 0, IAC, WILL, 0, IAC, DO, 44};
        const auto answer = [&](std::vector<std::uint8_t> body) {
            out.insert(out.end(), {IAC, SB, 44});
            out.insert(out.end(), body.begin(), body.end());
            out.insert(out.end(), {IAC, SE});
        };
        answer({101, 0x00, 0x01, 0xC2, 0x00});  // 115200
        answer({102, 8});
        answer({103, 1});
        answer({104, 1});
        answer({105, 1});   // no flow control
        answer({105, 8});   // DTR on
        answer({105, 11});  // RTS on
        return out;
    }

    void Serve() {
        while (!stop_) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) {
                continue;
            }
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client >= 0) {
                Play(client);
                ::close(client);
            }
        }
    }

    // Sends until all of bytes went or the client is gone; false then (or when stopping).
    bool SendAll(int client, const std::vector<std::uint8_t>& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size() && !stop_) {
            pollfd ready{client, POLLOUT, 0};
            if (::poll(&ready, 1, 50) <= 0) {
                continue;
            }
            const ssize_t count = ::send(client, bytes.data() + sent, bytes.size() - sent,
                                         MSG_DONTWAIT | MSG_NOSIGNAL);
            if (count < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            }
            sent += count > 0 ? static_cast<std::size_t>(count) : 0;
        }
        return sent == bytes.size();
    }

    void Endlessly(int client, const std::vector<std::uint8_t>& block) {
        while (SendAll(client, block)) {
        }
    }

    // Reads and drops what comes until the client is gone or the server stops.
    void Idle(int client) {
        char discard[4096];
        while (!stop_) {
            pollfd ready{client, POLLIN, 0};
            if (::poll(&ready, 1, 50) > 0 && ::recv(client, discard, sizeof discard, 0) <= 0) {
                return;
            }
        }
    }

    void Play(int client) {
        if (behaviour_ == Behaviour::floodBeforeAnswering) {
            Endlessly(client, std::vector<std::uint8_t>(4096, 'x'));
            return;
        }
        if (!SendAll(client, Answers())) {
            return;
        }
        if (behaviour_ != Behaviour::polite) {
            // The opening is over long before this: what follows is the open port's.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        switch (behaviour_) {
            case Behaviour::optionsNeverReading: {
                std::vector<std::uint8_t> asks;
                for (int i = 0; i < 1000; ++i) {
                    asks.insert(asks.end(), {IAC, WILL, 99});
                }
                Endlessly(client, asks);
                return;
            }
            case Behaviour::unclosedSubnegotiation: {
                if (SendAll(client, {'d', 'a', 't', 'a', IAC, SB, 44})) {
                    Endlessly(client, std::vector<std::uint8_t>(4096, 'y'));
                }
                return;
            }
            case Behaviour::iacBeforeNoCommand:
                if (SendAll(client, {'A', IAC, 'B', 'C', IAC, IAC, 'D'})) {
                    Idle(client);
                }
                return;
            case Behaviour::polite:
                Idle(client);
                return;
            case Behaviour::floodBeforeAnswering:
                return;
        }
    }

    Behaviour behaviour_;
    int port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace testsupport
