// A slave's own reply heard back: a copy in pieces dropped, a request that starts like the reply
// given back whole, everything read while the reply goes out dropped, and what was held given
// back when the quiet passes first.

#include <gtest/gtest.h>

#include "ReplyEcho.h"
#include "modbus/ModbusBytes.h"

namespace {

using modbustest::Bytes;
using modbustest::Frame;
using Clock = serve::ReplyEcho::Clock;
using std::chrono::milliseconds;

const Bytes kReply = Frame("01 03 02 00 07");
const Clock::time_point kDue{milliseconds(100)};

TEST(ReplyEcho, ACopyInPiecesIsDropped) {
    serve::ReplyEcho echo(milliseconds(4));
    echo.Expect(kReply);
    echo.Due(kDue);
    auto heard = echo.Take(std::span(kReply).first(3), kDue + milliseconds(1), false);
    EXPECT_TRUE(heard.echo.empty());
    EXPECT_TRUE(heard.rest.empty());  // held until the copy is whole or differs
    const Bytes request = Frame("01 03 00 00 00 01");
    Bytes more(kReply.begin() + 3, kReply.end());
    more.insert(more.end(), request.begin(), request.end());
    heard = echo.Take(more, kDue + milliseconds(2), false);
    EXPECT_EQ(heard.echo, kReply);
    EXPECT_EQ(heard.rest, request);
    EXPECT_EQ(echo.Until(), std::nullopt);
}

TEST(ReplyEcho, WhatIsNoCopyIsTheLines) {
    serve::ReplyEcho echo(milliseconds(4));
    // A request that begins as the reply did (the same unit and function).
    echo.Expect(kReply);
    echo.Due(kDue);
    const Bytes request = Frame("01 03 00 00 00 01");
    auto heard = echo.Take(std::span(request).first(2), kDue + milliseconds(1), false);
    EXPECT_TRUE(heard.rest.empty());
    heard = echo.Take(std::span(request).subspan(2), kDue + milliseconds(1), false);
    EXPECT_TRUE(heard.echo.empty());
    EXPECT_EQ(heard.rest, request);

    // While the reply goes out everything heard is its echo, garbled or not.
    echo.Expect(kReply);
    heard = echo.Take(Bytes{0xFF, 0x00}, kDue - milliseconds(1), true);
    EXPECT_EQ(heard.echo, (Bytes{0xFF, 0x00}));
    EXPECT_TRUE(heard.rest.empty());

    // The start of a copy, then the quiet: given back.
    echo.Expect(kReply);
    echo.Due(kDue);
    heard = echo.Take(std::span(kReply).first(2), kDue + milliseconds(1), false);
    EXPECT_EQ(echo.Until(), kDue + milliseconds(5));
    EXPECT_TRUE(echo.Expire(kDue + milliseconds(4)).empty());
    EXPECT_EQ(echo.Expire(kDue + milliseconds(5)), Bytes(kReply.begin(), kReply.begin() + 2));

    // A line that does not echo: nothing to wake for, and the next request after the quiet is
    // the line's.
    echo.Expect(kReply);
    echo.Due(kDue);
    EXPECT_EQ(echo.Until(), std::nullopt);
    heard = echo.Take(kReply, kDue + milliseconds(10), false);
    EXPECT_EQ(heard.rest, kReply);
}

}  // namespace
