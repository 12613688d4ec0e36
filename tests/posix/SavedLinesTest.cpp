// The table of saved line settings a signal handler puts back: what a slot holds from its
// keeping to its emptying, the restore on a real pseudo-terminal, and the RS-485 mode a
// pseudo-terminal refuses seen through the calls the restore makes.

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <termios.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "posix/SavedLines.h"
#include "support/Pty.h"

namespace {

// Compares field by field: the four flag words and the control characters. The line discipline and
// the separate speed fields are left out.
bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// What the recording calls saw, in their order.
struct Call {
    // A call fills only the member that belongs to its letter: rs485 for r, settings for s. The
    // others stay zero.
    char what;  // f flush, s settings, r RS-485, x exclusive released
    int descriptor;
    serial_rs485 rs485{};
    termios settings{};
};
// Global because the recording functions capture nothing. It grows from test to test, so each test
// clears it just before its restore.
std::vector<Call> gCalls;

// Stands in for the system calls and reports success each time. No device is touched, so
// descriptors such as 42 need not be open. What the pointers lead to is copied during the call, so
// the record does not depend on it afterwards.
const os::RestoreCalls kRecording{
    [](int fd) {
        gCalls.push_back({'f', fd});
        return 0;
    },
    [](int fd, const termios* settings) {
        gCalls.push_back({'s', fd, {}, *settings});
        return 0;
    },
    [](int fd, serial_rs485* mode) {
        gCalls.push_back({'r', fd, *mode});
        return 0;
    },
    [](int fd) {
        gCalls.push_back({'x', fd});
        return 0;
    },
};

// The letters in call order, so that a whole restore compares as one word: frsx is flush, RS-485,
// settings, release.
std::string Order() {
    std::string order;
    for (const Call& call : gCalls) {
        order += call.what;
    }
    return order;
}

TEST(SavedLines, ASlotHoldsItsLineFromKeepingToForgetting) {
    testsupport::Pty pty;
    termios found{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &found), 0);
    {
        // In a block of its own, so that its destructor has run before the last check looks for
        // the slot.
        os::SavedLine line;
        EXPECT_FALSE(os::SavedLineOf(pty.slave()));
        ASSERT_TRUE(line.Keep(pty.slave()));
        auto held = os::SavedLineOf(pty.slave());
        ASSERT_TRUE(held);
        // Keeping a line only claims the slot; settings and RS-485 mode are added one by one, and
        // each stays empty until it is given.
        EXPECT_FALSE(held->settings);
        EXPECT_FALSE(held->rs485);
        line.KeepSettings(found);
        held = os::SavedLineOf(pty.slave());
        ASSERT_TRUE(held && held->settings);
        EXPECT_TRUE(SameSettings(*held->settings, found));
        EXPECT_FALSE(held->rs485);

        serial_rs485 mode{};
        mode.flags = SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND;
        mode.delay_rts_before_send = 3;
        line.KeepRs485(mode);
        held = os::SavedLineOf(pty.slave());
        ASSERT_TRUE(held && held->rs485);
        EXPECT_EQ(held->rs485->flags, mode.flags);
        EXPECT_EQ(held->rs485->delay_rts_before_send, 3u);

        // The same descriptor is kept again at once, as happens when the system hands out a closed
        // number anew. The slot must start empty, or the restore would put an earlier opening's
        // settings on the new line.
        line.Forget();
        EXPECT_FALSE(os::SavedLineOf(pty.slave()));
        ASSERT_TRUE(line.Keep(pty.slave()));
        held = os::SavedLineOf(pty.slave());
        ASSERT_TRUE(held);
        EXPECT_FALSE(held->settings) << "settings kept for the last opening";
        EXPECT_FALSE(held->rs485) << "a mode kept for the last opening";
    }
    EXPECT_FALSE(os::SavedLineOf(pty.slave())) << "the slot outlived its owner";
}

TEST(SavedLines, TheRestorePutsBackTheSettingsAndReleasesExclusiveUse) {
    testsupport::Pty pty;
    termios found{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &found), 0);
    os::SavedLine line;
    ASSERT_TRUE(line.Keep(pty.slave()));
    line.KeepSettings(found);
    // Raw mode clears flags such as ICANON and OPOST, so the comparison after the restore cannot
    // succeed by the line merely being left alone.
    termios raw = found;
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &raw), 0);
    ASSERT_EQ(::ioctl(pty.slave(), TIOCEXCL), 0);

    // Returns how many lines were handled. Called without an argument it acts on the real
    // pseudo-terminal.
    EXPECT_EQ(os::RestoreSavedLines(), 1);
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
    EXPECT_TRUE(SameSettings(after, found));
    // Starts at a value the query does not give, so the 0 below has to come from the ioctl.
    int exclusive = -1;
    ASSERT_EQ(::ioctl(pty.slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    // Still kept: a second signal may find it again.
    EXPECT_TRUE(os::SavedLineOf(pty.slave()));
}

TEST(SavedLines, TheRestoreIssuesTheRs485ModeFoundBeforeTheSettings) {
    struct Case {
        bool settingsKept;
        bool rs485Changed;
        const char* order;
    };
    // An opening sets the RS-485 mode before the settings: either may be all it changed yet.
    for (const Case& c : {Case{false, false, "fx"}, Case{false, true, "frx"},
                          Case{true, false, "fsx"}, Case{true, true, "frsx"}}) {
        SCOPED_TRACE(c.order);
        termios found{};
        found.c_cflag = CS7 | PARENB;
        serial_rs485 mode{};
        mode.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        mode.delay_rts_after_send = 7;
        // Destroyed at the end of each round, which frees the slot: the next round begins with
        // nothing kept, and the restore counts one line.
        os::SavedLine line;
        ASSERT_TRUE(line.Keep(42));
        if (c.rs485Changed) {
            line.KeepRs485(mode);
        }
        if (c.settingsKept) {
            line.KeepSettings(found);
        }
        gCalls.clear();
        EXPECT_EQ(os::RestoreSavedLines(kRecording), 1);
        EXPECT_EQ(Order(), c.order);
        for (const Call& call : gCalls) {
            EXPECT_EQ(call.descriptor, 42) << call.what;
            if (call.what == 'r') {
                EXPECT_EQ(call.rs485.flags, mode.flags);
                EXPECT_EQ(call.rs485.delay_rts_after_send, 7u);
            }
            if (call.what == 's') {
                EXPECT_EQ(call.settings.c_cflag, found.c_cflag);
            }
        }
    }
}

TEST(SavedLines, AFullTableRefusesAndAFreedSlotIsTakenAgain) {
    const termios found{};
    // Held by pointer so that a single owner can be destroyed while the others keep their slots.
    std::array<std::unique_ptr<os::SavedLine>, os::kSavedLineSlots> lines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        lines[i] = std::make_unique<os::SavedLine>();
        ASSERT_TRUE(lines[i]->Keep(100 + static_cast<int>(i))) << i;
        lines[i]->KeepSettings(found);
    }
    os::SavedLine extra;
    EXPECT_FALSE(extra.Keep(200));
    extra.KeepSettings(found);  // nowhere to keep them: ignored
    // Destroying the owner frees a slot in the midst of taken ones, so the next Keep has to find a
    // gap rather than add at the end.
    lines[3].reset();
    EXPECT_TRUE(extra.Keep(200));
    extra.KeepSettings(found);
    gCalls.clear();
    // The table is full again, with extra in place of the freed line, so the count equals the
    // number of slots.
    EXPECT_EQ(os::RestoreSavedLines(kRecording), static_cast<int>(os::kSavedLineSlots));
    // Each line gives three calls: flush, settings and release.
    EXPECT_EQ(gCalls.size(), 3 * os::kSavedLineSlots);  // no RS-485 mode was kept
}

}  // namespace
