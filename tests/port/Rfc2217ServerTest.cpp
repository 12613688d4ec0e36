// Cases ser2net cannot be made to produce: a server that refuses a setting, and one that stops
// reading, so that bytes stay in the socket. A scripted server on the loopback interface plays
// them, decoding with the port's own telnet decoder.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PortHost.h"
#include "net/Telnet.h"
#include "port/ComErrors.h"
#include "support/NetworkServers.h"

namespace {

using namespace std::chrono_literals;
using namespace net::telnet;
using porttest::PortHost;
using Clock = std::chrono::steady_clock;

// Answers the negotiation as a willing server does, but for what refuse changes, then reads
// nothing more once every setting is answered.
class ScriptedServer : public Handler {
  public:
    // Given a client code and its value, the answer's value (the same, unless changed).
    using Answer = std::function<std::vector<std::uint8_t>(std::uint8_t code,
                                                           std::vector<std::uint8_t> value)>;
    // verb and option of the client's request, and the reply to it.
    using Reply = std::function<std::uint8_t(std::uint8_t verb, std::uint8_t option)>;

    explicit ScriptedServer(Answer answer = {}, Reply reply = {})
        : answer_(std::move(answer)), reply_(std::move(reply)) {
        listener_ = testsupport::ListenOnLoopback(port_, 1024);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedServer() override {
        stop_ = true;
        thread_.join();
        if (client_ >= 0) {
            ::close(client_);
        }
        ::close(listener_);
    }

    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    // What waits unread in the server's socket.
    int Unread() const {
        int waiting = 0;
        ::ioctl(client_.load(), FIONREAD, &waiting);
        return waiting;
    }

    void Option(std::uint8_t verb, std::uint8_t option) override {
        const std::uint8_t agree = verb == WILL ? DO : verb == DO ? WILL : 0;
        const std::uint8_t reply = reply_ ? reply_(verb, option) : agree;
        if (reply != 0) {
            Send({IAC, reply, option});
        }
    }
    void Subnegotiation(std::span<const std::uint8_t> body) override {
        if (body.size() < 2 || body[0] != COM_PORT_OPTION) {
            return;
        }
        std::vector<std::uint8_t> value(body.begin() + 2, body.end());
        if (answer_) {
            value = answer_(body[1], value);
        }
        std::vector<std::uint8_t> out = {IAC, SB, COM_PORT_OPTION,
                                         static_cast<std::uint8_t>(body[1] + 100)};
        AppendEscaped(value, out);
        out.insert(out.end(), {IAC, SE});
        SendBytes(out);
        ++answered_;
    }

  private:
    static constexpr int kSettings = 9;  // four settings and five SET-CONTROL

    void Send(std::initializer_list<std::uint8_t> bytes) { SendBytes(std::vector(bytes)); }
    void SendBytes(const std::vector<std::uint8_t>& bytes) {
        [[maybe_unused]] const auto sent =
            ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    void Serve() {
        pollfd waiting{listener_, POLLIN, 0};
        while (!stop_ && ::poll(&waiting, 1, 20) <= 0) {
        }
        if (stop_) {
            return;
        }
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        Decoder decoder;
        std::uint8_t buffer[4096];
        while (!stop_ && answered_ < kSettings) {
            pollfd readable{client_, POLLIN, 0};
            if (::poll(&readable, 1, 20) <= 0) {
                continue;
            }
            const ssize_t got = ::recv(client_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return;
            }
            decoder.Decode(std::span(buffer, static_cast<std::size_t>(got)), buffer, *this);
        }
        while (!stop_) {
            std::this_thread::sleep_for(10ms);  // reads nothing more
        }
    }

    Answer answer_;
    Reply reply_;
    int listener_ = -1;
    std::atomic<int> client_{-1};
    int port_ = 0;
    int answered_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(Rfc2217Server, ARefusalIsAnOpeningErrorNamingWhatWasRefused) {
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char* said;
        ScriptedServer::Answer answer;
        ScriptedServer::Reply reply;
    };
    const Case cases[] = {
        {"SET-BAUDRATE 9600 (it answered 4800)",
         [](std::uint8_t code, Bytes value) {
             return code == 1 ? Bytes{0, 0, 0x12, 0xC0} : value;
         },
         {}},
        {"SET-PARITY mark (it answered none)",
         [](std::uint8_t code, Bytes value) { return code == 3 ? Bytes{1} : value; },
         {}},
        {"SET-DATASIZE 7 (it answered 8)",
         [](std::uint8_t code, Bytes value) { return code == 2 ? Bytes{8} : value; },
         {}},
        {"SET-CONTROL DTR on (it answered DTR off)",
         [](std::uint8_t code, Bytes value) {
             return code == 5 && (value[0] == 8 || value[0] == 7) ? Bytes{9} : value;
         },
         {}},
        {"COM-PORT-OPTION",
         {},
         [](std::uint8_t verb, std::uint8_t option) -> std::uint8_t {
             return verb == WILL && option == COM_PORT_OPTION ? DONT : verb == WILL ? DO : WILL;
         }},
        {"TELNET BINARY (it answered WONT BINARY)",
         {},
         [](std::uint8_t verb, std::uint8_t option) -> std::uint8_t {
             return verb == DO && option == BINARY ? WONT : verb == WILL ? DO : WILL;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        ScriptedServer server(c.answer, c.reply);
        PortHost host(server.Url(), false);
        host.port.SetBaud(9600);
        host.port.SetParity(port::pMark);
        host.port.SetDataBits(7);
        try {
            host.port.SetOpen(true);
            ADD_FAILURE() << "opened";
        } catch (const port::EOpenFailed& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find("refused " + std::string(c.said)), std::string::npos) << text;
            EXPECT_NE(text.find("127.0.0.1 port "), std::string::npos) << text;
        }
        EXPECT_FALSE(host.port.Open());
    }
}

// Polls until the value stops changing for a while.
int Settled(const std::function<int()>& value) {
    int last = value();
    for (int still = 0; still < 5;) {
        std::this_thread::sleep_for(20ms);
        const int now = value();
        still = now == last ? still + 1 : 0;
        last = now;
    }
    return last;
}

TEST(Rfc2217Server, TransmitRoomCountsADoubledByteOnceUntilItLeavesAndClosingKeepsItsBound) {
    ScriptedServer server;
    PortHost host(server.Url(), false);
    host.port.SetOpen(true);
    constexpr int kSent = 2000;
    host.port.TransmitString(std::string(kSent, '\xFF'));  // 4000 bytes on the wire
    const int arrived = Settled([&] { return server.Unread(); });
    ASSERT_LT(arrived, 2 * kSent) << "the server took everything; nothing was held back";
    // The first byte of a pair has left with its request byte; the second is the doubling's.
    const int left = (arrived + 1) / 2;
    EXPECT_EQ(host.port.TransmitRoom(), port::TApdComPort::OutSize - (kSent - left));

    const auto start = Clock::now();
    host.port.SetOpen(false);
    EXPECT_LT(Clock::now() - start, 2500ms);
}

}  // namespace
