// The capture file: written off the caller's thread, appended to, and ended by a failure with
// one message while the exchange carries on.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "RecordFixture.h"
#include "record/ThreadedCapture.h"
#include "support/Pty.h"
#include "support/TempFolder.h"
#include "support/TextFile.h"

using namespace std::chrono_literals;

namespace {

using testsupport::Lines;

// What the failure callback was told, waited for.
class Failures {
  public:
    // The callback keeps a pointer to this object, so the object must outlive the capture that
    // holds it. The lock is needed because a capture may report from its own thread while the test
    // reads the messages.
    record::Capture::Failed Callback() {
        return [this](const std::string& message) {
            std::lock_guard lock(mutex_);
            messages_.push_back(message);
            told_.notify_all();
        };
    }
    // The predicate also catches a message that came before the wait began. After five seconds
    // without one the result is empty, so callers check the size before they index it.
    std::vector<std::string> WaitForOne() {
        std::unique_lock lock(mutex_);
        told_.wait_for(lock, 5s, [&] { return !messages_.empty(); });
        return messages_;
    }
    // Does not wait, so it proves that nothing more was reported only once the capture's Wait has
    // returned.
    std::vector<std::string> Now() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable told_;
    std::vector<std::string> messages_;
};

class CaptureFile : public recordtest::RecordFixture {
  protected:
    testsupport::Pty device;
    testsupport::TempFolder folder;
    Failures failures;

    // Expects an open port: the tests call OpenOn first, and the capture still records that
    // opening. The hook announces a request before its bytes go out, which lets the capture tie
    // them to a request number. It holds a plain reference, so nothing may be sent once the
    // returned capture is gone.
    std::unique_ptr<record::ThreadedCapture> StartCapture(const std::string& path) {
        auto capture = std::make_unique<record::ThreadedCapture>(record::Capture::Options{path},
                                                                 failures.Callback());
        capture->Attach(port);
        window.onRequestSending = [&capture = *capture](const exchange::Request& request) {
            capture.Request(request.trigger);
        };
        return capture;
    }
    // Goes through the edit field and the Go button, so the bytes take the exchange's own path to
    // the port rather than being written to it directly.
    void Send(const char* hex) {
        window.editText = hex;
        ex.btnGoClick();
    }
};

TEST_F(CaptureFile, AppendsToAnExistingFileAfterAStartLine) {
    OpenOn(device.path());
    const std::string path = folder.Path() + "/bench.log";
    { std::ofstream(path) << "a line of mine\nanother, cut"; }
    for (int run = 0; run < 2; ++run) {
        auto capture = StartCapture(path);
        Send("01 03 00 00 00 0A C5 CD");
        // The request is taken off the device before the reply is written, so the reply cannot be
        // recorded ahead of it.
        EXPECT_EQ(device.Read(8).size(), 8u);
        device.Write("\x01\x83\x02\xC0\xF1");
        // The reply is handled by pumping, so without this the capture could be ended before it
        // saw the RX bytes.
        window.PumpFor(100ms);
        capture->Wait();
        // The tap is removed before the capture is destroyed at the end of the round, or the port
        // would keep calling an object that is gone.
        port.SetTap(nullptr);
    }
    const auto lines = Lines(testsupport::Slurp(path));
    // Two old lines plus five from each run: start, opened, TX, RX and summary. The cut line has
    // no newline, so the capture has to add one or its start line would run on from it.
    ASSERT_EQ(lines.size(), 12u) << testsupport::Slurp(path);
    EXPECT_EQ(lines[0], "a line of mine");
    EXPECT_EQ(lines[1], "another, cut");
    for (const std::size_t start : {2u, 7u}) {
        EXPECT_TRUE(lines[start].starts_with("# ")) << lines[start];
        EXPECT_TRUE(lines[start].ends_with("  capture started")) << lines[start];
        EXPECT_TRUE(lines[start + 1].ends_with("  COM1  opened " + device.path() + "  115200 8N1"))
            << lines[start + 1];
        EXPECT_TRUE(lines[start + 2].ends_with("  COM1  TX  01 03 00 00 00 0A C5 CD"))
            << lines[start + 2];
        EXPECT_NE(lines[start + 3].find("  COM1  RX  01 83 02 C0 F1  +"), std::string::npos)
            << lines[start + 3];
        EXPECT_TRUE(lines[start + 4].find("  ==  request ") != std::string::npos &&
                    lines[start + 4].ends_with("  exception 02 (illegal data address)"))
            << lines[start + 4];
    }
    // Each capture counts its own requests.
    EXPECT_NE(lines[6].find("==  request 1  5 bytes"), std::string::npos) << lines[6];
    EXPECT_NE(lines[11].find("==  request 1  5 bytes"), std::string::npos) << lines[11];
    EXPECT_TRUE(failures.Now().empty());
}

TEST_F(CaptureFile, JsonLinesByTheFileName) {
    OpenOn(device.path());
    const std::string path = folder.Path() + "/bench.jsonl";
    auto capture = StartCapture(path);
    Send("41 42");
    EXPECT_EQ(device.Read(2), "AB");
    // No reply was sent, so ending the capture closes the open request. That gives the fourth
    // line, a summary with "closed":"end" and no verdict.
    capture->Wait();
    const auto lines = Lines(testsupport::Slurp(path));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].starts_with(R"({"type":"capture","time":")"));
    EXPECT_TRUE(lines[1].starts_with(R"({"type":"open",)"));
    EXPECT_TRUE(lines[2].starts_with(R"({"type":"TX",)"));
    EXPECT_NE(lines[2].find(R"("bytes":"4142","request":1,"typed":false})"), std::string::npos);
    EXPECT_TRUE(lines[3].starts_with(R"({"type":"summary",)"));
    EXPECT_TRUE(
        lines[3].ends_with(R"("verdict":null,"exception":null,"values":null,"closed":"end"})"))
        << lines[3];
}

TEST_F(CaptureFile, IsWrittenWithinAFlushPeriodWithoutBeingEnded) {
    OpenOn(device.path());
    const std::string path = folder.Path() + "/bench.log";
    auto capture = StartCapture(path);
    Send("41 42");
    const auto sent = std::chrono::steady_clock::now();
    // Wait is not called, since it would end the capture; polling the file shows that the writer
    // flushes on its own, here within a second.
    while (testsupport::Slurp(path).find("TX  41 42") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now() - sent, 1s);
        std::this_thread::sleep_for(10ms);
    }
}

TEST_F(CaptureFile, AFullDiskEndsTheCaptureWithOneMessageAndTheExchangeGoesOn) {
    OpenOn(device.path());
    // Linux lets /dev/full be opened but fails writes to it with ENOSPC, so the failure comes
    // after a successful open.
    auto capture = StartCapture("/dev/full");
    Send("41 42");
    const auto messages = failures.WaitForOne();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "The capture into /dev/full stopped: No space left on device");
    EXPECT_EQ(device.Read(2), "AB");
    // The capture has already failed, so these sends must still reach the device without adding a
    // second message.
    for (int i = 0; i < 3; ++i) {
        Send("41 42");
        EXPECT_EQ(device.Read(2), "AB");
    }
    capture->Wait();
    EXPECT_EQ(failures.Now().size(), 1u);
    EXPECT_TRUE(window.messages.empty());
    EXPECT_EQ(window.status[0], "Requests: 1");
}

TEST_F(CaptureFile, AFolderThatCannotBeWrittenIsToldOnce) {
    OpenOn(device.path());
    // Not even root can create a folder in /proc, so the failure does not depend on who runs the
    // test.
    auto capture = StartCapture("/proc/morvik-capture/bench.log");
    const auto messages = failures.WaitForOne();
    ASSERT_EQ(messages.size(), 1u);
    // The system's reason follows the colon and is left open, as it may differ between machines.
    EXPECT_TRUE(messages[0].starts_with(
        "The capture file /proc/morvik-capture/bench.log cannot be opened: "))
        << messages[0];
    Send("41 42");
    EXPECT_EQ(device.Read(2), "AB");
    capture->Wait();
    EXPECT_EQ(failures.Now().size(), 1u);
}

}  // namespace
