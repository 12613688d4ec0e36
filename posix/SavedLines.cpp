/*
 * Keeps what was found on a serial line in a fixed table, so that a signal handler can put it back
 * without a lock or an allocation. An owner claims a slot with Keep, adds to it with KeepSettings
 * and KeepRs485, and must call Forget before closing the descriptor; RestoreSavedLines walks the
 * table from any thread. The slot's atomic state is the claim both sides compete for, and each
 * release store publishes the plain fields written before it.
 */
#include "posix/SavedLines.h"

#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <atomic>

#include "posix/RetryInterrupted.h"

namespace os {
namespace {

// A slot's life: free, filled by its owner, kept, and while a handler restores it, restoring.
enum State : int { kFree, kFilling, kKept, kRestoring };

// An atomic built on a lock could hang the handler: the thread it interrupted might be holding
// that lock.
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler reads the slots");

struct Slot {
    std::atomic<int> state{kFree};
    std::atomic<bool> settingsKept{false};
    std::atomic<bool> rs485Changed{false};
    // Written by the owner before kKept is published and left alone until the slot is free.
    int descriptor = -1;
    termios settings{};    // complete before settingsKept says so
    serial_rs485 rs485{};  // complete before rs485Changed says so
};

Slot gSlots[kSavedLineSlots];

int FlushOutput(int descriptor) {
    return ::tcflush(descriptor, TCOFLUSH);
}
int SetSettings(int descriptor, const termios* settings) {
    // TCSANOW applies the settings without waiting for output to drain, which could take forever
    // on a line that is held up.
    return ::tcsetattr(descriptor, TCSANOW, settings);
}
int SetRs485(int descriptor, serial_rs485* mode) {
    return ::ioctl(descriptor, TIOCSRS485, mode);
}
int ReleaseExclusive(int descriptor) {
    return ::ioctl(descriptor, TIOCNXCL);
}

}  // namespace

const RestoreCalls kSystemRestoreCalls{FlushOutput, SetSettings, SetRs485, ReleaseExclusive};

bool SavedLine::Keep(int descriptor) {
    // An object owns at most one slot, so a second Keep gives up the first.
    Forget();
    for (std::size_t i = 0; i < kSavedLineSlots; ++i) {
        Slot& slot = gSlots[i];
        // Set anew for each slot, because a failed exchange overwrites it with the state it found.
        int expected = kFree;
        if (!slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
            continue;
        }
        slot.descriptor = descriptor;
        slot.settingsKept.store(false, std::memory_order_relaxed);
        slot.rs485Changed.store(false, std::memory_order_relaxed);
        slot.state.store(kKept, std::memory_order_release);
        slot_ = static_cast<int>(i);
        return true;
    }
    // The table is full. slot_ stays negative, which turns the other member functions into no-ops.
    return false;
}

void SavedLine::KeepSettings(const termios& found) {
    if (slot_ < 0) {
        return;
    }
    Slot& slot = gSlots[slot_];
    slot.settings = found;
    // The flag goes up after the copy: a handler that arrives in the middle of the first copy
    // after Keep finds it false and skips the half-written settings.
    slot.settingsKept.store(true, std::memory_order_release);
}

void SavedLine::KeepRs485(const serial_rs485& found) {
    if (slot_ < 0) {
        return;
    }
    Slot& slot = gSlots[slot_];
    slot.rs485 = found;
    slot.rs485Changed.store(true, std::memory_order_release);
}

void SavedLine::Forget() {
    if (slot_ < 0) {
        return;
    }
    Slot& slot = gSlots[slot_];
    // A handler restoring the slot on another thread finishes first: once this returns, the
    // descriptor may close.
    for (int expected = kKept;
         !slot.state.compare_exchange_weak(expected, kFilling, std::memory_order_acquire);
         expected = kKept) {
        ::sched_yield();
    }
    // The slot is in kFilling now, so a handler passes over it while its fields are cleared.
    slot.settingsKept.store(false, std::memory_order_relaxed);
    slot.rs485Changed.store(false, std::memory_order_relaxed);
    slot.descriptor = -1;
    // This must be the last store to the slot: another owner may claim it at once.
    slot.state.store(kFree, std::memory_order_release);
    slot_ = -1;
}

// Claiming a slot through kRestoring also keeps two handlers from restoring it at the same time.
// The count is of slots handled; results of the single calls are ignored.
int RestoreSavedLines(const RestoreCalls& calls) noexcept {
    int restored = 0;
    for (Slot& slot : gSlots) {
        int expected = kKept;
        if (!slot.state.compare_exchange_strong(expected, kRestoring, std::memory_order_acquire)) {
            continue;  // free, or being filled or emptied by a thread this handler interrupted
        }
        // Pending output is dropped before the settings change, so that it does not go out at the
        // restored rate.
        const int descriptor = slot.descriptor;
        (void)calls.flushOutput(descriptor);
        if (slot.rs485Changed.load(std::memory_order_acquire)) {
            // The call takes a writable pointer; working on a copy keeps the slot's value intact
            // for another restore.
            serial_rs485 found = slot.rs485;
            (void)calls.setRs485(descriptor, &found);
        }
        if (slot.settingsKept.load(std::memory_order_acquire)) {
            (void)RetryInterrupted([&] { return calls.setSettings(descriptor, &slot.settings); });
        }
        (void)calls.releaseExclusive(descriptor);
        // The state goes back to kKept, not kFree: the owner still holds the slot, and its Forget
        // waits for exactly this state.
        slot.state.store(kKept, std::memory_order_release);
        ++restored;
    }
    return restored;
}

void SetDefaultAction(int signal) noexcept {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    (void)::sigaction(signal, &action, nullptr);
}

void RestoreLinesAndRaise(int signal) noexcept {
    (void)RestoreSavedLines();
    // With the default action back in place, the raised signal ends the process as that signal
    // normally would. Inside a handler that blocks its own signal, this happens when the handler
    // returns.
    SetDefaultAction(signal);
    (void)::raise(signal);
}

// Gives copies of what is kept. A slot that is being filled or restored at that moment counts as
// not found.
std::optional<SavedLineState> SavedLineOf(int descriptor) {
    for (const Slot& slot : gSlots) {
        if (slot.state.load(std::memory_order_acquire) != kKept || slot.descriptor != descriptor) {
            continue;
        }
        SavedLineState state;
        if (slot.settingsKept.load(std::memory_order_acquire)) {
            state.settings = slot.settings;
        }
        if (slot.rs485Changed.load(std::memory_order_acquire)) {
            state.rs485 = slot.rs485;
        }
        return state;
    }
    return std::nullopt;
}

}  // namespace os
