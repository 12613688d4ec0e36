/*
 * Runs the exchange logic on a port opened as COM1 and records its traffic without a second thread
 * for the recorder. Port events go to the exchange, while the intake listens as the port's tap;
 * RecordUntil then carries batches from the intake to the recorder, which passes its results to
 * the keeping sink. A test calls OpenOn first, and reads what was kept after RecordUntil or
 * RecordSummaries has returned true.
 */
#pragma once
// The exchange logic over a real port with the record's intake on its tap, a recorder run on
// the test's thread, and what the recorder made kept for the test to read.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "exchange/Exchange.h"
#include "record/Intake.h"
#include "record/Recorder.h"
#include "support/FakeWindow.h"
#include "support/MemoryTerminal.h"

namespace recordtest {

struct Kept {
    record::Entry entry;
    std::string bytes;
};

class KeepingSink : public record::Sink {
  public:
    std::vector<record::PortPeriod> periods;
    std::vector<Kept> entries;
    std::vector<record::Summary> summaries;

    void PortOpened(const record::PortPeriod& period) override { periods.push_back(period); }
    void Add(const record::Entry& entry) override {
        Kept kept{entry, std::string(entry.bytes.begin(), entry.bytes.end())};
        // The bytes were copied into the string above, so read them from there: the kept entry has
        // neither its bytes nor its port.
        kept.entry.bytes = {};
        kept.entry.port = nullptr;
        entries.push_back(std::move(kept));
    }
    void Add(const record::Summary& summary) override {
        summaries.push_back(summary);
        summaries.back().port = nullptr;
    }

    std::vector<Kept> Rx() const {
        std::vector<Kept> rx;
        for (const Kept& kept : entries) {
            if (kept.entry.direction == record::Entry::Direction::rx) {
                rx.push_back(kept);
            }
        }
        return rx;
    }
};

class RecordFixture : public testing::Test {
  protected:
    testsupport::FakeWindow window;
    testsupport::MemoryTerminal terminal;
    port::TApdComPort port;
    exchange::Exchange ex{window, terminal, port, window};
    std::shared_ptr<record::Intake> intake = std::make_shared<record::Intake>();
    record::Recorder recorder;
    KeepingSink kept;

    // Opens COM1 on path with the record on its tap.
    void OpenOn(const std::string& path) {
        // Path, handlers, sink and tap are all in place before SetOpen, so nothing that the
        // opening sets off can slip past them.
        port.SetDevicePath(path);
        window.AttachPort(port);
        port.OnTriggerAvail = [this](port::TApdComPort& cp, std::uint16_t count) {
            ex.ApdComPort1TriggerAvail(cp, count);
        };
        port.OnTriggerData = [this](port::TApdComPort& cp, std::uint16_t handle) {
            ex.ApdComPort1TriggerData(cp, handle);
        };
        window.onRequestSending = [this](const exchange::Request& request) {
            intake->Request(request.trigger);
        };
        recorder.AddSink(kept);
        port.SetTap(intake);
        port.SetReplyWindow(recorder.ReplyTimeout());
        port.SetComNumber(1);
        port.SetBaud(115200);
        port.SetDataBits(8);
        port.SetStopBits(1);
        port.SetOpen(true);
    }

    // Closes the port while the fixture is whole, because its handlers capture this and use
    // members that are destroyed before the port.
    void TearDown() override { port.SetOpen(false); }

    // Pumps the window and runs the recorder until the condition holds or 5 s pass.
    template <typename Condition>
    bool RecordUntil(Condition done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        record::Batch batch;
        for (;;) {
            intake->Take(batch);
            recorder.Take(batch);
            // Tested after each batch and ahead of the deadline, so a condition met by the last
            // batch still counts. A false return means the time ran out.
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            window.PumpFor(std::chrono::milliseconds(10));
        }
    }
    bool RecordSummaries(std::size_t count) {
        // At least, not exactly: one batch can close several requests.
        return RecordUntil([&] { return kept.summaries.size() >= count; });
    }
};

}  // namespace recordtest
