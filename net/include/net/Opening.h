#pragma once
// Opens a network connection step by step, never blocking: looks the host up, connects to each
// of its addresses in turn, and for RFC 2217 negotiates until the server has answered every
// setting (and held a break asked for), all within the deadline given, which a break moves on by
// its length. The caller polls Descriptor() for Events() until the
// deadline, on whichever thread it likes and beside whatever else it waits for (a signal, a
// Cancel button), and calls Step() after each wait. Giving up is destroying it: a lookup still
// running is left to end on its own, and nothing waits for it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "line/Settings.h"
#include "net/Connection.h"
#include "posix/NetworkPath.h"
#include "posix/UniqueFd.h"

namespace net {

class Resolver;
struct SocketAddress;

class Opening {
  public:
    using Clock = std::chrono::steady_clock;
    // Looking up, connecting and negotiating together, as the port gives it.
    static constexpr std::chrono::milliseconds Bound{3000};

    // name: "rfc2217://host:2000 (COM1)", for the messages. Throws OpenError (unreachable) for
    // a path that is not a well-formed network path, or when no thread or socket can be had.
    // running: the lookup of an earlier attempt; while it still runs this one waits for it
    // instead of starting another, so that a name server that does not answer costs one
    // thread, not one per attempt.
    Opening(const std::string& path, std::string name, const line::Settings& line,
            Clock::time_point deadline, std::shared_ptr<Resolver> running = {});
    ~Opening();
    Opening(const Opening&) = delete;
    Opening& operator=(const Opening&) = delete;

    // What to poll for next; the deadline is the step's as well.
    int Descriptor() const;
    short Events() const;
    Clock::time_point Deadline() const;
    // The lookup, for the next attempt to share while it runs.
    std::shared_ptr<Resolver> Lookup() const { return resolver_; }

    // After a poll (revents 0 when it timed out): the connection once it is open, else null.
    // Throws OpenError: unreachable when the port cannot be reached, is in use or gave no
    // answer in time, refused when the server refused a setting; each names host, port and
    // reason.
    std::unique_ptr<Connection> Step(short revents);

    // The whole opening on this thread, with poll() until it is open or the deadline passed.
    static std::unique_ptr<Connection> Wait(const std::string& path, const std::string& name,
                                            const line::Settings& line, Clock::time_point deadline);

  private:
    enum class Stage { resolving, connecting, negotiating };

    std::unique_ptr<Connection> Resolved();
    std::unique_ptr<Connection> Connected(short revents, bool late);
    std::unique_ptr<Connection> Negotiating(bool late);
    void ConnectNext();
    [[noreturn]] void Fail(const std::string& reason) const;
    std::string Where() const;    // "127.0.0.1 port 2000"
    static std::string Within();  // "3 s"

    os::NetworkPath path_;
    std::string name_;
    line::Settings line_;
    Clock::time_point deadline_;
    Stage stage_ = Stage::resolving;
    std::shared_ptr<Resolver> resolver_;
    std::vector<SocketAddress> addresses_;
    std::size_t next_ = 0;  // the address to try after the current one
    os::UniqueFd socket_;
    std::unique_ptr<Connection> connection_;      // while negotiating
    std::optional<Clock::time_point> breakEnds_;  // the opening's break, once it holds
    std::string lastProblem_;
};

}  // namespace net
