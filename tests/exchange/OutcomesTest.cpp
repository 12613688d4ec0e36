// What the Send cycle tells its host, outcome by outcome, over a real pseudo-terminal (or the
// closed port): the outcomes in order, the request's bytes and trigger, and the request told
// before its bytes cross the port's tap.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "exchange/Exchange.h"
#include "exchange/FormatBytes.h"
#include "port/PortTap.h"
#include "support/FakeWindow.h"
#include "support/MemoryTerminal.h"
#include "support/Pty.h"

using namespace std::chrono_literals;

namespace {

// Every outcome and every block written across the tap, as one line each, in order.
class Log final : public exchange::Outcomes, public port::PortTap {
  public:
    // Hands out a copy made under the lock, so the test can keep polling the size and comparing
    // while callbacks may still be adding lines.
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Stays 0 until a request is announced; the test takes 0 to mean that there is no trigger to
    // check.
    std::uint16_t lastTrigger = 0;

    void Refused(exchange::Refusal reason) override {
        Add(std::string("refused: ") + exchange::RefusalText(reason));
    }
    void RunStarted() override { Add("run started"); }
    // Formats with the same call as the tap does, so a request and its written block can be
    // matched by eye. Each byte ends in a space: the bytes 01 02 of request 1 become "sending 1:
    // 01 02 ".
    void RequestSending(const exchange::Request& request) override {
        lastTrigger = request.trigger;
        Add("sending " + std::to_string(request.number) + ": " +
            exchange::FormatBytes(request.bytes, exchange::TermView::Hex));
    }
    void RequestSent(std::int32_t requests) override { Add("sent " + std::to_string(requests)); }
    void ResponseCounted(std::int32_t responses) override {
        Add("responses " + std::to_string(responses));
    }
    void RawBufferOverrun() override { Add("overrun"); }
    void RunEnded() override { Add("run ended"); }
    // The failure's numeric value picks the name, so kNames must keep the order of the
    // exchange::Failure enumerators. The message text is left out, which keeps the expected lines
    // independent of its wording.
    void Failed(exchange::Failure what, std::string_view /*text*/) override {
        static constexpr const char* kNames[] = {"trigger too long", "device gone", "port",
                                                 "other"};
        Add(std::string("failed: ") + kNames[static_cast<int>(what)]);
    }

    void Opened(const port::TapOpening& /*opening*/) override {}
    // Keeps written blocks only. Received ones are dropped, so an echoed request still leaves a
    // single tap line.
    void Crossed(Kind kind, std::span<const std::uint8_t> bytes,
                 const port::TapStamps& /*stamps*/) override {
        if (kind == Kind::written) {
            const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            Add("tap: " + exchange::FormatBytes(text, exchange::TermView::Hex));
        }
    }
    void Matched(std::uint16_t /*trigger*/) override {}

  private:
    // Outcomes and tap blocks pass through this one lock into one list. That shared order is what
    // lets a case demand "sending" ahead of "tap".
    void Add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// One row of the table. The two defaulted members describe the usual row: the port is open and
// Send returns normally.
struct Case {
    const char* name;
    bool open = true;
    std::function<void(testsupport::FakeWindow&)> controls;
    // What the test does: click Send unless told otherwise; the device's part after it.
    std::function<void(exchange::Exchange&, port::TApdComPort&, testsupport::Pty&)> act;
    // The complete list: a missing line, an extra one or a swapped pair fails the row.
    std::vector<std::string> outcomes;
    bool escapes = false;  // an exception leaves Send
};

// Has the signature of Case::act so that rows can name it directly; the port and device go unused.
void Send(exchange::Exchange& ex, port::TApdComPort& /*port*/, testsupport::Pty& /*device*/) {
    ex.btnGoClick();
}

// Rows don't depend on each other, since the test builds a new device, window, terminal, port and
// log for each.
const Case kCases[] = {
    {"no port open",
     false,
     [](auto& w) { w.editText = "01 02"; },
     Send,
     {"refused: Error: The com port is not open yet, click the Com Parms\r\nbutton to open a "
      "port"}},
    {"hex that is no byte string",
     true,
     [](auto& w) { w.editText = "0G"; },
     Send,
     {"refused: Error: Could not convert string to send to binary"}},
    {"an odd count of hex digits",
     true,
     [](auto& w) { w.editText = "012"; },
     Send,
     {"refused: Error: Could not convert string to send to binary"}},
    {"no text to send",
     true,
     [](auto& w) {
         w.sendTextAscii = true;
         w.editText = "";
     },
     Send,
     {"refused: Error: There is not an ASCII string to send"}},
    {"Append CRC to an odd count",
     true,
     [](auto& w) { w.editText = "012"; },
     [](auto& ex, auto&, auto&) { ex.btnCRCClick(); },
     {"refused: Error: No string or odd number of characters"}},
    {"Append CRC to no byte string",
     true,
     [](auto& w) { w.editText = "0G"; },
     [](auto& ex, auto&, auto&) { ex.btnCRCClick(); },
     {"refused: Error: Could not convert string to send to binary"}},
    {"one request, echoed",
     true,
     [](auto& w) { w.editText = "01 02"; },
     [](auto& ex, auto&, auto& device) {
         // The echo is written after the click has returned, and the list puts "responses 1" after
         // "run ended": a single request ends its run without waiting for an answer.
         ex.btnGoClick();
         device.Write("\x01\x02");
     },
     {"run started", "sending 1: 01 02 ", "tap: 01 02 ", "sent 1", "run ended", "responses 1"}},
    {"a continuous run of two",
     true,
     [](auto& w) {
         w.editText = "41";
         w.continuous = true;
         w.delay = 50;
     },
     [](auto& ex, auto&, auto&) {
         // The limit is what ends this run. One click yields both requests, and "run ended"
         // follows "sent 2" with nobody stopping it.
         ex.SetRequestLimit(2);
         ex.btnGoClick();
     },
     {"run started", "sending 1: 41 ", "tap: 41 ", "sent 1", "sending 2: 41 ", "tap: 41 ", "sent 2",
      "run ended"}},
    {"more at once than the raw buffer holds",
     true,
     [](auto& w) { w.editText = "01"; },
     [](auto& ex, auto& port, auto&) {
         // The handler is called directly with a count of 300, so the device needn't send
         // anything. The first "run ended" belongs to the finished request, the second follows the
         // overrun.
         ex.btnGoClick();
         ex.ApdComPort1TriggerAvail(port, 300);
     },
     {"run started", "sending 1: 01 ", "tap: 01 ", "sent 1", "run ended", "overrun", "run ended"}},
    {"a text longer than a trigger watches for",
     true,
     [](auto& w) {
         // Thirty characters fail before the request is announced, so there is no "sending" line,
         // lastTrigger stays 0 and the exception reaches the caller.
         w.sendTextAscii = true;
         w.editText = std::string(30, 'A');
     },
     Send,
     {"run started", "failed: trigger too long"},
     true},
    {"the device gone before the request",
     true,
     [](auto& w) { w.editText = "01"; },
     [](auto& ex, auto&, auto& device) {
         // With the master closed before the click, the request is announced but no tap line
         // follows: the announcement comes before the write that fails.
         device.CloseMaster();
         ex.btnGoClick();
     },
     {"run started", "sending 1: 01 ", "failed: device gone"},
     true},
};

TEST(Outcomes, EachOutcomeOfTheSendCycleInOrder) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        testsupport::Pty device;
        testsupport::FakeWindow window;
        testsupport::MemoryTerminal terminal;
        port::TApdComPort port;
        // One object serves as both the exchange's outcomes and the port's tap, which puts the two
        // streams into one list.
        auto log = std::make_shared<Log>();
        exchange::Exchange ex(window, terminal, port, *log);
        window.AttachPort(port);
        port.OnTriggerAvail = [&](port::TApdComPort& cp, std::uint16_t count) {
            ex.ApdComPort1TriggerAvail(cp, count);
        };
        port.OnTriggerData = [&](port::TApdComPort& cp, std::uint16_t handle) {
            ex.ApdComPort1TriggerData(cp, handle);
        };
        port.SetTap(log);
        // For the closed row the port gets neither a path nor an opening. The tap and handlers are
        // already in place, so an opened port has them from its start.
        if (c.open) {
            port.SetDevicePath(device.path());
            port.SetBaud(115200);
            port.SetOpen(true);
        }
        c.controls(window);

        bool escaped = false;
        try {
            c.act(ex, port, device);
        } catch (const std::exception&) {
            escaped = true;
        }
        EXPECT_EQ(escaped, c.escapes);
        // Waits by number of lines, not by content, for at most 5 seconds. A wrong line therefore
        // ends the wait too, and the comparison below shows the difference.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (log->Lines().size() < c.outcomes.size() &&
               std::chrono::steady_clock::now() < deadline) {
            window.PumpFor(20ms);
        }
        window.PumpFor(50ms);  // nothing more comes
        EXPECT_EQ(log->Lines(), c.outcomes);
        // The trigger announced with the last request must be the one the exchange still holds in
        // its state.
        if (log->lastTrigger != 0) {
            EXPECT_EQ(log->lastTrigger, ex.State().TrigHandle);
        }
        port.SetTap(nullptr);
        // Closed here because the handlers refer to ex, which is destroyed before the port.
        port.SetOpen(false);
    }
}

}  // namespace
