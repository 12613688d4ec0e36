#pragma once
// The state behind TApdComPort. The host thread owns the device and the settings; the state
// under `mutex` is shared with the worker thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ApdComPort.h"
#include "Arrival.h"
#include "DispatchLog.h"
#include "PathWatch.h"
#include "ReceiveBuffer.h"
#include "SerialDevice.h"
#include "TermiosMapping.h"
#include "Transmitter.h"
#include "TriggerTable.h"
#include "WakeupFd.h"

namespace port {

class TApdComPort::Impl {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Impl(TApdComPort& owner) : owner_(owner), log_(LogSize) {}

    // Host thread.
    void Open();
    void Close();
    void Transmit(std::string_view bytes);
    int TransmitRoom() const;
    void FlushTransmit();
    void FlushReceive();
    char ReadChar();
    std::uint16_t Arm(std::string_view data, bool ignoreCase);
    void Disarm(std::uint16_t handle);
    void Dispatch();
    void SetWakeup(std::function<void()> wakeup);

    bool IsOpen() const { return open_; }
    void SetTransmitTimeout(std::chrono::milliseconds timeout);

    std::uint16_t comNumber = 2;
    LineSettings line;

  private:
    // How often a vanished device's path is looked at besides the folder's notifications.
    static constexpr std::chrono::seconds LookAgainAfter{1};
    // How long the worker waits before trying again when it cannot wait in poll().
    static constexpr std::chrono::milliseconds AfterPollFailure{50};

    // Worker thread.
    void RunWorker();
    // Reads what the device has; read: how many bytes, large: half the room or more.
    bool ReadDevice(SerialDevice& device, short revents, std::size_t& read, bool& large);
    void WriteOutput(SerialDevice& device);
    bool DrainingLocked(Clock::time_point now) const;
    int ClosingTimeoutLocked(Clock::time_point now) const;
    void PollFailed();
    void LoseDevice();
    void TryReconnect();
    void SayOnce(const std::string& problem);
    int HoldTimeoutLocked(Clock::time_point now) const;
    bool HoldExpiredLocked(Clock::time_point now) const;
    void WakeHostAfterHold();
    void TellWorkerToTimeHoldLocked();

    // Either thread.
    void CallWakeup();
    bool RequestWakeupLocked();
    void ReleaseReadLocked();
    int RoomLocked() const;
    void Deliver(std::unique_lock<std::mutex>& lock, const PortEvent& event, std::uint16_t value);
    [[noreturn]] void ThrowGone();
    void WriteLog();

    TApdComPort& owner_;

    // Host thread only (the worker starts after and is joined before they change).
    bool open_ = false;
    std::string devicePath_;  // of this open period, and the settings it was opened with
    std::string portName_;
    std::string deviceName_;
    LineSettings openLine_;
    std::unique_ptr<WakeupFd> wake_;
    std::thread worker_;
    bool logging_ = false;      // this open period is being logged
    bool loggingDone_ = false;  // the log was written (or had nothing): no more logging
    DispatchLog log_;
    std::uint64_t openPeriod_ = 0;  // changes at every open and close

    // Worker thread only while the device is gone.
    std::optional<PathWatch> watch_;
    Clock::time_point nextLook_;
    dev_t lostDevice_ = 0;
    std::string lastProblem_;

    mutable std::mutex mutex_;
    // Null while the device is gone. Only the worker replaces it while open; both threads
    // write to it under the lock, never waiting (see Transmitter).
    std::shared_ptr<SerialDevice> device_;
    ReceiveBuffer receive_;
    TriggerTable triggers_;
    std::deque<PortEvent> events_;
    bool stopping_ = false;
    bool gone_ = false;         // hang-up seen; the worker waits for the device to come back
    bool wakePending_ = false;  // the host was woken and has not dispatched since
    std::vector<Clock::time_point> running_;  // start of each running handler, innermost last
    bool holdWakeSent_ = false;        // the host was woken for the innermost handler's hold expiry
    bool workerWaitsForever_ = false;  // the worker's poll has no timeout
    int availRunning_ = 0;             // avail handlers running (nested ones included)
    std::array<std::uint8_t, 4096> readBuffer_{};  // worker's read buffer, used under mutex_
    Transmitter transmit_;
    Clock::time_point drainUntil_{};  // closing: pending output may go out until then

    std::mutex wakeupMutex_;
    std::function<void()> wakeup_;
};

}  // namespace port
