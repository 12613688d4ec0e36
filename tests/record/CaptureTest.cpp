// The capture file: written off the caller's thread, appended to, and ended by a failure with
// one message while the exchange carries on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "RecordFixture.h"
#include "record/ThreadedCapture.h"
#include "support/FileSizeLimit.h"
#include "support/Pty.h"
#include "support/TempFolder.h"
#include "support/TextFile.h"

using namespace std::chrono_literals;

namespace {

using testsupport::Lines;

// What the failure callback was told, waited for.
class Failures {
  public:
    // The returned function keeps a pointer to this object, so a Failures must outlive the capture
    // it is given to. In the fixture it is a member, while the captures are locals of the tests
    // and go first. The lock is needed because the capture may call from its own thread while the
    // test reads the messages.
    record::Capture::Failed Callback() {
        return [this](const std::string& message) {
            std::lock_guard lock(mutex_);
            messages_.push_back(message);
            told_.notify_all();
        };
    }
    // Waits up to five seconds and then returns whatever has come, which is an empty list after a
    // timeout, so callers check the size. The predicate also covers a message that came before the
    // wait began.
    std::vector<std::string> WaitForOne() {
        std::unique_lock lock(mutex_);
        told_.wait_for(lock, 5s, [&] { return !messages_.empty(); });
        return messages_;
    }
    // Does not wait. The answer is final once the capture's Wait has returned; before that a
    // message may still be on its way.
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

    // Joins a capture to the fixture's port and window. The hook binds to the capture object
    // itself, not to the local pointer, so returning the pointer leaves it valid. It holds no
    // ownership: the caller must keep the capture alive while requests are sent. A later call
    // replaces the hook of the one before.
    std::unique_ptr<record::ThreadedCapture> StartCapture(const std::string& path,
                                                          os::UniqueFd opened = {}) {
        auto capture = std::make_unique<record::ThreadedCapture>(
            record::Capture::Options{path, std::move(opened)}, failures.Callback());
        capture->Attach(port);
        window.onRequestSending = [&capture = *capture](const exchange::Request& request) {
            capture.Request(request.trigger);
        };
        return capture;
    }
    // Goes through the window's own field and button, so that the request reaches the capture by
    // the hook set in StartCapture.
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
        EXPECT_EQ(device.Read(8).size(), 8u);
        // A Modbus exception reply: address 01, function 03 with its high bit set, code 02 and two
        // CRC bytes. No byte is zero, so the text is not cut short as a C string.
        device.Write("\x01\x83\x02\xC0\xF1");
        // Gives the window time to take in the reply before the capture ends; otherwise the RX
        // line and the verdict could be absent.
        window.PumpFor(100ms);
        capture->Wait();
        // The port outlives this run's capture, which is destroyed at the end of the loop body, so
        // the tap is taken off first.
        port.SetTap(nullptr);
    }
    const auto lines = Lines(testsupport::Slurp(path));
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
        // The time after the plus sign differs from run to run, so the line is matched up to it.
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
    capture->Wait();
    const auto lines = Lines(testsupport::Slurp(path));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].starts_with(R"({"type":"capture","time":")"));
    EXPECT_TRUE(lines[1].starts_with(R"({"type":"open",)"));
    EXPECT_TRUE(lines[2].starts_with(R"({"type":"TX",)"));
    EXPECT_NE(lines[2].find(R"("bytes":"4142","request":1,"typed":false})"), std::string::npos);
    EXPECT_TRUE(lines[3].starts_with(R"({"type":"summary",)"));
    // Nothing answered and the capture was ended with the request still open, which gives "end" as
    // the reason and null for the verdict.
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
    // Wait is not called before this loop, as it would complete the file and hide a missing
    // periodic flush. The file is read again every 10 ms until the line shows or a second has
    // passed since the send.
    while (testsupport::Slurp(path).find("TX  41 42") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now() - sent, 1s);
        std::this_thread::sleep_for(10ms);
    }
}

TEST_F(CaptureFile, AFullDiskEndsTheCaptureWithOneMessageAndTheExchangeGoesOn) {
    OpenOn(device.path());
    const std::string path = folder.Path() + "/bench.log";
    std::vector<std::string> messages;
    {
        // With a limit of zero bytes the first write fails with EFBIG, hence "File too large"
        // below. The limit is declared before the capture, so it is still there when the capture
        // is destroyed.
        const testsupport::FileSizeLimit full(0);
        ASSERT_TRUE(full.Set());
        auto capture = StartCapture(path);
        Send("41 42");
        // Waiting here makes sure the capture has already failed when the next three requests go
        // out; they must still reach the device and add no second message.
        messages = failures.WaitForOne();
        EXPECT_EQ(device.Read(2), "AB");
        for (int i = 0; i < 3; ++i) {
            Send("41 42");
            EXPECT_EQ(device.Read(2), "AB");
        }
        capture->Wait();
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "The capture into " + path + " stopped: File too large");
    EXPECT_EQ(failures.Now().size(), 1u);
    EXPECT_TRUE(window.messages.empty());
    EXPECT_EQ(window.status[0], "Requests: 1");
}

// A descriptor whose data cannot be synced (a pipe: the kernel refuses fdatasync on it) stands
// for a disk that fails at the end; every line is written first.
TEST_F(CaptureFile, ASyncThatFailsAtTheEndIsToldAfterEveryLine) {
    OpenOn(device.path());
    int pipe[2];
    // Without O_NONBLOCK the read below would hang, instead of failing the test, if nothing had
    // been written while the write end is still open.
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC | O_NONBLOCK), 0);
    // Declared before the capture so that it closes after it: with no reader left, writes into the
    // pipe would fail with EPIPE.
    const os::UniqueFd reader(pipe[0]);
    auto capture = StartCapture("pipe.log", os::UniqueFd(pipe[1]));
    Send("41 42");
    EXPECT_EQ(device.Read(2), "AB");
    capture->Wait();
    ASSERT_EQ(failures.Now(),
              std::vector<std::string>{
                  "The capture into pipe.log could not be completed: Invalid argument"});
    std::string written(4096, '\0');
    const ssize_t size = ::read(reader.Get(), written.data(), written.size());
    ASSERT_GT(size, 0);
    written.resize(static_cast<std::size_t>(size));
    const auto lines = Lines(written);
    ASSERT_EQ(lines.size(), 4u) << written;
    EXPECT_NE(lines[2].find("  COM1  TX  41 42"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("  ==  request 1  0 bytes"), std::string::npos) << lines[3];
}

// A stop (the record fell behind) keeps what was taken before it.
TEST_F(CaptureFile, AStopWritesTheLinesTakenBeforeIt) {
    const std::string path = folder.Path() + "/bench.log";
    record::Capture capture(record::Capture::Options{path, {}, true}, failures.Callback());
    record::PortPeriod period;
    // The line checked below takes its parts from here: the third value is the path that is shown,
    // and 9600, pNone, 8 and 2 become "9600 8N2".
    period.opening = {"COM1", "/dev/x (COM1)", "/dev/x", 9600, port::pNone, 8, 2, {}};
    capture.PortOpened(period);
    capture.Stop("the record did not keep up");
    ASSERT_EQ(failures.WaitForOne(),
              std::vector<std::string>{"The capture into " + path +
                                       " stopped: the record did not keep up"});
    capture.Wait();
    const auto lines = Lines(testsupport::Slurp(path));
    ASSERT_EQ(lines.size(), 2u) << testsupport::Slurp(path);
    EXPECT_TRUE(lines[1].ends_with("  COM1  opened /dev/x  9600 8N2")) << lines[1];
}

TEST_F(CaptureFile, AFolderThatCannotBeWrittenIsToldOnce) {
    OpenOn(device.path());
    // No folder can be made under /proc, not even by root, so the open fails whatever rights the
    // test runs with.
    auto capture = StartCapture("/proc/morvik-capture/bench.log");
    const auto messages = failures.WaitForOne();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with(
        "The capture file /proc/morvik-capture/bench.log cannot be opened: "))
        << messages[0];
    // A request after the failed open still reaches the device, and the count below shows that it
    // brings no second message.
    Send("41 42");
    EXPECT_EQ(device.Read(2), "AB");
    capture->Wait();
    EXPECT_EQ(failures.Now().size(), 1u);
}

}  // namespace
