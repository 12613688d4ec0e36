// The telnet decoder: data, doubled IAC, commands and subnegotiations, whichever way a read
// cuts them, and what it does with a broken server's bytes.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "net/Telnet.h"

namespace {

using namespace net::telnet;

// Writes the decoder's calls down as text in the order they come, so that a test compares them
// with a plain list: IAC WILL 1 becomes "option 251 1".
class Log final : public Handler {
  public:
    std::vector<std::string> calls;
    void Option(std::uint8_t verb, std::uint8_t option) override {
        calls.push_back("option " + std::to_string(verb) + " " + std::to_string(option));
    }
    void Subnegotiation(std::span<const std::uint8_t> body) override {
        calls.push_back("sub " + std::string(body.begin(), body.end()));
    }
};

struct Result {
    std::string data;
    std::vector<std::string> calls;
    bool overlong = false;
};

// Decodes raw in pieces, each in place as the connection does.
Result Decode(const std::vector<std::uint8_t>& raw, const std::vector<std::size_t>& cuts = {}) {
    // The decoder and the log live across the pieces; what a cut leaves half read is kept in the
    // decoder until the next piece.
    Decoder decoder;
    Log log;
    Result result;
    std::size_t from = 0;
    // Cuts must ascend and stay within raw. The end of raw is added as the last one, so no cuts
    // means a single read, and a cut at raw.size() adds an empty one.
    std::vector<std::size_t> ends = cuts;
    ends.push_back(raw.size());
    for (const std::size_t end : ends) {
        std::vector<std::uint8_t> piece(raw.begin() + static_cast<std::ptrdiff_t>(from),
                                        raw.begin() + static_cast<std::ptrdiff_t>(end));
        // The output overwrites the input, which works because decoding does not lengthen the
        // data; the check after it holds the decoder to that.
        const std::size_t count = decoder.Decode(piece, piece.data(), log);
        EXPECT_LE(count, piece.size());
        result.data.append(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(count));
        from = end;
    }
    result.calls = log.calls;
    result.overlong = decoder.Overlong();
    return result;
}

// Takes ints so that characters, command codes and option numbers can stand in one list without
// narrowing errors.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> bytes;
    for (const int value : values) {
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

TEST(TelnetDecoder, DecodesTheSameWhereverAReadCutsTheStream) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> raw;
        std::string data;
        std::vector<std::string> calls;
    };
    // Some expected strings are split after \xFF because a hex escape swallows the hex digits that
    // follow, and 'b' and 'B' are such digits. In the last two cases 241 and 249 vanish without a
    // call to the handler, while an IAC before 'B' is dropped and the 'B' stays as data.
    const Case cases[] = {
        {"doubled IAC",
         Bytes({'a', IAC, IAC, 'b', IAC, IAC, IAC, IAC}),
         "a\xFF"
         "b\xFF\xFF",
         {}},
        {"options among data",
         Bytes({'x', IAC, WILL, 1, 'y', IAC, DONT, 44, 'z'}),
         "xyz",
         {"option 251 1", "option 254 44"}},
        {"a subnegotiation with a doubled IAC",
         Bytes({'<', IAC, SB, 44, 'A', IAC, IAC, 'B', IAC, SE, '>'}),
         "<>",
         {"sub ,A\xFF"
          "B"}},
        {"commands without an option", Bytes({'n', IAC, 241, 'o', IAC, 249, 'p'}), "nop", {}},
        {"IAC before a byte that is no command", Bytes({'A', IAC, 'B', 'C'}), "ABC", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both ends are included, so an empty first read and an empty last read are tried as well.
        for (std::size_t cut = 0; cut <= c.raw.size(); ++cut) {
            SCOPED_TRACE(cut);
            const Result result = Decode(c.raw, {cut});
            EXPECT_EQ(result.data, c.data);
            EXPECT_EQ(result.calls, c.calls);
            EXPECT_FALSE(result.overlong);
        }
        // And one byte a read.
        std::vector<std::size_t> everyByte;
        // Cuts at 1 to size - 1 leave pieces of one byte, so here a command is spread over as many
        // reads as it has bytes.
        for (std::size_t cut = 1; cut < c.raw.size(); ++cut) {
            everyByte.push_back(cut);
        }
        EXPECT_EQ(Decode(c.raw, everyByte).data, c.data);
    }
}

// At the limit the subnegotiation is still delivered and "more" follows as data; one byte longer
// and decoding stops for good, so "more" is lost and the handler hears nothing.
TEST(TelnetDecoder, ASubnegotiationPastItsLimitStopsDecodingAfterTheDataBeforeIt) {
    for (const std::size_t length :
         {Decoder::SubnegotiationLimit, Decoder::SubnegotiationLimit + 1}) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> raw = Bytes({'o', 'k', IAC, SB});
        raw.insert(raw.end(), length, 'y');
        raw.insert(raw.end(), {IAC, SE, 'm', 'o', 'r', 'e'});
        const bool over = length > Decoder::SubnegotiationLimit;
        // The cut at half falls among the 'y' bytes, so the length has to be counted across two
        // reads.
        const Result result = Decode(raw, {raw.size() / 2});
        EXPECT_EQ(result.overlong, over);
        EXPECT_EQ(result.data, over ? "ok" : "okmore");
        EXPECT_EQ(result.calls.size(), over ? 0u : 1u);
        if (!over) {
            // The 4 is the length of "sub ". The body that reaches the handler is shortened to
            // MaxSubnegotiation bytes, though a longer one is let through up to the limit.
            EXPECT_EQ(result.calls[0].size(), 4 + Decoder::MaxSubnegotiation);  // "sub " + kept
        }
    }
}

TEST(TelnetDecoder, EscapedDataDecodesBackToItself) {
    std::vector<std::uint8_t> data;
    for (int value = 0; value < 256; ++value) {
        data.push_back(static_cast<std::uint8_t>(value));
    }
    data.insert(data.end(), {IAC, IAC, IAC});
    std::vector<std::uint8_t> escaped;
    AppendEscaped(data, escaped);
    // The data has 256 + 3 = 259 bytes, four of them 0xFF: one from the loop and three added. Each
    // of those gains one byte, which gives 263.
    EXPECT_EQ(escaped.size(), data.size() + 4);
    for (std::size_t cut = 0; cut <= escaped.size(); cut += 7) {
        const Result result = Decode(escaped, {cut});
        EXPECT_EQ(result.data, std::string(data.begin(), data.end()));
        EXPECT_TRUE(result.calls.empty());
    }
}

}  // namespace
