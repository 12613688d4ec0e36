// Which raw bytes that went out were data: a send cut anywhere in an escaped block, and what
// the socket still holds counted as data when runs of our own bytes have partly left.
#include <gtest/gtest.h>

#include <vector>

#include "net/SentLedger.h"
#include "net/Telnet.h"

namespace {

using net::telnet::IAC;

TEST(SentLedger, ASendCutAnywhereInAnEscapedBlockTakesTheDataWhoseFirstByteWent) {
    // a FF FF b FF FF FF FF: the raw form of a, 0xFF, b, 0xFF, 0xFF.
    const std::vector<std::uint8_t> data = {'a', IAC, 'b', IAC, IAC};
    struct Cut {
        std::size_t sent;
        std::size_t data;
        bool owes;
    };
    const Cut cuts[] = {{0, 0, false}, {1, 1, false}, {2, 2, true}, {3, 2, false}, {4, 3, false},
                        {5, 4, true},  {6, 4, false}, {7, 5, true}, {8, 5, false}};
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.sent);
        net::SentLedger ledger;
        const net::EscapedCut cut = net::CutEscaped(data, c.sent, ledger);
        EXPECT_EQ(cut.data, c.data);
        EXPECT_EQ(cut.owesSecondHalf, c.owes);
        // An owed second half goes later, as our own; until then it was not sent.
        EXPECT_EQ(ledger.Total(), c.sent);
        EXPECT_EQ(ledger.DataAmong(c.sent), c.data);
    }
}

TEST(SentLedger, WhatTheSocketHoldsIsCountedAsDataBesideOurOwnPartlyGoneRuns) {
    // raw: own own own own own own | d d d d | own | d d   (a command, data, a doubling byte)
    net::SentLedger ledger;
    ledger.Own(6);
    ledger.Data(4);
    ledger.Own(1);
    ledger.Data(2);
    ASSERT_EQ(ledger.Total(), 13u);
    struct Held {
        std::size_t queued;  // shrinking, as a socket's queue does while nothing is sent
        std::size_t data;
    };
    const Held held[] = {{20, 6}, {13, 6}, {10, 6}, {8, 6}, {7, 6},
                         {6, 5},  {3, 2},  {2, 2},  {1, 1}, {0, 0}};
    for (const Held& h : held) {
        SCOPED_TRACE(h.queued);
        EXPECT_EQ(ledger.DataAmong(h.queued), h.data);
    }
}

TEST(SentLedger, RawBytesAreAllData) {
    net::SentLedger ledger;
    ledger.Data(100);
    EXPECT_EQ(ledger.DataAmong(40), 40u);
    EXPECT_EQ(ledger.DataAmong(0), 0u);
}

}  // namespace
