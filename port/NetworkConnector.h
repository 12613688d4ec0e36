#pragma once
// Opens a network port step by step, without blocking: looks the host up, connects to each of
// its addresses in turn, and for RFC 2217 negotiates until the server has answered every
// setting. The opening on the host thread waits for it with poll() for at most
// ConnectTimeout; the worker's reconnection polls it among its other descriptors.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NetworkDevice.h"
#include "Resolver.h"
#include "TermiosMapping.h"
#include "posix/NetworkPath.h"

namespace port {

class NetworkConnector {
  public:
    using Clock = std::chrono::steady_clock;
    // Looking up, connecting and negotiating together.
    static constexpr std::chrono::milliseconds ConnectTimeout{3000};

    // name: "rfc2217://host:2000 (COM1)", for the messages. Throws EOpenComm for a path that
    // is not a well-formed network path, or when no thread or socket can be had.
    NetworkConnector(const std::string& path, std::string name, const LineSettings& line,
                     Clock::time_point deadline);

    // What to poll for next; the deadline is the step's as well.
    int Descriptor() const;
    short Events() const;
    Clock::time_point Deadline() const { return deadline_; }

    // After a poll (revents 0 when it timed out): the device once it is open, else null.
    // Throws EOpenComm when the port cannot be reached, is in use or gave no answer in time,
    // and EOpenFailed when the server refused a setting; each names host, port and reason.
    std::shared_ptr<NetworkDevice> Step(short revents);

    // Opens the port, waiting with poll() until it is open or the deadline passes.
    static std::shared_ptr<NetworkDevice> Connect(const std::string& path, const std::string& name,
                                                  const LineSettings& line);

  private:
    enum class Stage { resolving, connecting, negotiating };

    void ConnectNext();
    [[noreturn]] void Fail(const std::string& reason) const;
    std::string Where() const;  // "127.0.0.1 port 2000"

    os::NetworkPath path_;
    std::string name_;
    LineSettings line_;
    Clock::time_point deadline_;
    Stage stage_ = Stage::resolving;
    std::unique_ptr<Resolver> resolver_;
    std::vector<SocketAddress> addresses_;
    std::size_t next_ = 0;  // the address to try after the current one
    os::UniqueFd socket_;
    std::shared_ptr<NetworkDevice> device_;  // while negotiating
    std::string lastProblem_;
};

}  // namespace port
