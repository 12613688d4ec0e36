#pragma once
// The settings each open serial line had before we changed them, kept where a signal handler
// can put them back when the program must end before its ordinary closing has run: a fixed
// table of slots read without locks or allocation, each published with atomics. A device
// keeps its slot from the moment it holds exclusive use, adds what it finds before it changes
// it, and empties the slot before its descriptor closes, so a handler never touches a
// descriptor that may have been reused.

#include <linux/serial.h>
#include <termios.h>

#include <cstddef>
#include <optional>

namespace os {

inline constexpr std::size_t kSavedLineSlots = 8;

// One device's slot, held while its descriptor is open.
class SavedLine {
  public:
    SavedLine() = default;
    ~SavedLine() { Forget(); }
    SavedLine(const SavedLine&) = delete;
    SavedLine& operator=(const SavedLine&) = delete;

    // A slot for descriptor, which holds exclusive use of its device. False when every slot is
    // taken: that line is then put back by its ordinary closing alone.
    bool Keep(int descriptor);
    // The settings found, before ours replace them; at most once per Keep.
    void KeepSettings(const termios& found);
    // The RS-485 mode found, before ours replaces it; at most once per Keep.
    void KeepRs485(const serial_rs485& found);
    // Empties the slot; a handler restoring it at this moment is waited for.
    void Forget();

  private:
    int slot_ = -1;
};

// The calls a restore makes, each async-signal-safe (a system call that takes no lock).
struct RestoreCalls {
    int (*flushOutput)(int descriptor);
    int (*setSettings)(int descriptor, const termios* settings);
    int (*setRs485)(int descriptor, serial_rs485* mode);
    int (*releaseExclusive)(int descriptor);
};
// tcflush TCOFLUSH, tcsetattr TCSANOW, ioctl TIOCSRS485 and TIOCNXCL.
extern const RestoreCalls kSystemRestoreCalls;

// For a signal handler, async-signal-safe: for every kept line, drops what the driver still
// holds for sending (so that the end waits for no line), puts back the RS-485 mode and the
// settings where ours replaced them, and gives up exclusive use. Returns the lines restored.
int RestoreSavedLines(const RestoreCalls& calls = kSystemRestoreCalls) noexcept;

// The signal's default action from now on; async-signal-safe.
void SetDefaultAction(int signal) noexcept;
// For the handler of signal: RestoreSavedLines, then the signal raised again with its default
// action. Blocked while its handler runs, it ends the program as soon as the handler returns.
void RestoreLinesAndRaise(int signal) noexcept;

// What the table holds for descriptor, for the tests' eyes.
struct SavedLineState {
    std::optional<termios> settings;
    std::optional<serial_rs485> rs485;
};
std::optional<SavedLineState> SavedLineOf(int descriptor);

}  // namespace os
