/*
 * Brings a network path to a usable connection in steps driven by poll(): look the host up,
 * connect to its addresses in turn and, for an rfc2217 path, negotiate the line settings. The
 * caller polls Descriptor() for Events() until Deadline() and passes the result to Step(), asking
 * for these three afresh each round because a step can change the stage. Step() returns null while
 * there is more to wait for and hands over the connection at the end; an opening that fails throws
 * OpenError. Wait() runs the same loop for a caller that can block.
 */
#include "net/Opening.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "Resolver.h"
#include "net/OpenError.h"
#include "posix/ErrorText.h"

namespace net {
namespace {

// Rounds up, so 0.3 ms left gives 1 and not a zero timeout that would spin until the moment comes.
// A time already past gives 0, as poll() takes a negative timeout as waiting forever. The cap of
// 60,000 keeps the cast within int; a longer wait just goes round the caller's loop again.
int MillisecondsUntil(std::chrono::steady_clock::time_point when) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

// A connection whose other end vanished without a word (a cable pulled, a machine gone) is
// noticed within seconds, idle or not, instead of after the system's quarter of an hour.
void WatchTheLine(int socket) {
    const int on = 1;
    // An idle peer is probed after 5 s and then every 2 s, so with three probes unanswered the
    // loss shows after about 5 + 3 * 2 = 11 s.
    const int idle = 5;
    const int interval = 2;
    const int probes = 3;
    // Keepalive probes cover the idle case only; this bounds how long written data may stay
    // unacknowledged.
    const unsigned int unacknowledged = 10'000;  // ms
    ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged, sizeof unacknowledged);
    // A request goes out as it is written, not after the previous one's acknowledgement.
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

Opening::Opening(const std::string& path, std::string name, const line::Settings& line,
                 Clock::time_point deadline, std::shared_ptr<Resolver> running)
    : name_(std::move(name)), line_(line), deadline_(deadline) {
    std::string problem;
    auto parsed = os::ParseNetworkPath(path, problem);
    if (!parsed) {
        throw OpenError(OpenError::Kind::unreachable, name_ + ": " + problem);
    }
    path_ = std::move(*parsed);
    // Takes over a lookup still under way for the same host and service instead of starting a
    // second one. A finished one is not reused, so the addresses are looked up anew.
    if (running && !running->Done() && running->Host() == path_.host &&
        running->Service() == path_.service) {
        resolver_ = std::move(running);
        return;
    }
    // A thread that cannot be started is reported as OpenError, like a path that does not parse.
    try {
        resolver_ = std::make_shared<Resolver>(path_.host, path_.service);
    } catch (const std::system_error& error) {
        throw OpenError(OpenError::Kind::unreachable,
                        "No room to open " + name_ + ": " + error.what());
    }
}

Opening::~Opening() = default;

// While a break is held the caller has to wake at its end to send the break's end, which comes
// before the deadline that Negotiating() has moved past it.
Opening::Clock::time_point Opening::Deadline() const {
    if (breakEnds_ && connection_ && connection_->BreakHolding()) {
        return std::min(deadline_, *breakEnds_);
    }
    return deadline_;
}

int Opening::Descriptor() const {
    switch (stage_) {
        case Stage::resolving:
            return resolver_->Descriptor();
        case Stage::connecting:
            return socket_.Get();
        case Stage::negotiating:
            return connection_->Descriptor();
    }
    return -1;
}

// A connect under way reports its outcome, good or bad, as writable. During the negotiation
// POLLOUT is asked for only with output waiting: a socket with room is writable nearly always, and
// poll() would return at once each time.
short Opening::Events() const {
    switch (stage_) {
        case Stage::resolving:
            return POLLIN;
        case Stage::connecting:
            return POLLOUT;
        case Stage::negotiating:
            return static_cast<short>(POLLIN | (connection_->OwnOutputWaiting() ? POLLOUT : 0));
    }
    return POLLIN;
}

std::string Opening::Where() const {
    // next_ is already one past the address in use, hence the - 1; at 0 no address has been tried
    // and the host stands alone. The address is left out when it is what the user typed.
    const std::string host = next_ > 0 && next_ <= addresses_.size() &&
                                     !addresses_[next_ - 1].text.empty() &&
                                     addresses_[next_ - 1].text != path_.host
                                 ? path_.host + " (" + addresses_[next_ - 1].text + ")"
                                 : path_.host;
    return host + " port " + path_.service;
}

std::string Opening::Within() {
    return std::to_string(Bound.count() / 1000) + " s";
}

// Does not return. Callers rely on that and go on below the call as if the failed case were gone.
void Opening::Fail(const std::string& reason) const {
    throw OpenError(OpenError::Kind::unreachable, name_ + ": " + reason);
}

// next_ survives between calls, so a call after a failed connect goes on with the following
// address. It returns only with a connect under way or made; with the addresses used up it throws
// the last problem.
void Opening::ConnectNext() {
    while (next_ < addresses_.size()) {
        const SocketAddress& address = addresses_[next_++];
        socket_.Reset(::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!socket_.Valid()) {
            lastProblem_ = "no socket for " + Where() + ": " + os::ErrorText(errno);
            continue;
        }
        WatchTheLine(socket_.Get());
        int result = -1;
        do {
            result = ::connect(socket_.Get(), reinterpret_cast<const sockaddr*>(&address.address),
                               address.length);
        } while (result != 0 && errno == EINTR);
        // A connect that succeeds at once takes the same way as one in progress: the socket polls
        // writable and Connected() finds no error.
        if (result == 0 || errno == EINPROGRESS) {
            stage_ = Stage::connecting;
            return;
        }
        lastProblem_ = errno == ECONNREFUSED
                           ? Where() + " refused the connection"
                           : "cannot connect to " + Where() + ": " + os::ErrorText(errno);
    }
    // Each failed attempt leaves its reason in lastProblem_, so it is empty here only when the
    // lookup gave no addresses.
    Fail(lastProblem_.empty() ? "host " + path_.host + " has no address" : lastProblem_);
}

std::unique_ptr<Connection> Opening::Step(short revents) {
    const bool late = Clock::now() >= deadline_;
    switch (stage_) {
        case Stage::resolving:
            if (!resolver_->Done()) {
                if (late) {
                    Fail("looking up host " + path_.host + " took longer than " + Within());
                }
                return nullptr;
            }
            return Resolved();
        case Stage::connecting:
            return Connected(revents, late);
        case Stage::negotiating:
            return Negotiating(late);
    }
    return nullptr;
}

std::unique_ptr<Connection> Opening::Resolved() {
    if (!resolver_->Problem().empty()) {
        Fail(resolver_->Problem());
    }
    addresses_ = resolver_->Addresses();
    ConnectNext();
    return nullptr;
}

std::unique_ptr<Connection> Opening::Connected(short revents, bool late) {
    // The event is looked at before the deadline, so an answer that arrives together with it still
    // counts.
    if ((revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
        if (late) {
            Fail(Where() + " did not answer within " + Within());
        }
        return nullptr;
    }
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(socket_.Get(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
        lastProblem_ = error == ECONNREFUSED
                           ? Where() + " refused the connection"
                           : "cannot connect to " + Where() + ": " + os::ErrorText(error);
        ConnectNext();
        return nullptr;
    }
    // Only rfc2217 gets the line settings and a negotiation; otherwise the connection is usable as
    // soon as it stands.
    const bool telnet = path_.protocol == os::NetworkPath::Protocol::rfc2217;
    auto connection = std::make_unique<Connection>(std::move(socket_),
                                                   telnet ? std::optional(line_) : std::nullopt);
    if (!telnet) {
        return connection;
    }
    connection_ = std::move(connection);
    stage_ = Stage::negotiating;
    return Negotiating(late);
}

std::unique_ptr<Connection> Opening::Negotiating(bool late) {
    if (connection_->OwnOutputWaiting()) {
        (void)connection_->SendOwn();  // a failure shows as the connection closed
    }
    const auto state = connection_->Negotiate(deadline_);
    if (state == Connection::Negotiation::broken) {
        Fail("the server at " + Where() + " " + connection_->Problem());
    }
    // Tested before the closed state, so a server that refuses a setting and then hangs up is
    // reported with the refusal.
    if (const auto refusal = connection_->Refusal()) {
        throw OpenError(OpenError::Kind::refused,
                        name_ + ": the server at " + Where() + " refused " + *refusal);
    }
    if (state == Connection::Negotiation::complete) {
        // The connection leaves this object here, so Descriptor(), Events() and Step() must not be
        // called afterwards.
        return std::move(connection_);
    }
    if (state == Connection::Negotiation::closed) {
        const std::string said = connection_->EarlyText();
        // A server with a client already says so and closes before answering any setting; one
        // that answered some, or said nothing, gave up in the middle.
        if (!said.empty() && !connection_->AnsweredASetting()) {
            Fail("the server at " + Where() +
                 " closed the connection before answering: in use by another client (it said \"" +
                 said + "\")");
        }
        const std::string left = connection_->Unanswered();
        Fail("the server at " + Where() + " closed the connection during the negotiation" +
             (left.empty() ? std::string() : " (unanswered: " + left + ")") +
             (said.empty() ? std::string() : " (it said \"" + said + "\")"));
    }
    if (connection_->BreakHolding()) {
        // Held from its answer, so the server's line is in break for at least its length; its
        // end has the bound of any setting.
        const auto now = Clock::now();
        // Set once, on the first step that finds the break held. With breakMs 500 the end is 500
        // ms from now and the deadline at least Bound after that; max() keeps a later deadline
        // from being shortened.
        if (!breakEnds_) {
            breakEnds_ = now + std::chrono::milliseconds(line_.control.breakMs);
            deadline_ = std::max(deadline_, *breakEnds_ + Bound);
        }
        if (now < *breakEnds_) {
            return nullptr;
        }
        connection_->EndBreak();
        return nullptr;
    }
    // Reached only with no break held: late was worked out in Step() from the deadline before the
    // break extended it.
    if (late) {
        Fail("the server at " + Where() + " did not answer " + connection_->Unanswered() +
             " within " + Within());
    }
    return nullptr;
}

std::unique_ptr<Connection> Opening::Wait(const std::string& path, const std::string& name,
                                          const line::Settings& line, Clock::time_point deadline) {
    Opening opening(path, name, line, deadline);
    for (;;) {
        pollfd ready{opening.Descriptor(), opening.Events(), 0};
        const int polled = ::poll(&ready, 1, MillisecondsUntil(opening.Deadline()));
        if (polled < 0 && errno != EINTR) {
            opening.Fail("cannot wait for the connection: " + os::ErrorText(errno));
        }
        // An interrupted or timed out poll() passes 0, as revents means nothing then. The step
        // still has to run, since it is what notices the deadline and throws.
        if (auto connection = opening.Step(polled > 0 ? ready.revents : 0)) {
            return connection;
        }
    }
}

}  // namespace net
