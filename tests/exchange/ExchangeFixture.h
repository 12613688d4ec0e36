#pragma once
// The exchange logic over an in-memory terminal, a plain window and a real (closed) port.

#include <gtest/gtest.h>

#include "exchange/Exchange.h"
#include "support/FakeWindow.h"
#include "support/MemoryTerminal.h"

class ExchangeFixture : public testing::Test {
  protected:
    testsupport::FakeWindow window;
    testsupport::MemoryTerminal terminal;
    port::TApdComPort port;
    exchange::Exchange ex{window, terminal, port, window};

    exchange::ExchangeState& state() { return ex.State(); }
};
