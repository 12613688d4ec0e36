/*
 * Drives a LogWriter with a write function that the test can hold back, so the order between the
 * writer's thread and the test's thread is set and not raced. HeldWrite is the meeting point: the
 * write stores its arguments and thread id there and then sleeps, while the test waits for
 * entered, checks what Wait() reports and releases it. Tests that need no held write release it
 * before Start(). The same type also stands in for a slow telling of a failure.
 */
#include "port/LogWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using port::DispatchLog;
using port::LogWriter;

// A write that waits until the test lets it go, and what it was given.
struct HeldWrite {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::thread::id thread;
    std::string path;
    std::string content;
    std::string answer;  // what the write reports

    // The function keeps its own reference, so mutex, condition and fields outlive a test body or
    // a LogWriter that goes first.
    LogWriter::WriteFile Function(std::shared_ptr<HeldWrite> self) {
        return [self](const std::string& path, std::string_view content) {
            std::unique_lock lock(self->mutex);
            self->thread = std::this_thread::get_id();
            self->path = path;
            self->content = content;
            self->entered = true;
            self->changed.notify_all();
            // Waiting gives up the mutex, which lets WaitEntered() and Release() take it
            // meanwhile. A release made beforehand passes straight through, and the bound ends the
            // thread even if a failed test never releases.
            self->changed.wait_for(lock, 30s, [&] { return self->released; });
            return self->answer;
        };
    }
    bool WaitEntered() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return entered; });
    }
    void Release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
};

std::unique_ptr<DispatchLog> OneEntry() {
    auto log = std::make_unique<DispatchLog>(100);
    log->Start();
    log->Add(DispatchLog::Kind::avail, 7);
    return log;
}

TEST(LogWriter, WritesOnAThreadOfItsOwnWhileTheCallerGoesOn) {
    const auto held = std::make_shared<HeldWrite>();
    LogWriter writer(held->Function(held));
    EXPECT_TRUE(writer.Wait(0ms));  // nothing under way yet
    bool told = false;
    writer.Start("APD.LOG", OneEntry(), [&](const std::string&) { told = true; });
    ASSERT_TRUE(held->WaitEntered());
    // Read without the mutex: the write set it before entered, which WaitEntered() saw under the
    // lock, and does not change it again.
    EXPECT_NE(held->thread, std::this_thread::get_id());
    EXPECT_FALSE(writer.Wait(20ms));  // held: the caller is told so, and not kept
    held->Release();
    EXPECT_TRUE(writer.Wait(10s));
    EXPECT_EQ(held->path, "APD.LOG");
    // The 7 added by OneEntry() appears as 0007.
    EXPECT_NE(held->content.find("trigger   avail         0007"), std::string::npos)
        << held->content;
    EXPECT_FALSE(told);
}

TEST(LogWriter, TellsAFailureFromItsThreadBeforeItEnds) {
    const auto held = std::make_shared<HeldWrite>();
    held->answer = "cannot write: No space left on device";
    held->Release();
    LogWriter writer(held->Function(held));
    std::string problem;
    std::thread::id teller;
    writer.Start("APD.LOG", OneEntry(), [&](const std::string& text) {
        problem = text;
        teller = std::this_thread::get_id();
    });
    // The callback fills both locals from the other thread, so they may be read only once the wait
    // has succeeded.
    ASSERT_TRUE(writer.Wait(10s));
    EXPECT_EQ(problem, "cannot write: No space left on device");
    EXPECT_EQ(teller, held->thread);
}

TEST(LogWriter, AFailureWhoseTellingIsHeldKeepsNoWaitPastItsBound) {
    const auto held = std::make_shared<HeldWrite>();
    held->answer = "cannot replace the file: Is a directory";
    held->Release();
    LogWriter writer(held->Function(held));
    // The telling waits as one into a standard error that nobody reads.
    const auto telling = std::make_shared<HeldWrite>();
    // The text goes in as the path argument, which is why it is looked for in telling->path below.
    writer.Start(
        "APD.LOG", OneEntry(),
        [hold = telling->Function(telling)](const std::string& text) { (void)hold(text, {}); });
    ASSERT_TRUE(telling->WaitEntered());
    // The write itself has returned by now; the unfinished telling alone keeps the wait from
    // succeeding.
    EXPECT_FALSE(writer.Wait(20ms));
    telling->Release();
    EXPECT_TRUE(writer.Wait(10s));
    EXPECT_EQ(telling->path, "cannot replace the file: Is a directory");
}

TEST(LogWriter, WritesOneLogOnly) {
    const auto held = std::make_shared<HeldWrite>();
    held->Release();
    LogWriter writer(held->Function(held));
    writer.Start("first", OneEntry(), {});
    ASSERT_TRUE(writer.Wait(10s));
    writer.Start("second", OneEntry(), {});
    // True without any waiting, since the second Start() set nothing going.
    EXPECT_TRUE(writer.Wait(0ms));
    EXPECT_EQ(held->path, "first");
}

TEST(LogWriter, GoneBeforeAHeldWriteEndsWaitsNotAndTellsNobody) {
    const auto held = std::make_shared<HeldWrite>();
    held->answer = "cannot write: Input/output error";
    // Shared rather than a local captured by reference: the callback outlives the writer, and its
    // copy makes the use count show when it is destroyed.
    const auto told = std::make_shared<bool>(false);
    {
        LogWriter writer(held->Function(held));
        writer.Start("APD.LOG", OneEntry(), [told](const std::string&) { *told = true; });
        ASSERT_TRUE(held->WaitEntered());
    }
    // The write ends after its owner: it finishes alone and tells nobody.
    {
        std::unique_lock lock(held->mutex);
        held->released = true;
    }
    held->changed.notify_all();
    // The thread's work is over once it let go of what it was given.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (told.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // Stops here while a callback still exists, as that one could yet write the flag read next.
    ASSERT_EQ(told.use_count(), 1);
    EXPECT_FALSE(*told);
}

}  // namespace
