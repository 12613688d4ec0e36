// The RFC 2217 client against a server's answers, cut by reads anywhere: the same requests go
// out and the same verdict comes.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "line/Settings.h"
#include "net/Rfc2217Client.h"
#include "net/Telnet.h"

namespace {

using namespace net::telnet;

// Frames a body as a com port subnegotiation. A value equal to IAC is doubled, or the decoder
// would take it for the start of a command: {107, 0xFF} goes out as IAC SB COM_PORT_OPTION 107 IAC
// IAC IAC SE.
std::vector<std::uint8_t> Answer(std::initializer_list<int> body) {
    std::vector<std::uint8_t> out = {IAC, SB, COM_PORT_OPTION};
    for (const int value : body) {
        out.push_back(static_cast<std::uint8_t>(value));
        if (value == IAC) {
            out.push_back(IAC);
        }
    }
    out.insert(out.end(), {IAC, SE});
    return out;
}

// A willing server's answers to 9600 (0x2580) baud, the given parity code, 8 data bits and
// the stop bits, with a notification and some data among them.
std::vector<std::uint8_t> Answers(int parity, int stopBits) {
    std::vector<std::uint8_t> out = {IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, COM_PORT_OPTION};
    // The rate is four bytes, highest first: 0x25 * 256 + 0x80 = 9600. The 0xFF body puts a
    // doubled IAC into the stream, so that one of the cuts falls between its halves.
    for (const auto& answer : {Answer({101, 0, 0, 0x25, 0x80}), Answer({102, 8}),
                               Answer({107, 0xFF}), Answer({103, parity}), Answer({104, stopBits}),
                               Answer({105, 1}), Answer({105, 8}), Answer({105, 11})}) {
        out.insert(out.end(), answer.begin(), answer.end());
    }
    return out;
}

struct Verdict {
    std::vector<std::uint8_t> sent;
    bool complete = false;
    std::string refusal;
};

// Plays the server's bytes to a fresh client in two reads. The client appends its requests to
// verdict.sent while decoding runs, so verdict is declared first and outlives it.
Verdict Negotiate(const std::vector<std::uint8_t>& server, std::size_t cut) {
    line::Settings line;
    line.baud = 9600;
    line.parity = line::pEven;
    line.stopBits = 1;
    Verdict verdict;
    net::Rfc2217Client client(line, verdict.sent);
    Decoder decoder;
    client.Start();
    // One decoder and one client take both pieces, so a command begun in the first is finished in
    // the second. A cut at server.size() leaves the second piece empty, which is the uncut run.
    for (const auto piece : {std::span(server).first(cut), std::span(server).subspan(cut)}) {
        std::vector<std::uint8_t> buffer(piece.begin(), piece.end());
        // The answers hold commands and no data, so nothing may come out as data.
        EXPECT_EQ(decoder.Decode(buffer, buffer.data(), client), 0u);
    }
    verdict.complete = client.Complete();
    verdict.refusal = client.Refusal().value_or("");
    return verdict;
}

TEST(Rfc2217Client, AnswersCutAnywhereGiveTheSameRequestsAndVerdict) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> server;
        bool complete;
        std::string refusal;
    };
    const Case cases[] = {
        {"every setting agreed", Answers(3, 1), true, ""},
        {"parity answered otherwise", Answers(1, 1), false, "SET-PARITY even (it answered none)"},
        {"stop bits answered otherwise", Answers(3, 2), false, "SET-STOPSIZE 1 (it answered 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The uncut run is checked against the table first; the split runs then need only equal
        // it.
        const Verdict whole = Negotiate(c.server, c.server.size());
        EXPECT_EQ(whole.complete, c.complete);
        EXPECT_EQ(whole.refusal, c.refusal);
        for (std::size_t cut = 0; cut < c.server.size(); ++cut) {
            SCOPED_TRACE(cut);
            const Verdict split = Negotiate(c.server, cut);
            EXPECT_EQ(split.sent, whole.sent);
            EXPECT_EQ(split.complete, whole.complete);
            EXPECT_EQ(split.refusal, whole.refusal);
        }
    }
}

TEST(Rfc2217Client, RefusesOptionsOtherThanItsOwnOncePerRequest) {
    line::Settings line;
    std::vector<std::uint8_t> sent;
    net::Rfc2217Client client(line, sent);
    Decoder decoder;
    // WILL is declined with DONT and DO with WONT. The repeated WILL 24 draws a second DONT, and
    // since Start was not called, sent holds the refusals and nothing else.
    std::vector<std::uint8_t> server = {IAC, WILL, 24, IAC, DO, 31, IAC, WILL, 24};
    (void)decoder.Decode(server, server.data(), client);
    EXPECT_EQ(sent, (std::vector<std::uint8_t>{IAC, DONT, 24, IAC, WONT, 31, IAC, DONT, 24}));
    EXPECT_FALSE(client.Complete());
}

}  // namespace
