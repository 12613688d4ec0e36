#pragma once
// The telnet layer of a network port: the byte codes, and a decoder that takes the data out of
// what the server sends (a doubled IAC is one 0xFF) and hands the commands to a handler. A
// command split over two reads is finished by the next one. IAC followed by a byte that is no
// telnet command (below 240) is a broken server's: the IAC is dropped as the command it is
// not, and the byte after it is data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace net::telnet {

inline constexpr std::uint8_t SE = 240;  // the lowest command
inline constexpr std::uint8_t SB = 250;
inline constexpr std::uint8_t WILL = 251;
inline constexpr std::uint8_t WONT = 252;
inline constexpr std::uint8_t DO = 253;
inline constexpr std::uint8_t DONT = 254;
inline constexpr std::uint8_t IAC = 255;

inline constexpr std::uint8_t BINARY = 0;
inline constexpr std::uint8_t SGA = 3;
inline constexpr std::uint8_t COM_PORT_OPTION = 44;

class Handler {
  public:
    virtual ~Handler() = default;
    // WILL, WONT, DO or DONT with its option.
    virtual void Option(std::uint8_t verb, std::uint8_t option) = 0;
    // What stood between IAC SB and IAC SE, undoubled (the option first); a long one is cut.
    virtual void Subnegotiation(std::span<const std::uint8_t> body) = 0;
};

class Decoder {
  public:
    static constexpr std::size_t MaxSubnegotiation = 128;  // kept of one; the rest is cut
    // A subnegotiation longer than this is no server's answer: decoding stops (Overlong).
    static constexpr std::size_t SubnegotiationLimit = 4096;

    // Decodes raw and writes its data bytes to data, which may be raw itself (never more data
    // than raw bytes); returns how many.
    std::size_t Decode(std::span<const std::uint8_t> raw, std::uint8_t* data, Handler& handler);
    // A subnegotiation went on beyond SubnegotiationLimit; nothing more is decoded.
    bool Overlong() const { return overlong_; }

  private:
    enum class State { data, command, option, sub, subCommand };
    void Keep(std::uint8_t byte);  // one byte of a subnegotiation
    State state_ = State::data;
    std::uint8_t verb_ = 0;
    std::array<std::uint8_t, MaxSubnegotiation> sub_{};
    std::size_t subLength_ = 0;
    std::size_t subTotal_ = 0;  // of the whole subnegotiation, kept or not
    bool overlong_ = false;
};

// Appends bytes to out with every IAC doubled, as the data of a telnet stream.
void AppendEscaped(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);

}  // namespace net::telnet
