/*
 * Separates telnet commands from data with a state machine that takes one byte at a time, and
 * doubles IAC bytes for the way out. The state, the verb and the subnegotiation collected so far
 * live in members, so one Decoder must see all reads of a connection in order. The handler is
 * called from within Decode, before the bytes after the command are looked at.
 */
#include "Telnet.h"

namespace net::telnet {

std::size_t Decoder::Decode(std::span<const std::uint8_t> raw, std::uint8_t* data,
                            Handler& handler) {
    std::size_t count = 0;
    for (const std::uint8_t byte : raw) {
        // Keep sets this for good: the rest of this read is dropped, and later calls return 0.
        if (overlong_) {
            break;
        }
        switch (state_) {
            case State::data:
                if (byte == IAC) {
                    state_ = State::command;
                } else {
                    data[count++] = byte;
                }
                break;
            case State::command:
                // Must be tested before WILL, since 255 is also >= 251. The bytes 41 FF FF 42 thus
                // give the three data bytes 41 FF 42.
                if (byte == IAC) {
                    data[count++] = IAC;
                    state_ = State::data;
                } else if (byte >= WILL) {
                    verb_ = byte;
                    state_ = State::option;
                } else if (byte == SB) {
                    // Both counts restart here, so IAC SB directly followed by IAC SE hands the
                    // handler an empty body.
                    subLength_ = 0;
                    subTotal_ = 0;
                    state_ = State::sub;
                } else if (byte < SE) {
                    data[count++] = byte;  // no command: the byte is data
                    state_ = State::data;
                } else {
                    state_ = State::data;  // NOP, GA and the like: nothing to do
                }
                break;
            case State::option:
                // FF FB 2C arrives here as verb 251 with option 44; verb_ may date from an earlier
                // read.
                handler.Option(verb_, byte);
                state_ = State::data;
                break;
            case State::sub:
                if (byte == IAC) {
                    state_ = State::subCommand;
                } else {
                    Keep(byte);
                }
                break;
            case State::subCommand:
                if (byte == IAC) {
                    Keep(IAC);
                    state_ = State::sub;
                } else {
                    // SE ends it; anything else is a broken server's, and ends it too.
                    handler.Subnegotiation(std::span(sub_.data(), subLength_));
                    state_ = State::data;
                }
                break;
        }
    }
    return count;
}

void Decoder::Keep(std::uint8_t byte) {
    // Bytes past the array's 128 are dropped but still counted, so the limit is judged by the
    // whole length: 4096 bytes pass, the next one stops decoding.
    if (subLength_ < sub_.size()) {
        sub_[subLength_++] = byte;
    }
    overlong_ = ++subTotal_ > SubnegotiationLimit;
}

void AppendEscaped(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    for (const std::uint8_t byte : bytes) {
        out.push_back(byte);
        if (byte == IAC) {
            out.push_back(IAC);
        }
    }
}

}  // namespace net::telnet
