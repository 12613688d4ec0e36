#pragma once
// An open connection to a serial port on another machine: raw TCP, or telnet with the serial
// port options (RFC 2217). Made by an Opening; closed when it goes.
//
// Data is counted as data: an 0xFF goes out doubled and comes in doubled, and counts once;
// the connection's own telnet bytes (its answers, the purges, the second half of a doubled
// byte a short send cut off) wait in its own queue and are no data. What has not left this
// machine is what the socket still holds (SIOCOUTQ) less the doubled bytes and commands among
// it, whose positions the connection keeps.
//
// Not thread-safe: one thread at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "line/Settings.h"
#include "net/SentLedger.h"
#include "posix/UniqueFd.h"

namespace net {

class Rfc2217Client;
namespace telnet {
class Decoder;
}

class Connection {
  public:
    enum class Io { done, gone, failed };
    enum class Negotiation { pending, complete, closed, broken };
    // Data kept from before the opening's end, and our own bytes waiting for a server that
    // does not read, at most: beyond either the connection is broken.
    static constexpr std::size_t MaxEarly = 64 * 1024;
    static constexpr std::size_t MaxOwnWaiting = 64 * 1024;

    // socket: connected and non-blocking. line: the settings an RFC 2217 client asks for;
    // nothing for raw TCP, which carries bytes as they are.
    Connection(os::UniqueFd socket, const std::optional<line::Settings>& line);
    // A connection closed with data still unsent is reset, so that nothing goes out later.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int Descriptor() const { return socket_.Get(); }

    // While the connection is being opened: reads the server's answers, keeping the data that
    // comes meanwhile for the first reads once open; reads no more once until has passed.
    // broken: see Problem().
    Negotiation Negotiate(std::chrono::steady_clock::time_point until);
    // What the server did that broke the connection, after "the server": "sent data before
    // answering". Empty while it did nothing of the kind.
    const std::string& Problem() const { return problem_; }
    // What the server refused, once it did: "SET-PARITY mark (it answered none)".
    std::optional<std::string> Refusal() const;
    // What it has not answered yet: "SET-BAUDRATE 9600, DTR on".
    std::string Unanswered() const;
    // The opening's break (line::Control::breakMs): answered on and held, until EndBreak.
    bool BreakHolding() const;
    void EndBreak();
    // Whether an RFC 2217 server has answered any of the settings yet.
    bool AnsweredASetting() const;
    // The data that came during the negotiation, as text for a message ("Port in use").
    std::string EarlyText() const;

    // Reads data bytes into into; hungUp: poll() reported a hang-up or an error. gone once the
    // server closed or the connection broke (what was read before is still data).
    Io Receive(std::span<std::uint8_t> into, std::size_t& count, bool hungUp);
    // Data kept already (from the negotiation), so the next Receive has some without poll().
    bool HasInput() const { return !early_.empty(); }
    // Sends what the socket takes now, without waiting; written: the data bytes it took.
    Io Send(std::span<const std::uint8_t> bytes, std::size_t& written);
    // The connection's own bytes wait for room; they go out before any more data.
    bool OwnOutputWaiting() const { return !own_.empty(); }
    Io SendOwn();
    // Data bytes sent that have not left this machine yet.
    int Unsent() const;
    // Drops what came and was not read (and asks an RFC 2217 server to drop what it holds).
    void DropInput();
    // Asks an RFC 2217 server to drop the data it holds for the line.
    void PurgeOutput();
    // Asks an RFC 2217 server to start or end a break on its line; false on raw TCP, which
    // cannot.
    bool SetBreak(bool on);
    // The rate an RFC 2217 server answered; 0 on raw TCP.
    std::int32_t RateInForce() const;

  private:
    // Reads what the socket has into into and decodes it in place; data: the data bytes.
    Io Read(std::span<std::uint8_t> into, std::size_t& data);
    void KeepLastWords(std::span<std::uint8_t> buffer);  // after the connection ended
    Io SendRaw(std::span<const std::uint8_t> raw, std::size_t& sent);
    Io Broken(std::string problem);

    os::UniqueFd socket_;
    std::vector<std::uint8_t> own_;  // telnet bytes waiting to go out; all of it not data
    std::unique_ptr<Rfc2217Client> client_;
    std::unique_ptr<telnet::Decoder> decoder_;
    std::string early_;   // data that came before the opening was complete
    bool ended_ = false;  // the server closed; what was read before is still data
    std::string problem_;
    mutable SentLedger ledger_;
    std::vector<std::uint8_t> staging_;
};

}  // namespace net
