// A telnet connection's sending over a real TCP connection whose other end reads slowly, so
// that sends are cut wherever the socket's room ends: every 0xFF arrives doubled, also when a
// cut fell between its halves, and what has not left is counted as data only.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "net/Connection.h"
#include "net/Telnet.h"
#include "posix/UniqueFd.h"
#include "support/NetworkServers.h"

namespace {

using namespace net::telnet;

class Quiet final : public Handler {
  public:
    void Option(std::uint8_t, std::uint8_t) override {}
    void Subnegotiation(std::span<const std::uint8_t>) override {}
};

struct Pair {
    os::UniqueFd ours;
    os::UniqueFd theirs;
};

Pair Connected() {
    int portNumber = 0;
    const int listener = testsupport::ListenOnLoopback(portNumber, 2048);
    const int ours = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(portNumber));
    EXPECT_EQ(::connect(ours, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int theirs = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    EXPECT_GE(theirs, 0);
    return {os::UniqueFd(ours), os::UniqueFd(theirs)};
}

TEST(Connection, EveryDoubledByteArrivesWholeWhereverTheSocketCutTheSend) {
    Pair pair = Connected();
    const int theirs = pair.theirs.Get();
    line::Settings line;
    net::Connection connection(std::move(pair.ours), line);
    const std::vector<std::uint8_t> data(50'000, IAC);
    std::size_t written = 0;
    std::string received;
    Decoder decoder;
    Quiet quiet;
    std::size_t read = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (received.size() < data.size() && std::chrono::steady_clock::now() < deadline) {
        if (written < data.size()) {
            std::size_t took = 0;
            ASSERT_EQ(connection.Send(std::span(data).subspan(written), took),
                      net::Connection::Io::done);
            written += took;
        } else {
            ASSERT_NE(connection.SendOwn(), net::Connection::Io::gone);
        }
        // Odd amounts, so that the room the socket gets back ends anywhere.
        std::vector<std::uint8_t> block(997 + read % 13);
        pollfd ready{theirs, POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0) {
            const ssize_t got = ::recv(theirs, block.data(), block.size(), MSG_DONTWAIT);
            ASSERT_GT(got, 0);
            ++read;
            const std::size_t count = decoder.Decode(
                std::span(block).first(static_cast<std::size_t>(got)), block.data(), quiet);
            received.append(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count));
        }
    }
    EXPECT_EQ(written, data.size());
    EXPECT_EQ(received, std::string(data.begin(), data.end()));
    // Once acknowledged, nothing counts as unsent; the ledger's own bytes never did.
    for (int i = 0; i < 500 && connection.Unsent() != 0; ++i) {
        ::usleep(10'000);
    }
    EXPECT_EQ(connection.Unsent(), 0);
    std::printf("%zu reads\n", read);
}

// A server with a client already says so after its options and closes without reading what
// this client sent, so its end resets the connection. The first read ends inside the options;
// the answer to them meets the reset, and the words still waiting in the socket are kept.
TEST(Connection, WordsBeforeAResetAreKeptWhenTheAnswerToItsOptionsFails) {
    Pair pair = Connected();
    const int ours = pair.ours.Get();
    line::Settings line;
    net::Connection connection(std::move(pair.ours), line);
    std::vector<std::uint8_t> said{IAC, DO, 99};  // an option it must refuse
    while (said.size() <= 4096) {
        said.insert(said.end(), {IAC, 241});  // NOP, which asks nothing
    }
    const std::string words = "Port already in use\r\n";
    said.insert(said.end(), words.begin(), words.end());
    ASSERT_EQ(::send(pair.theirs.Get(), said.data(), said.size(), 0),
              static_cast<ssize_t>(said.size()));
    pair.theirs = os::UniqueFd();  // closed with our negotiation unread: a reset
    pollfd reset{ours, 0, 0};      // the reset's POLLERR and POLLHUP come unasked
    ASSERT_EQ(::poll(&reset, 1, 10'000), 1);

    EXPECT_EQ(connection.Negotiate(std::chrono::steady_clock::now() + std::chrono::seconds(5)),
              net::Connection::Negotiation::closed);
    EXPECT_EQ(connection.EarlyText(), "Port already in use");
    EXPECT_FALSE(connection.AnsweredASetting());
}

}  // namespace
