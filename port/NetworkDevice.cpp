/*
 * Moves bytes between one non-blocking socket and the port, either raw or, with a client, through
 * telnet decoding and doubling. Input passes through Receive, which decodes it and at once sends
 * the answers the client left in own_. Output passes through SendRaw, which advances sent_, the
 * stream position that CountOwn's runs refer to, so OutputQueued can subtract what is not data.
 * Bytes in own_ go out before further data, as data in between would split a command or a doubled
 * byte.
 */
#include "NetworkDevice.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace port {
namespace {

constexpr std::size_t kChunk = 4096;  // data bytes escaped and sent in one go

// Tells a lost connection from other socket errors. Only the sending side passes the difference
// on, since ReadSome reports both as gone.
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

NetworkDevice::NetworkDevice(os::UniqueFd socket, std::string name,
                             const std::optional<LineSettings>& line)
    : socket_(std::move(socket)), name_(std::move(name)) {
    // Room for the worst case, where each of the 4096 bytes of a chunk is 0xFF and doubles to
    // 8192.
    staging_.reserve(2 * kChunk);
    if (line) {
        client_ = std::make_unique<Rfc2217Client>(*line, own_);
        client_->Start();
        (void)SendOwn();
    }
}

// A zero linger time makes the close of socket_, which follows this body, discard unsent bytes and
// reset the connection. Commands alone still queued do not cause a reset, because OutputQueued
// leaves them out.
NetworkDevice::~NetworkDevice() {
    if (OutputQueued() > 0) {
        const linger reset{1, 0};
        ::setsockopt(socket_.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
}

NetworkDevice::Negotiation NetworkDevice::Negotiate() {
    std::array<std::uint8_t, kChunk> buffer{};
    for (;;) {
        std::size_t data = 0;
        const IoResult result = Receive(buffer, data);
        // Kept before the result is looked at, because Receive can hand over data together with
        // gone when sending an answer fails.
        early_.append(reinterpret_cast<const char*>(buffer.data()), data);
        if (result != IoResult::done) {
            return Negotiation::closed;
        }
        if (data == 0 && !ended_) {
            break;  // nothing more for now (or only commands, which Receive handled)
        }
    }
    return client_ == nullptr || client_->Complete() ? Negotiation::complete : Negotiation::pending;
}

// Looks at the first 80 bytes at most, turns each unprintable one into a space and trims the ends,
// so "\r\nPort in use\r\n" becomes "Port in use".
std::string NetworkDevice::EarlyText() const {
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

NetworkDevice::IoResult NetworkDevice::Receive(std::span<std::uint8_t> into, std::size_t& data) {
    data = 0;
    if (ended_) {
        return IoResult::gone;
    }
    ssize_t got = -1;
    do {
        got = ::recv(socket_.Get(), into.data(), into.size(), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    // A result of 0 means the server closed only if there was room to read into; an empty buffer
    // gives 0 as well. ended_ then makes every later call return gone.
    if (got == 0 && !into.empty()) {
        ended_ = true;
        return IoResult::gone;
    }
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return IoResult::done;
        }
        return IsGoneError(errno) ? IoResult::gone : IoResult::failed;
    }
    const auto raw = into.first(static_cast<std::size_t>(got));
    if (client_ == nullptr) {
        data = raw.size();
        return IoResult::done;
    }
    // Decoding writes over its own input. The count can be 0 although bytes arrived, when they
    // were all commands.
    data = decoder_.Decode(raw, into.data(), *client_);
    return SendOwn() == IoResult::gone ? IoResult::gone : IoResult::done;
}

NetworkDevice::IoResult NetworkDevice::ReadSome(short revents, std::span<std::uint8_t> into,
                                                std::size_t& count) {
    count = 0;
    // Data from the negotiation is older than anything in the socket, so it is handed out first,
    // without touching the socket.
    if (!early_.empty()) {
        count = std::min(into.size(), early_.size());
        std::copy_n(early_.begin(), count, into.begin());
        early_.erase(0, count);
        return IoResult::done;
    }
    const IoResult result = Receive(into, count);
    // A hang-up counts only once a read yields nothing, so that data received before it is still
    // delivered.
    if (result == IoResult::done && count == 0 && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        // Readable with nothing to read after an error: the connection is over.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(socket_.Get(), SOL_SOCKET, SO_ERROR, &error, &length);
        return IoResult::gone;
    }
    return result == IoResult::failed ? IoResult::gone : result;
}

NetworkDevice::IoResult NetworkDevice::SendRaw(std::span<const std::uint8_t> raw,
                                               std::size_t& sent) {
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
            // Bytes taken before the error still count, or the positions of later runs would be
            // off.
            sent_ += sent;
            return IsGoneError(errno) ? IoResult::gone : IoResult::failed;
        }
        break;
    }
    sent_ += sent;
    return IoResult::done;
}

// Records that length bytes from position start are not data. Calls must come in stream order,
// since only the last run can grow: 3 bytes at 100 followed by 2 at 103 become one run of 5 at
// 100.
void NetworkDevice::CountOwn(std::uint64_t start, std::size_t length) {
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

NetworkDevice::IoResult NetworkDevice::SendOwn() {
    if (own_.empty()) {
        return IoResult::done;
    }
    // Taken before SendRaw, which moves sent_ on.
    const std::uint64_t start = sent_;
    std::size_t sent = 0;
    const IoResult result = SendRaw(own_, sent);
    CountOwn(start, sent);
    own_.erase(own_.begin(), own_.begin() + static_cast<std::ptrdiff_t>(sent));
    return result;
}

NetworkDevice::IoResult NetworkDevice::WriteOwnOutput() {
    return SendOwn();
}

NetworkDevice::IoResult NetworkDevice::WriteSome(std::span<const std::uint8_t> bytes,
                                                 std::size_t& written) {
    written = 0;
    if (const IoResult result = SendOwn(); result != IoResult::done) {
        return result;
    }
    if (!own_.empty()) {
        return IoResult::done;  // the device's own bytes go first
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
        const IoResult result = SendRaw(staging_, sent);
        // Which data bytes went, and where the doubling bytes among them are.
        std::size_t raw = 0;
        // Walks the chunk again to turn the raw count into data bytes. For 41 FF 42, staged as 41
        // FF FF 42, a socket that takes 3 bytes gives written 2 and a run of one byte at start +
        // 2; one that takes 2 also gives written 2, but leaves the second FF in own_.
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
        if (result != IoResult::done || sent < staging_.size()) {
            return result;
        }
    }
    return IoResult::done;
}

// The socket holds the last queued bytes of the stream, so all before left have gone. With sent_
// 100, queued 20 and runs of 5 at 70 and 4 at 78, left is 80: the first run is dropped, 2 bytes of
// the second remain, and the result is 18.
int NetworkDevice::OutputQueued() const {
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

void NetworkDevice::FlushInput() {
    early_.clear();
    int waiting = 0;
    if (::ioctl(socket_.Get(), FIONREAD, &waiting) == 0 && waiting > 0) {
        // Only what is there now: a fast stream must not keep this going.
        std::array<std::uint8_t, kChunk> discard{};
        auto left = static_cast<std::size_t>(waiting);
        while (left > 0) {
            // Discarded through Receive, not by a bare recv, so that commands among the data still
            // reach the client and the decoder keeps its place in the stream.
            std::size_t data = 0;
            const auto ask = std::span(discard).first(std::min(left, discard.size()));
            if (Receive(ask, data) != IoResult::done) {
                break;  // the next read reports it
            }
            // Subtracts what was asked for, even if less came, which bounds the loop: 10000
            // waiting bytes take three reads.
            left -= ask.size();
        }
    }
    if (client_ != nullptr) {
        client_->RequestPurge(Rfc2217Client::Purge::receive);
        (void)SendOwn();
    }
}

// Bytes the socket has already taken cannot be recalled, so on raw TCP this does nothing.
void NetworkDevice::FlushOutput() {
    if (client_ != nullptr) {
        client_->RequestPurge(Rfc2217Client::Purge::transmit);
        (void)SendOwn();
    }
}

}  // namespace port
