// The calls a break makes on its device, in order, at the times it makes them.
#include "wire/LineBreak.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = wire::LineBreak::Clock;
using std::chrono::milliseconds;

class BreakingDevice final : public wire::Device {
  public:
    // With canBreak false, SetBreak still records the call but returns false.
    explicit BreakingDevice(bool canBreak = true) : canBreak_(canBreak) {}
    std::vector<std::string> calls;

    int Descriptor() const override { return -1; }
    const std::string& Name() const override { return name_; }
    wire::Reconnector HowToReconnect() const override { return {}; }
    IoResult ReadSome(std::span<std::uint8_t>, std::size_t& count, bool) override {
        count = 0;
        return IoResult::done;
    }
    IoResult WriteSome(std::span<const std::uint8_t>, std::size_t& written) override {
        written = 0;
        return IoResult::done;
    }
    int OutputQueued() const override { return 0; }
    void FlushInput() override {}
    void FlushOutput() override {}
    bool SetBreak(bool on) override {
        calls.push_back(on ? "break on" : "break off");
        // Only the start is slowed; "break off" returns without a wait whatever startTakes holds.
        if (on && startTakes.count() > 0) {
            std::this_thread::sleep_for(startTakes);  // the thread waits, as on a busy machine
        }
        // Taken after the sleep, so it is no earlier than the end of a slow start. A "break off"
        // overwrites it too, so a test must read it while the break is still held.
        startedBy = Clock::now();
        return canBreak_;
    }
    milliseconds startTakes{0};
    Clock::time_point startedBy{};

  private:
    bool canBreak_;
    std::string name_ = "test";
};

// The times are handed to Serve, so 250 ms pass here without waiting. The break starts at t1, not
// when armed, so it ends at t0 + 40 + 250 = t0 + 290 ms.
TEST(LineBreak, StartsWithTheFirstBlockAndEndsAfterItsLength) {
    BreakingDevice device;
    wire::LineBreak lineBreak;
    const auto t0 = Clock::now();
    lineBreak.Arm(milliseconds(250));
    EXPECT_TRUE(lineBreak.Armed());
    // Armed but nothing to send yet: the line is left alone.
    EXPECT_EQ(lineBreak.Serve(device, false, false, t0), std::nullopt);
    EXPECT_TRUE(device.calls.empty());

    const auto t1 = t0 + milliseconds(40);
    EXPECT_EQ(lineBreak.Serve(device, true, false, t1), t1 + milliseconds(250));
    EXPECT_TRUE(lineBreak.Holding());
    // One millisecond before the end Serve gives the same end again and must not start a second
    // break.
    EXPECT_EQ(lineBreak.Serve(device, true, false, t1 + milliseconds(249)), t1 + milliseconds(250));
    EXPECT_EQ(device.calls, std::vector<std::string>{"break on"});

    // The end itself already counts as over: at exactly 250 ms the break is released and nothing
    // is left to wait for.
    EXPECT_EQ(lineBreak.Serve(device, true, false, t1 + milliseconds(250)), std::nullopt);
    EXPECT_EQ(device.calls, (std::vector<std::string>{"break on", "break off"}));
    EXPECT_FALSE(lineBreak.Holding());
    EXPECT_FALSE(lineBreak.Armed());
    // Once: the next block is not held.
    EXPECT_EQ(lineBreak.Serve(device, true, false, t1 + milliseconds(300)), std::nullopt);
    EXPECT_EQ(device.calls.size(), 2u);
}

// The worker's time was taken before the break went out: its length counts from the break.
TEST(LineBreak, LastsItsLengthAfterItWentOutNotAfterTheWorkersTime) {
    BreakingDevice device;
    device.startTakes = milliseconds(30);
    wire::LineBreak lineBreak;
    lineBreak.Arm(milliseconds(250));
    const auto before = Clock::now();
    // SetBreak sleeps 30 ms, so counting from the time passed in would leave a break of only about
    // 220 ms. The end has to be at least 280 ms after that time.
    const auto ends = lineBreak.Serve(device, true, false, before);
    ASSERT_TRUE(ends.has_value());
    EXPECT_GE(*ends, device.startedBy + milliseconds(250));
    EXPECT_TRUE(lineBreak.Holding());
}

// Closing, the third argument, cuts a 5000 ms break off after 1 ms.
TEST(LineBreak, ClosingEndsAHeldBreakAtOnceAndStartsNone) {
    BreakingDevice device;
    wire::LineBreak lineBreak;
    const auto t0 = Clock::now();
    lineBreak.Arm(milliseconds(5000));
    ASSERT_TRUE(lineBreak.Serve(device, true, false, t0).has_value());
    EXPECT_EQ(lineBreak.Serve(device, true, true, t0 + milliseconds(1)), std::nullopt);
    EXPECT_EQ(device.calls, (std::vector<std::string>{"break on", "break off"}));

    BreakingDevice other;
    // The same object is armed again after its release. With closing already set, a block ready to
    // send must not start the break, so the second device sees no call.
    lineBreak.Arm(milliseconds(100));
    EXPECT_EQ(lineBreak.Serve(other, true, true, t0), std::nullopt);
    EXPECT_TRUE(other.calls.empty());
}

// When SetBreak returns false there is no break to wait out, so Serve gives no end time and the
// block isn't held for the 100 ms.
TEST(LineBreak, ADeviceThatCannotBreakSendsAtOnce) {
    BreakingDevice device(false);
    wire::LineBreak lineBreak;
    lineBreak.Arm(milliseconds(100));
    EXPECT_EQ(lineBreak.Serve(device, true, false, Clock::now()), std::nullopt);
    EXPECT_FALSE(lineBreak.Holding());
}

// A held break belongs to the device it was started on. Served with another one 10 ms into its 100
// ms, it is dropped: the new device gets neither a "break off" for a break it never had nor a
// fresh "break on".
TEST(LineBreak, TheDeviceBackAfterALossIsNotReleased) {
    BreakingDevice lost;
    BreakingDevice back;
    wire::LineBreak lineBreak;
    const auto t0 = Clock::now();
    lineBreak.Arm(milliseconds(100));
    ASSERT_TRUE(lineBreak.Serve(lost, true, false, t0).has_value());
    EXPECT_EQ(lineBreak.Serve(back, true, false, t0 + milliseconds(10)), std::nullopt);
    EXPECT_TRUE(back.calls.empty());
    EXPECT_FALSE(lineBreak.Holding());
}

// A length of zero leaves the object unarmed, so the device isn't switched on and off for nothing.
TEST(LineBreak, ArmedForNoTimeIsNoBreak) {
    BreakingDevice device;
    wire::LineBreak lineBreak;
    lineBreak.Arm(milliseconds(0));
    EXPECT_FALSE(lineBreak.Armed());
    EXPECT_EQ(lineBreak.Serve(device, true, false, Clock::now()), std::nullopt);
    EXPECT_TRUE(device.calls.empty());
}

}  // namespace
