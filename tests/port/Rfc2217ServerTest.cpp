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
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PortHost.h"
#include "net/Telnet.h"
#include "port/ComErrors.h"
#include "port/PortTap.h"
#include "support/NetworkServers.h"

namespace {

using namespace std::chrono_literals;
using namespace net::telnet;
using porttest::PortHost;
using Clock = std::chrono::steady_clock;

// Answers the negotiation as a willing server does, but for what refuse changes, then reads
// nothing more once every setting is answered, unless told to keep reading: then it answers
// every command and keeps a log of them and of the data, in the order they came.
class ScriptedServer : public Handler {
  public:
    // Given a client code and its value, the answer's value (the same, unless changed), or
    // none for no answer at all.
    using Answer = std::function<std::optional<std::vector<std::uint8_t>>(
        std::uint8_t code, std::vector<std::uint8_t> value)>;
    // verb and option of the client's request, and the reply to it.
    using Reply = std::function<std::uint8_t(std::uint8_t verb, std::uint8_t option)>;

    // A SET-CONTROL value or a data byte, as it came, with the time it was read.
    struct Heard {
        bool control;  // else data
        std::uint8_t value;
        Clock::time_point at;
    };

    // closeAfter: the server closes the connection once it has answered that many settings.
    explicit ScriptedServer(Answer answer = {}, Reply reply = {}, bool keepReading = false,
                            int closeAfter = -1)
        : answer_(std::move(answer)),
          reply_(std::move(reply)),
          keepReading_(keepReading),
          closeAfter_(closeAfter) {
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

    std::vector<Heard> Log() const {
        std::lock_guard lock(logMutex_);
        return log_;
    }
    int Answered() const { return answered_; }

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
        if (answered_ == closeAfter_) {
            ::shutdown(client_, SHUT_RDWR);
            return;
        }
        std::vector<std::uint8_t> value(body.begin() + 2, body.end());
        if (body[1] == 5 && !value.empty()) {
            std::lock_guard lock(logMutex_);
            log_.push_back({true, value[0], Clock::now()});
        }
        if (answer_) {
            const auto answer = answer_(body[1], value);
            if (!answer) {
                return;
            }
            value = *answer;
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
        while (!stop_ && (keepReading_ || answered_ < kSettings)) {
            pollfd readable{client_, POLLIN, 0};
            if (::poll(&readable, 1, 20) <= 0) {
                continue;
            }
            const ssize_t got = ::recv(client_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return;
            }
            const std::size_t data =
                decoder.Decode(std::span(buffer, static_cast<std::size_t>(got)), buffer, *this);
            std::lock_guard lock(logMutex_);
            for (std::size_t i = 0; i < data; ++i) {
                log_.push_back({false, buffer[i], Clock::now()});
            }
        }
        while (!stop_) {
            std::this_thread::sleep_for(10ms);  // reads nothing more
        }
    }

    Answer answer_;
    Reply reply_;
    bool keepReading_;
    int closeAfter_;
    mutable std::mutex logMutex_;
    std::vector<Heard> log_;
    int listener_ = -1;
    std::atomic<int> client_{-1};
    int port_ = 0;
    std::atomic<int> answered_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The text of the error that opening the port must end in, and whether it was a refusal
// (EOpenFailed) rather than silence or a close (EOpenComm).
struct OpeningFailure {
    std::string text = "opened";
    bool refused = false;
};
OpeningFailure FailureOfOpening(port::TApdComPort& port) {
    try {
        port.SetOpen(true);
    } catch (const port::EOpenFailed& error) {
        return {error.what(), true};
    } catch (const port::EAPDException& error) {
        return {error.what(), false};
    }
    return {};
}

// Opening with what configure sets fails, naming the host and what the server refused.
void ExpectRefusal(const char* said, const ScriptedServer& server,
                   const std::function<void(port::TApdComPort&)>& configure) {
    SCOPED_TRACE(said);
    PortHost host(server.Url(), false);
    configure(host.port);
    const auto [text, refused] = FailureOfOpening(host.port);
    EXPECT_TRUE(refused) << text;
    EXPECT_NE(text.find("refused " + std::string(said)), std::string::npos) << text;
    EXPECT_NE(text.find("127.0.0.1 port "), std::string::npos) << text;
    EXPECT_FALSE(host.port.Open());
}

TEST(Rfc2217Server, ARefusalIsAnOpeningErrorNamingWhatWasRefused) {
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char* said;
        ScriptedServer::Answer answer;
        ScriptedServer::Reply reply;
    };
    const Case cases[] = {
        {"SET-BAUDRATE 9600 (it answered 4800, more than 2 % away)",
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
        ExpectRefusal(c.said, ScriptedServer(c.answer, c.reply), [](port::TApdComPort& port) {
            port.SetBaud(9600);
            port.SetParity(port::pMark);
            port.SetDataBits(7);
        });
    }
}

// A server that closes in the middle of the negotiation, silently, is no port in use by
// another client: whether it answered some settings or none, the message says what was left.
TEST(Rfc2217Server, AServerClosingDuringTheNegotiationIsSaidAsSuch) {
    struct Case {
        int closeAfter;
        const char* unanswered;
    };
    const Case cases[] = {
        {2,
         "(unanswered: SET-PARITY none, SET-STOPSIZE 1, SET-CONTROL no flow control, "
         "SET-CONTROL DTR on, SET-CONTROL RTS on)"},
        {0, "(unanswered: SET-BAUDRATE 9600, SET-DATASIZE 8, SET-PARITY none, "},
    };
    for (const Case& c : cases) {
        const ScriptedServer server({}, {}, false, c.closeAfter);
        PortHost host(server.Url(), false);
        host.port.SetBaud(9600);
        const auto [text, refused] = FailureOfOpening(host.port);
        EXPECT_FALSE(refused) << text;
        EXPECT_NE(text.find("the server at 127.0.0.1 port "), std::string::npos) << text;
        EXPECT_NE(
            text.find(" closed the connection during the negotiation " + std::string(c.unanswered)),
            std::string::npos)
            << text;
        EXPECT_EQ(text.find("in use"), std::string::npos) << text;
        EXPECT_FALSE(host.port.Open());
    }
}

port::LineControl Control(port::Flow flow, std::optional<bool> dtr, std::optional<bool> rts) {
    port::LineControl control;
    control.flow = flow;
    control.dtr = dtr;
    control.rts = rts;
    return control;
}

// Rate, flow and modem lines held to what was asked: a rate more than 2 % off, another flow
// control, or a server that cannot tell a modem line's level when a level was asked for.
TEST(Rfc2217Server, ALineSettingAnsweredOtherwiseIsRefused) {
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char* said;
        std::int32_t baud;
        port::LineControl control;
        ScriptedServer::Answer answer;
    };
    const auto rate = [](std::uint32_t r) {
        return Bytes{static_cast<std::uint8_t>(r >> 24), static_cast<std::uint8_t>(r >> 16),
                     static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(r)};
    };
    const Case cases[] = {
        {"SET-BAUDRATE 250000 (it answered 244999, more than 2 % away)",
         250000,
         {},
         [&](std::uint8_t code, Bytes value) { return code == 1 ? rate(244999) : value; }},
        {"SET-BAUDRATE 921600 (it answered 460800, more than 2 % away)",
         921600,
         {},
         [&](std::uint8_t code, Bytes value) { return code == 1 ? rate(460800) : value; }},
        {"SET-CONTROL hardware flow control (it answered no flow control)", 9600,
         Control(port::Flow::rtsCts, std::nullopt, std::nullopt),
         [](std::uint8_t code, Bytes value) {
             return code == 5 && value[0] == 3 ? Bytes{1} : value;
         }},
        {"SET-CONTROL XON/XOFF flow control (it answered hardware flow control)", 9600,
         Control(port::Flow::xonXoff, std::nullopt, std::nullopt),
         [](std::uint8_t code, Bytes value) {
             return code == 5 && value[0] == 2 ? Bytes{3} : value;
         }},
        // A pseudo-terminal behind the server: the level it was asked for cannot be had.
        {"SET-CONTROL DTR off (it answered DTR unknown)", 9600,
         Control(port::Flow::none, false, std::nullopt),
         [](std::uint8_t code, Bytes value) {
             return code == 5 && value[0] == 9 ? Bytes{7} : value;
         }},
        {"SET-CONTROL RTS off (it answered RTS on)", 9600,
         Control(port::Flow::none, std::nullopt, false),
         [](std::uint8_t code, Bytes value) {
             return code == 5 && (value[0] == 12 || value[0] == 10) ? Bytes{11} : value;
         }},
    };
    for (const Case& c : cases) {
        ExpectRefusal(c.said, ScriptedServer(c.answer), [&](port::TApdComPort& port) {
            port.SetBaud(c.baud);
            port.SetControl(c.control);
        });
    }
}

// A server whose port makes the rate approximately, within 2 %: the opening goes on, and what
// the record is given is the rate it answered.
TEST(Rfc2217Server, ARateAnsweredWithinTwoPercentIsTheRateInForce) {
    using Bytes = std::vector<std::uint8_t>;
    ScriptedServer server([](std::uint8_t code, Bytes value) {
        return code == 1 ? Bytes{0x00, 0x03, 0xDC, 0x48} : value;  // 253000
    });
    PortHost host(server.Url(), false);
    host.port.SetBaud(250000);
    host.port.SetOpen(true);
    ASSERT_TRUE(host.port.Open());
    EXPECT_EQ(host.port.Opening().baud, 253000);
}

// Every SET-CONTROL of the opening, then the break around its wait, all answered and all
// before the first data byte.
TEST(Rfc2217Server, LineControlAndTheBreakGoOutInOrderBeforeTheData) {
    constexpr auto kBreak = 300ms;
    ScriptedServer server({}, {}, true);
    PortHost host(server.Url(), false);
    host.port.SetBaud(460800);
    host.port.SetControl(Control(port::Flow::xonXoff, false, true));
    host.port.SetOpen(true);
    ASSERT_TRUE(host.port.Open());
    EXPECT_EQ(host.port.Opening().baud, 460800);
    host.port.BreakBeforeNextSend(kBreak);
    host.port.FlushTransmit();
    host.port.FlushReceive();
    const auto sent = Clock::now();  // the break goes out after this
    host.port.TransmitString("AB");
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline && server.Log().size() < 9) {
        std::this_thread::sleep_for(10ms);
    }
    const auto log = server.Log();
    std::vector<int> heard;
    for (const auto& entry : log) {
        heard.push_back(entry.control ? entry.value : -static_cast<int>(entry.value));
    }
    // Flow XON/XOFF, DTR off and its state, RTS on and its state, break on, break off, data.
    EXPECT_EQ(heard, (std::vector<int>{2, 9, 7, 11, 10, 5, 6, -'A', -'B'}));
    ASSERT_EQ(log.size(), 9u);
    // Its end heard no sooner than its length after it went out. Not after it was heard: the
    // server may read the start late, and a loaded machine made that gap 299.4 ms.
    EXPECT_GE(log[6].at - sent, kBreak);
    // Each one answered: the four settings, the five of the opening, the purges of the two
    // flushes and the two of the break.
    const auto answeredBy = Clock::now() + 10s;
    while (Clock::now() < answeredBy && server.Answered() < 13) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server.Answered(), 13);
}

// A break asked of the opening: once every setting is answered, break on, held for its length
// from its answer, break off, and only then is the port open.
TEST(Rfc2217Server, ABreakOfTheOpeningIsAnsweredAndHeldBeforeItCompletes) {
    constexpr auto kBreak = 300ms;
    ScriptedServer server({}, {}, true);
    PortHost host(server.Url(), false);
    port::LineControl control;
    control.breakMs = static_cast<std::uint32_t>(kBreak.count());
    host.port.SetControl(control);
    const auto started = Clock::now();
    host.port.SetOpen(true);
    const auto opened = Clock::now();
    ASSERT_TRUE(host.port.Open());
    std::vector<int> heard;
    std::vector<Clock::time_point> at;
    for (const auto& entry : server.Log()) {
        heard.push_back(entry.value);
        at.push_back(entry.at);
    }
    // No flow control, DTR on and its state, RTS on and its state, break on, break off.
    ASSERT_EQ(heard, (std::vector<int>{1, 8, 7, 11, 10, 5, 6}));
    EXPECT_GE(at[6] - at[5], kBreak);
    EXPECT_GE(opened - started, kBreak);
    // The four settings, the five SET-CONTROL and the two of the break; the server counts its
    // last answer only once it has sent it.
    const auto answeredBy = Clock::now() + 10s;
    while (Clock::now() < answeredBy && server.Answered() < 11) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server.Answered(), 11);
}

// A break the server refuses or leaves unanswered fails the opening, naming host, port and
// what was left.
TEST(Rfc2217Server, ABreakRefusedOrUnansweredFailsTheOpening) {
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char* said;
        bool refused;  // else unanswered
        ScriptedServer::Answer answer;
    };
    const Case cases[] = {
        {"refused SET-CONTROL break on (it answered break off)", true,
         [](std::uint8_t code, Bytes value) -> std::optional<Bytes> {
             return code == 5 && value[0] == 5 ? Bytes{6} : value;
         }},
        {"did not answer SET-CONTROL break on, SET-CONTROL break off within 3 s", false,
         [](std::uint8_t code, Bytes value) -> std::optional<Bytes> {
             if (code == 5 && value[0] == 5) {
                 return std::nullopt;
             }
             return value;
         }},
        {"did not answer SET-CONTROL break off within 3 s", false,
         [](std::uint8_t code, Bytes value) -> std::optional<Bytes> {
             if (code == 5 && value[0] == 6) {
                 return std::nullopt;
             }
             return value;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        ScriptedServer server(c.answer, {}, true);
        PortHost host(server.Url(), false);
        port::LineControl control;
        control.breakMs = 100;
        host.port.SetControl(control);
        const auto [text, refused] = FailureOfOpening(host.port);
        EXPECT_NE(text.find("the server at 127.0.0.1 port "), std::string::npos) << text;
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        EXPECT_EQ(refused, c.refused) << text;  // as for every setting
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
