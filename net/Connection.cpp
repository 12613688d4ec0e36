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
    staging_.reserve(2 * kChunk);
    if (line) {
        client_ = std::make_unique<Rfc2217Client>(*line, own_);
        decoder_ = std::make_unique<telnet::Decoder>();
        client_->Start();
        (void)SendOwn();
    }
}

Connection::~Connection() {
    if (Unsent() > 0) {
        const linger reset{1, 0};
        ::setsockopt(socket_.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
}

Connection::Negotiation Connection::Negotiate() {
    std::array<std::uint8_t, kChunk> buffer{};
    for (;;) {
        std::size_t data = 0;
        const Io result = Read(buffer, data);
        early_.append(reinterpret_cast<const char*>(buffer.data()), data);
        if (result != Io::done) {
            return Negotiation::closed;
        }
        if (data == 0 && !ended_) {
            break;  // nothing more for now (or only commands, which Read handled)
        }
    }
    return client_ == nullptr || client_->Complete() ? Negotiation::complete : Negotiation::pending;
}

std::optional<std::string> Connection::Refusal() const {
    return client_ != nullptr ? client_->Refusal() : std::nullopt;
}

std::string Connection::Unanswered() const {
    return client_ != nullptr ? client_->Unanswered() : std::string();
}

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

Connection::Io Connection::Read(std::span<std::uint8_t> into, std::size_t& data) {
    data = 0;
    if (ended_) {
        return Io::gone;
    }
    ssize_t got = -1;
    do {
        got = ::recv(socket_.Get(), into.data(), into.size(), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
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
    return SendOwn() == Io::gone ? Io::gone : Io::done;
}

Connection::Io Connection::Receive(std::span<std::uint8_t> into, std::size_t& count, bool hungUp) {
    count = 0;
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
    return result == Io::failed ? Io::gone : result;
}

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
            sent_ += sent;
            return IsGoneError(errno) ? Io::gone : Io::failed;
        }
        break;
    }
    sent_ += sent;
    return Io::done;
}

void Connection::CountOwn(std::uint64_t start, std::size_t length) {
    if (length == 0) {
        return;
    }
    if (!ownSent_.empty() && ownSent_.back().start + ownSent_.back().length == start) {
        ownSent_.back().length += length;
    } else {
        ownSent_.push_back({start, length});
    }
    ownSentTotal_ += length;
}

Connection::Io Connection::SendOwn() {
    if (own_.empty()) {
        return Io::done;
    }
    const std::uint64_t start = sent_;
    std::size_t sent = 0;
    const Io result = SendRaw(own_, sent);
    CountOwn(start, sent);
    own_.erase(own_.begin(), own_.begin() + static_cast<std::ptrdiff_t>(sent));
    return result;
}

Connection::Io Connection::Send(std::span<const std::uint8_t> bytes, std::size_t& written) {
    written = 0;
    if (const Io result = SendOwn(); result != Io::done) {
        return result;
    }
    if (!own_.empty()) {
        return Io::done;  // our own bytes go first
    }
    if (client_ == nullptr) {
        return SendRaw(bytes, written);
    }
    while (written < bytes.size()) {
        const auto chunk = bytes.subspan(written, std::min(kChunk, bytes.size() - written));
        staging_.clear();
        telnet::AppendEscaped(chunk, staging_);
        const std::uint64_t start = sent_;
        std::size_t sent = 0;
        const Io result = SendRaw(staging_, sent);
        // Which data bytes went, and where the doubling bytes among them are.
        std::size_t raw = 0;
        for (const std::uint8_t byte : chunk) {
            if (raw >= sent) {
                break;
            }
            ++written;
            ++raw;
            if (byte != telnet::IAC) {
                continue;
            }
            if (raw < sent) {
                CountOwn(start + raw, 1);
                ++raw;
            } else {
                own_.push_back(telnet::IAC);  // the second half must follow before anything
            }
        }
        if (result != Io::done || sent < staging_.size()) {
            return result;
        }
    }
    return Io::done;
}

int Connection::Unsent() const {
    int queued = 0;
    if (::ioctl(socket_.Get(), SIOCOUTQ, &queued) != 0 || queued < 0) {
        queued = 0;
    }
    // The device's own bytes before what the socket still holds have left.
    const std::uint64_t left = sent_ - std::min<std::uint64_t>(sent_, queued);
    while (!ownSent_.empty() && ownSent_.front().start + ownSent_.front().length <= left) {
        ownSentTotal_ -= ownSent_.front().length;
        ownSent_.pop_front();
    }
    std::uint64_t own = ownSentTotal_;
    if (!ownSent_.empty() && ownSent_.front().start < left) {
        own -= left - ownSent_.front().start;
    }
    const auto data = static_cast<std::uint64_t>(queued) - std::min<std::uint64_t>(own, queued);
    return static_cast<int>(data);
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
            if (Read(ask, data) != Io::done) {
                break;  // the next read reports it
            }
            left -= ask.size();
        }
    }
    if (client_ != nullptr) {
        client_->RequestPurge(Rfc2217Client::Purge::receive);
        (void)SendOwn();
    }
}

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
