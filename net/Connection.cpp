/*
 * Carries a byte stream over a socket without blocking, either plain or, when line settings are
 * given, through Telnet with RFC 2217 port control. Received bytes pass the decoder, which leaves
 * the data in the caller's buffer and works with client_ on the commands; what the client has to
 * say collects in own_ and goes out ahead of data. Negotiate keeps data that comes early in
 * early_, and Receive hands that out before it reads the socket. ledger_ is told which sent bytes
 * were data and which our own, so that Unsent can count the data alone.
 */
#include "net/Connection.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "Rfc2217Client.h"
#include "Telnet.h"

namespace net {
namespace {

constexpr std::size_t kChunk = 4096;  // data bytes escaped and sent in one go

// Errors that mean the peer or the way to it is lost, told as gone; others come out as failed.
bool IsGoneError(int error) {
    switch (error) {
        case EPIPE:
        case ECONNRESET:
        case ECONNABORTED:
        case ENOTCONN:
        case ETIMEDOUT:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ENETDOWN:
        case EHOSTDOWN:
            return true;
        default:
            return false;
    }
}

}  // namespace

Connection::Connection(os::UniqueFd socket, const std::optional<line::Settings>& line)
    : socket_(std::move(socket)) {
    // Escaping doubles a byte at worst, so a whole chunk fits without a new allocation.
    staging_.reserve(2 * kChunk);
    if (line) {
        client_ = std::make_unique<Rfc2217Client>(*line, own_);
        decoder_ = std::make_unique<telnet::Decoder>();
        client_->Start();
        (void)SendOwn();
    }
}

Connection::~Connection() {
    // With a linger time of 0 the close drops what is still queued and resets the connection,
    // instead of leaving the kernel to deliver old data later. Only data counts here: Telnet bytes
    // of our own still queued do not cause a reset.
    if (Unsent() > 0) {
        const linger reset{1, 0};
        ::setsockopt(socket_.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
}

// Reads what is there and returns without waiting, so on pending the caller calls again once the
// socket is readable. A plain connection has nothing to agree on and is complete unless it closed
// or broke.
Connection::Negotiation Connection::Negotiate(std::chrono::steady_clock::time_point until) {
    std::array<std::uint8_t, kChunk> buffer{};
    while (std::chrono::steady_clock::now() < until) {
        std::size_t data = 0;
        const Io result = Read(buffer, data);
        if (early_.size() + data > MaxEarly) {
            (void)Broken("sent data before answering");
        }
        if (!problem_.empty()) {
            return Negotiation::broken;
        }
        // Kept before the result is looked at, since Read can deliver data and still return gone
        // when sending an answer failed, and KeepLastWords overwrites the buffer.
        early_.append(reinterpret_cast<const char*>(buffer.data()), data);
        if (result != Io::done) {
            KeepLastWords(buffer);
            return Negotiation::closed;
        }
        if (data == 0 && !ended_) {
            break;  // nothing more for now (or only commands, which Read handled)
        }
    }
    return client_ == nullptr || client_->Complete() ? Negotiation::complete : Negotiation::pending;
}

// Receives directly, because Read would try to send answers and stops for good once the end was
// seen.
void Connection::KeepLastWords(std::span<std::uint8_t> buffer) {
    // An answer of ours can meet the server's reset while what it said before it went is
    // still unread here ("Port already in use" after its options): that is kept too.
    for (;;) {
        ssize_t got = -1;
        do {
            got = ::recv(socket_.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            return;
        }
        const auto raw = buffer.first(static_cast<std::size_t>(got));
        const std::size_t data =
            client_ == nullptr ? raw.size() : decoder_->Decode(raw, buffer.data(), *client_);
        // Past the limit the rest is dropped without a problem being set, as the connection is
        // over anyway.
        if (early_.size() + data > MaxEarly) {
            return;
        }
        early_.append(reinterpret_cast<const char*>(buffer.data()), data);
    }
}

std::optional<std::string> Connection::Refusal() const {
    return client_ != nullptr ? client_->Refusal() : std::nullopt;
}

std::string Connection::Unanswered() const {
    return client_ != nullptr ? client_->Unanswered() : std::string();
}

bool Connection::BreakHolding() const {
    return client_ != nullptr && client_->BreakHolding();
}

void Connection::EndBreak() {
    if (client_ != nullptr) {
        client_->EndBreak();
        (void)SendOwn();
    }
}

bool Connection::AnsweredASetting() const {
    return client_ != nullptr && client_->AnsweredASetting();
}

// Makes one short printable line of the early data: other bytes become spaces and the ends are
// trimmed, so "\r\nPort in use\r\n" gives "Port in use". The 80 characters are counted before
// trimming, and data with nothing printable gives an empty text.
std::string Connection::EarlyText() const {
    std::string text;
    for (const char c : early_) {
        if (text.size() >= 80) {
            break;
        }
        text += c >= ' ' && c <= '~' ? c : ' ';
    }
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Done with data at 0 means that nothing was waiting or that only commands came. The data is
// decoded in place, at the front of into. Once the end was seen or a problem set, each further
// call returns gone.
Connection::Io Connection::Read(std::span<std::uint8_t> into, std::size_t& data) {
    data = 0;
    if (ended_ || !problem_.empty()) {
        return Io::gone;
    }
    ssize_t got = -1;
    do {
        got = ::recv(socket_.Get(), into.data(), into.size(), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    // A receive into an empty buffer also returns 0, which says nothing about the end.
    if (got == 0 && !into.empty()) {
        ended_ = true;
        return Io::gone;
    }
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return Io::done;
        }
        return IsGoneError(errno) ? Io::gone : Io::failed;
    }
    const auto raw = into.first(static_cast<std::size_t>(got));
    if (client_ == nullptr) {
        data = raw.size();
        return Io::done;
    }
    data = decoder_->Decode(raw, into.data(), *client_);
    if (decoder_->Overlong()) {
        return Broken("sent a subnegotiation longer than " +
                      std::to_string(telnet::Decoder::SubnegotiationLimit) + " bytes");
    }
    // Answers go out at once, without waiting for the caller to send something; what the socket
    // does not take stays in own_.
    if (SendOwn() == Io::gone) {
        return Io::gone;
    }
    // A peer that keeps asking but does not read would otherwise make own_ grow without bound.
    if (own_.size() > MaxOwnWaiting) {
        return Broken("asks more than it reads: " + std::to_string(MaxOwnWaiting / 1024) +
                      " KiB of answers wait for it");
    }
    return Io::done;
}

Connection::Io Connection::Broken(std::string problem) {
    // The first problem is kept, as later ones may only follow from it.
    if (problem_.empty()) {
        problem_ = std::move(problem);
    }
    return Io::gone;
}

Connection::Io Connection::Receive(std::span<std::uint8_t> into, std::size_t& count, bool hungUp) {
    count = 0;
    // Early data came before anything still in the socket, so it must go first to keep the order.
    if (!early_.empty()) {
        count = std::min(into.size(), early_.size());
        std::copy_n(early_.begin(), count, into.begin());
        early_.erase(0, count);
        return Io::done;
    }
    const Io result = Read(into, count);
    if (result == Io::done && count == 0 && hungUp) {
        // Readable with nothing to read after an error: the connection is over.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(socket_.Get(), SOL_SOCKET, SO_ERROR, &error, &length);
        return Io::gone;
    }
    // The caller need not tell failed from gone: either way there is no more to read.
    return result == Io::failed ? Io::gone : result;
}

// Done does not mean that all was sent: a full socket buffer ends the loop too, so callers compare
// sent with the size. MSG_NOSIGNAL turns the SIGPIPE of a closed connection into EPIPE.
Connection::Io Connection::SendRaw(std::span<const std::uint8_t> raw, std::size_t& sent) {
    sent = 0;
    while (sent < raw.size()) {
        const ssize_t count = ::send(socket_.Get(), raw.data() + sent, raw.size() - sent,
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return IsGoneError(errno) ? Io::gone : Io::failed;
        }
        break;
    }
    return Io::done;
}

Connection::Io Connection::SendOwn() {
    if (own_.empty()) {
        return Io::done;
    }
    std::size_t sent = 0;
    const Io result = SendRaw(own_, sent);
    // Noted even when the send failed part of the way, since the bytes before the failure are in
    // the socket's queue.
    ledger_.Own(sent);
    own_.erase(own_.begin(), own_.begin() + static_cast<std::ptrdiff_t>(sent));
    return result;
}

// written counts the caller's bytes before escaping, and the caller goes on from there. It may
// stay 0 with done when the socket is full.
Connection::Io Connection::Send(std::span<const std::uint8_t> bytes, std::size_t& written) {
    written = 0;
    if (const Io result = SendOwn(); result != Io::done) {
        return result;
    }
    // What waits may be the second half of an escaped 0xFF; data sent before it would be read as a
    // Telnet command.
    if (!own_.empty()) {
        return Io::done;  // our own bytes go first
    }
    if (client_ == nullptr) {
        const Io result = SendRaw(bytes, written);
        ledger_.Data(written);
        return result;
    }
    while (written < bytes.size()) {
        const auto chunk = bytes.subspan(written, std::min(kChunk, bytes.size() - written));
        staging_.clear();
        telnet::AppendEscaped(chunk, staging_);
        std::size_t sent = 0;
        const Io result = SendRaw(staging_, sent);
        // Translates the count of escaped bytes sent back into data bytes. The data 01 FF 02 is
        // staged as 01 FF FF 02; if the socket takes two bytes, the cut falls inside the pair and
        // the other FF is owed.
        const EscapedCut cut = CutEscaped(chunk, sent, ledger_);
        written += cut.data;
        if (cut.owesSecondHalf) {
            own_.push_back(telnet::IAC);  // before anything else
        }
        // A short send means the socket is full, so the next chunk is not tried.
        if (result != Io::done || sent < staging_.size()) {
            return result;
        }
    }
    return Io::done;
}

int Connection::Unsent() const {
    int queued = 0;
    // Counts what the peer has not acknowledged yet, data and our own bytes together; a failed
    // query is taken as nothing queued.
    if (::ioctl(socket_.Get(), SIOCOUTQ, &queued) != 0 || queued < 0) {
        queued = 0;
    }
    return static_cast<int>(ledger_.DataAmong(static_cast<std::size_t>(queued)));
}
void Connection::DropInput() {
    early_.clear();
    int waiting = 0;
    if (::ioctl(socket_.Get(), FIONREAD, &waiting) == 0 && waiting > 0) {
        // Only what is there now: a fast stream must not keep this going.
        std::array<std::uint8_t, kChunk> discard{};
        auto left = static_cast<std::size_t>(waiting);
        while (left > 0) {
            std::size_t data = 0;
            const auto ask = std::span(discard).first(std::min(left, discard.size()));
            // Goes through Read so that commands among the dropped bytes are still handled and
            // answered.
            if (Read(ask, data) != Io::done) {
                break;  // the next read reports it
            }
            // Less what was asked for, not what came, so the rounds are bounded: 10000 waiting
            // bytes take three, of 4096, 4096 and 1808.
            left -= ask.size();
        }
    }
    if (client_ != nullptr) {
        // Asks the far end to drop what it has received from the line and not yet sent here.
        client_->RequestPurge(Rfc2217Client::Purge::receive);
        (void)SendOwn();
    }
}

// A plain connection has no way to carry a break, which false tells the caller.
bool Connection::SetBreak(bool on) {
    if (client_ == nullptr) {
        return false;
    }
    client_->RequestBreak(on);
    (void)SendOwn();
    return true;
}

std::int32_t Connection::RateInForce() const {
    return client_ != nullptr ? client_->RateInForce() : 0;
}

void Connection::PurgeOutput() {
    if (client_ != nullptr) {
        client_->RequestPurge(Rfc2217Client::Purge::transmit);
        (void)SendOwn();
    }
}

}  // namespace net
