// The order and values of the driver calls an opening makes on a real pseudo-terminal, seen
// through the device's line calls: the pty takes termios, and the calls it would refuse (the
// modem lines, RS-485) are answered here as a driver that has them would.
#include "wire/LineCalls.h"

#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "posix/SavedLines.h"
#include "support/Pty.h"
#include "wire/OpenError.h"
#include "wire/Rs485Mapping.h"
#include "wire/SerialDevice.h"
#include "wire/TermiosMapping.h"

namespace {

using testsupport::Pty;
using wire::LineSettings;

// One recorded driver call. Only the field that belongs to the kind of call is filled; the others
// stay zero.
struct Call {
    std::string what;  // "termios", "raise", "lower", "read RS-485", "set RS-485"
    termios attributes{};
    int lines = 0;
    serial_rs485 rs485{};
};

// A driver with modem lines and an RS-485 mode, over the pty's own termios.
class DriverCalls : public wire::LineCalls {
  public:
    // Mutable because the overridden calls are const, yet have to record themselves and change the
    // mode.
    mutable std::vector<Call> calls;
    mutable serial_rs485 mode{};     // what the driver runs
    std::optional<int> refuseRs485;  // errno for a set of the mode
    std::optional<int> refuseLines;  // errno for the modem lines

    // Records the value asked for, then lets the real pty take it, so a test can check both the
    // request and, through tcgetattr, its effect.
    int SetAttributes(int fd, const termios& value) const override {
        calls.push_back({"termios", value, 0, {}});
        return LineCalls::SetAttributes(fd, value);
    }

    // None of these requests reaches the pty. Each is recorded before it is answered, so a refused
    // call shows up in the list as well.
    int Control(int /*fd*/, unsigned long request, void* argument) const override {
        switch (request) {
            case TIOCMBIS:
            case TIOCMBIC:
                calls.push_back({request == TIOCMBIS ? "raise" : "lower",
                                 {},
                                 *static_cast<int*>(argument),
                                 {}});
                return Answer(refuseLines);
            case TIOCGRS485:
                calls.push_back({"read RS-485", {}, 0, mode});
                *static_cast<serial_rs485*>(argument) = mode;
                return 0;
            case TIOCSRS485:
                calls.push_back({"set RS-485", {}, 0, *static_cast<serial_rs485*>(argument)});
                // A refused set leaves mode as it was, as a driver that rejects a request keeps
                // running its old one.
                if (refuseRs485) {
                    return Answer(refuseRs485);
                }
                mode = *static_cast<serial_rs485*>(argument);
                return 0;
            default:
                // A request not foreseen here fails the test, and the caller still gets an
                // ordinary ioctl failure to handle.
                ADD_FAILURE() << "an unexpected request " << request;
                errno = ENOTTY;
                return -1;
        }
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Call& call : calls) {
            names.push_back(call.what);
        }
        return names;
    }

  private:
    // Follows the ioctl convention: 0 for success, otherwise -1 with the reason in errno.
    static int Answer(const std::optional<int>& refusal) {
        if (!refusal) {
            return 0;
        }
        errno = *refusal;
        return -1;
    }
};

// A line that asks for its own RS-485 mode: RTS low while sending and high after, delays of 5
// before and 2 after, no receiving while sending.
LineSettings Rs485Line() {
    LineSettings line{19200, line::pEven, 8, 1, {}};
    line.control.rs485 = {true, false, true, 5, 2, false};
    return line;
}

// Reads through the pty's own slave descriptor, past DriverCalls, so looking at the settings adds
// nothing to the recorded calls.
termios SettingsOf(const Pty& pty) {
    termios settings{};
    EXPECT_EQ(::tcgetattr(pty.slave(), &settings), 0);
    return settings;
}

// Compares the flags and both delays; the rest of the kernel's struct is left out.
bool SameRs485(const serial_rs485& a, const serial_rs485& b) {
    return a.flags == b.flags && a.delay_rts_before_send == b.delay_rts_before_send &&
           a.delay_rts_after_send == b.delay_rts_after_send;
}

// In RS-485, RTS switches the transmitter, so the mode has to rule that line before "raise"
// touches it. The mode is read before the set, to have something to give back, and again after it.
TEST(LineOrder, TheRs485ModeIsInForceBeforeTermiosOrAnyModemLine) {
    Pty pty;
    DriverCalls driver;
    const LineSettings line = Rs485Line();
    const termios before = SettingsOf(pty);
    {
        wire::SerialDevice device(pty.path(), "COM1", line, driver);
        ASSERT_EQ(driver.Names(), (std::vector<std::string>{"read RS-485", "set RS-485",
                                                            "read RS-485", "termios", "raise"}));
        EXPECT_TRUE(SameRs485(driver.calls[1].rs485, wire::MapRs485(line.control.rs485)));
        // The termios value is the mapper's, made from what the device had.
        termios wanted = before;
        // The mapper returns something only on failure, hence the false. It edits the settings
        // found before the opening, so flags it doesn't touch must come through unchanged.
        ASSERT_FALSE(wire::MapLineSettings(wanted, line));
        EXPECT_EQ(driver.calls[3].attributes.c_cflag, wanted.c_cflag);
        EXPECT_EQ(driver.calls[3].attributes.c_iflag, wanted.c_iflag);
        EXPECT_EQ(cfgetospeed(&driver.calls[3].attributes), B19200);
        // Both modem lines go up in a single call.
        EXPECT_EQ(driver.calls[4].lines, TIOCM_DTR | TIOCM_RTS);
        LineSettings inForce = line;
        device.InForce(inForce);
        EXPECT_EQ(inForce.control.rs485, line.control.rs485);
        // Cleared just before the device goes out of scope, so that the list then holds the
        // closing's calls alone.
        driver.calls.clear();
    }
    // The closing gives the driver its own mode back.
    ASSERT_EQ(driver.Names(), (std::vector<std::string>{"set RS-485", "termios"}));
    // The driver began with an all-zero mode, so that is what must come back.
    EXPECT_TRUE(SameRs485(driver.calls[0].rs485, serial_rs485{}));
}

// The line asks for no RS-485 mode, so there is no "set RS-485" at the opening or at the closing,
// and the driver's flags end as they began.
TEST(LineOrder, AModeFoundInTheDriverIsReadShownAndLeftAsFound) {
    Pty pty;
    DriverCalls driver;
    driver.mode.flags = SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX;
    driver.mode.delay_rts_before_send = 3;
    const LineSettings line{9600, line::pNone, 8, 2, {}};
    {
        wire::SerialDevice device(pty.path(), "COM1", line, driver);
        EXPECT_EQ(driver.Names(), (std::vector<std::string>{"read RS-485", "termios", "raise"}));
        LineSettings inForce = line;
        device.InForce(inForce);
        // The line passed in has no such mode, so these values can only come from the driver:
        // enabled, RTS after but not during sending, delays 3 and 0, receiving while sending.
        EXPECT_EQ(inForce.control.rs485, (line::Rs485Mode{true, false, true, 3, 0, true}));
        driver.calls.clear();
    }
    EXPECT_EQ(driver.Names(), (std::vector<std::string>{"termios"}));
    EXPECT_EQ(driver.mode.flags,
              SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX);
}

// The set comes before termios and the modem lines, so a refusal there ends the opening with the
// pty's settings still untouched.
TEST(LineOrder, AModeTheDriverRefusesTouchesNoLevel) {
    Pty pty;
    DriverCalls driver;
    driver.refuseRs485 = EINVAL;
    const termios before = SettingsOf(pty);
    try {
        wire::SerialDevice device(pty.path(), "COM1", Rs485Line(), driver);
        FAIL() << "the opening went on";
    } catch (const wire::OpenError& error) {
        EXPECT_EQ(error.WhatKind(), wire::OpenError::Kind::refused);
        EXPECT_NE(std::string(error.what()).find("the driver has no RS-485 mode"),
                  std::string::npos)
            << error.what();
    }
    // There is no second "set RS-485" either: the mode was never replaced, so nothing has to be
    // given back.
    EXPECT_EQ(driver.Names(), (std::vector<std::string>{"read RS-485", "set RS-485"}));
    EXPECT_EQ(SettingsOf(pty).c_cflag, before.c_cflag);
}

TEST(LineOrder, AFailureAfterTheModeGivesTheDriverItsOwnModeBack) {
    Pty pty;
    DriverCalls driver;
    // The modem lines are refused only after the mode and termios are in force, so both have to be
    // undone.
    driver.refuseLines = EIO;
    LineSettings line = Rs485Line();
    line.control.dtr = false;
    try {
        wire::SerialDevice device(pty.path(), "COM1", line, driver);
        ADD_FAILURE() << "the opening went on";
    } catch (const wire::OpenError& error) {
        EXPECT_EQ(error.WhatKind(), wire::OpenError::Kind::refused);
    }
    const auto names = driver.Names();
    // Guards the index below, which would wrap around with fewer than two calls.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "termios");  // the saved settings
    // The undoing puts termios back first and the mode last, while an ordinary closing sets the
    // mode first.
    EXPECT_EQ(names.back(), "set RS-485");
    EXPECT_TRUE(SameRs485(driver.calls.back().rs485, serial_rs485{}));
    EXPECT_TRUE(SameRs485(driver.mode, serial_rs485{}));
}

// What a signal handler would put back while the device is open: the settings found and, where
// ours replaced it, the driver's own RS-485 mode; nothing once the device has closed.
TEST(LineOrder, TheSavedLinesHoldWhatTheOpeningFoundUntilTheClosing) {
    for (const bool rs485 : {true, false}) {
        SCOPED_TRACE(rs485 ? "--rs485" : "a mode found left alone");
        Pty pty;
        DriverCalls driver;
        driver.mode.flags = SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND;
        driver.mode.delay_rts_after_send = 4;
        // Copied now, because the opening with an RS-485 line overwrites driver.mode.
        const serial_rs485 found = driver.mode;
        const termios before = SettingsOf(pty);
        const LineSettings line = rs485 ? Rs485Line() : LineSettings{9600, line::pNone, 8, 1, {}};
        int descriptor = -1;
        {
            wire::SerialDevice device(pty.path(), "COM1", line, driver);
            // Kept outside the block, since the number is needed as a key after the device is
            // gone.
            descriptor = device.Descriptor();
            const auto saved = os::SavedLineOf(descriptor);
            ASSERT_TRUE(saved && saved->settings);
            EXPECT_EQ(saved->settings->c_cflag, before.c_cflag);
            EXPECT_EQ(saved->settings->c_lflag, before.c_lflag);
            EXPECT_EQ(cfgetospeed(&*saved->settings), cfgetospeed(&before));
            // A mode is saved only in the run that replaces it. In the other run the opening never
            // sets one, so there is none to restore.
            ASSERT_EQ(saved->rs485.has_value(), rs485);
            if (rs485) {
                EXPECT_TRUE(SameRs485(*saved->rs485, found));
            }
        }
        // The system may hand the same descriptor number to another file, so an entry left behind
        // could put these settings on the wrong one.
        EXPECT_FALSE(os::SavedLineOf(descriptor));
    }
}

}  // namespace
