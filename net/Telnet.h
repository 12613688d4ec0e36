#pragma once
// The telnet layer of a network port: the byte codes, and a decoder that takes the data out of
// what the server sends (a doubled IAC is one 0xFF) and hands the commands to a handler. A
// command split over two reads is finished by the next one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace net::telnet {

inline constexpr std::uint8_t SE = 240;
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
    static constexpr std::size_t MaxSubnegotiation = 128;

    // Decodes raw and writes its data bytes to data, which may be raw itself (never more data
    // than raw bytes); returns how many.
    std::size_t Decode(std::span<const std::uint8_t> raw, std::uint8_t* data, Handler& handler);

  private:
    enum class State { data, command, option, sub, subCommand };
    State state_ = State::data;
    std::uint8_t verb_ = 0;
    std::array<std::uint8_t, MaxSubnegotiation> sub_{};
    std::size_t subLength_ = 0;
};

// Appends bytes to out with every IAC doubled, as the data of a telnet stream.
void AppendEscaped(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);

}  // namespace net::telnet
