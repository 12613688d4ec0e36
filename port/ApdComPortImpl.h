#pragma once
// The state behind TApdComPort, an adapter over the wire (wire::Wire): the wire opens the
// device, runs the worker and tells each crossing; the adapter keeps what the component adds,
// by owner: the host thread's own fields, and what the host and the worker share (only under
// its lock, which the type enforces): the receive side, the dispatch log, the tap.
//
// Locks: the wire calls the adapter's listener under the wire's lock, which then takes the
// adapter's; so the adapter never calls the wire while it holds its own lock, but for Wake()
// and WaitsForever(), which take none.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CallbackSlot.h"
#include "DispatchLog.h"
#include "LogWriter.h"
#include "ReceiveSide.h"
#include "port/ApdComPort.h"
#include "port/PortOpening.h"
#include "port/PortStatus.h"
#include "port/PortTap.h"
#include "posix/Guarded.h"
#include "wire/OpenError.h"
#include "wire/Opening.h"
#include "wire/Wire.h"

namespace port {

using LineSettings = line::Settings;

class TApdComPort::Impl final : public wire::Listener {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Impl(TApdComPort& owner) : owner_(owner) {}

    // Host thread.
    void Open();
    std::unique_ptr<PortOpening> StartOpening();
    // Starts the wire of a finished opening as this open period's.
    void Install(wire::Opening& opening);
    void Close();
    void Transmit(std::string_view bytes, PortTap::Kind kind);
    int TransmitRoom();
    void FlushTransmit();
    void FlushReceive();
    char ReadChar();
    std::uint16_t Arm(std::string_view data, bool ignoreCase);
    void Disarm(std::uint16_t handle);
    void Dispatch();
    void SetWakeup(std::function<void()> wakeup);
    void SetStatus(StatusCallback status);
    void SetLogPath(std::string path) { logPath_ = std::move(path); }
    bool WaitForLog();

    bool IsOpen() const { return open_; }
    void SetTransmitTimeout(std::chrono::milliseconds timeout);
    void SetTap(std::shared_ptr<PortTap> tap);
    void SetReplyWindow(std::chrono::milliseconds replyWindow);
    void BreakBeforeNextSend(std::chrono::milliseconds length);
    // The open period's settings as they are in force.
    const TapOpening& Opening() const { return openingInForce_; }
    // The component's errors for the wire's.
    [[noreturn]] static void Rethrow(const wire::OpenError& error);

    // The component's own defaults; every host sets all of them before it opens.
    std::uint16_t comNumber = 2;
    LineSettings line{19200, pNone, 8, 1, {}};

    // wire::Listener, on the worker (and on the sending thread for a block written at once).
    std::size_t Room() override;
    void Handed(std::span<const std::uint8_t> bytes, std::uint32_t tag) override;
    void Crossed(const wire::Crossing& crossing) override;
    Clock::time_point Deadline() override;
    void Due() override;

  private:
    // What both threads reach, only through shared_'s lock.
    struct Shared {
        ReceiveSide receive;
        std::unique_ptr<DispatchLog> log;  // while this open period is logged
        bool wakePending = false;          // the host was woken and has not dispatched since
        std::shared_ptr<PortTap> tap;
        TapOpening opening;  // of this open period, for a tap set while open
    };
    using Locked = os::Guarded<Shared>::Locked;
    static_assert(wire::Wire::TransmitCapacity == static_cast<std::size_t>(OutSize),
                  "the room counts what waits in the transmit buffer against OutSize");
    static_assert(ReceiveBuffer::Capacity == ReceiveBufferSize);
    static_assert(TriggerMatcher::MaxLength == MaxTriggerLength);
    static_assert(LogSize >= DispatchLog::HeaderSize && LogSize <= DispatchLog::LargestCapacity,
                  "the dispatch log takes LogSize as its capacity");
    static_assert(std::string_view(wire::Wire::WorkerName) == WorkerName);

    // The tag a block carries through the wire: its number for the tap, shifted left by one,
    // and in the lowest bit which call sent it.
    static constexpr std::uint32_t TagTyped = 1;
    static PortTap::Kind KindOf(std::uint32_t tag) {
        return (tag & TagTyped) != 0 ? PortTap::Kind::typed : PortTap::Kind::written;
    }

    void TapReceived(Shared& shared, const wire::Crossing& crossing, std::size_t eventsBefore);
    void WakeHostAfterHold();
    // Tells the host the text made of parts, never throwing.
    template <typename... Parts>
    void Tell(PortStatus::Kind kind, const Parts&... parts);

    // Either thread.
    void CallWakeup();
    static bool RequestWakeup(Shared& shared);
    void TellWorkerToTimeHold(Shared& shared);
    void ReleaseRead(Shared& shared);
    void Deliver(Locked& shared, const PortEvent& event, std::uint16_t value);
    [[noreturn]] void ThrowGone();
    // Hands the log to the writer; the host thread goes on at once.
    void WriteLog(std::unique_ptr<DispatchLog> log);
    void SayRawOnce(const std::string& path, const std::string& deviceName);

    TApdComPort& owner_;

    // Host thread only; the worker reaches the wire only through the listener's calls.
    bool open_ = false;
    std::unique_ptr<wire::Wire> wire_;
    std::string deviceName_;        // of this open period
    bool loggingDone_ = false;      // the log was written (or had nothing): no more logging
    std::uint64_t openPeriod_ = 0;  // changes at every open and close
    std::string rawSaidFor_;        // the raw network port the host was told about
    TapOpening openingInForce_;
    std::chrono::milliseconds transmitTimeout_{20000};
    std::chrono::milliseconds replyWindow_{0};
    std::chrono::microseconds breakFirst_{0};
    std::uint32_t lastBlock_ = 0;  // the number of the last block handed to the wire  // armed: the
                                   // next block waits for the break

    os::Guarded<Shared> shared_;
    std::atomic<bool> wakeDue_{false};  // the worker queued events: wake the host after its round

    std::string logPath_;  // empty: no log

    CallbackSlot<> wakeup_;
    CallbackSlot<const PortStatus&> status_;
    LogWriter logWriter_;  // last: it may tell status_ until it is gone
};

template <typename... Parts>
void TApdComPort::Impl::Tell(PortStatus::Kind kind, const Parts&... parts) {
    try {
        PortStatus status{kind, {}};
        (status.text.append(parts), ...);
        status_.Call(status);
    } catch (...) {
        // No memory for the text: nothing to tell it with.
    }
}

}  // namespace port
