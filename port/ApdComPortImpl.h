#pragma once
// The state behind TApdComPort, by owner: the host thread's own, what both threads share (only
// under its lock, which the type enforces), and the worker's (its loop's locals: the read
// pacing and, while the device is gone, the reconnection).

#include <poll.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "CallbackSlot.h"
#include "Device.h"
#include "DispatchLog.h"
#include "Guarded.h"
#include "LineBreak.h"
#include "LogWriter.h"
#include "ReadPacer.h"
#include "ReceiveSide.h"
#include "Reconnection.h"
#include "TermiosMapping.h"
#include "Transmitter.h"
#include "port/ApdComPort.h"
#include "port/PortOpening.h"
#include "port/PortStatus.h"
#include "port/PortTap.h"
#include "posix/WakeupFd.h"

namespace port {

class TApdComPort::Impl {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Impl(TApdComPort& owner) : owner_(owner) {}

    // Host thread.
    void Open();
    std::unique_ptr<PortOpening> StartOpening();
    // Makes device the open period's and starts the worker.
    void Install(OpenedAs opened, std::shared_ptr<Device> device);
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

    // The component's own defaults; every host sets all of them before it opens.
    std::uint16_t comNumber = 2;
    LineSettings line{19200, pNone, 8, 1, {}};

  private:
    // What both threads reach, only through shared_'s lock.
    struct Shared {
        // Null while the device is gone. Only the worker replaces it while open; both threads
        // write to it, never waiting (see Transmitter).
        std::shared_ptr<Device> device;
        ReceiveSide receive;
        Transmitter transmit;
        LineBreak lineBreak;
        std::unique_ptr<DispatchLog> log;  // while this open period is logged
        bool stopping = false;  // closing: the worker ends once what waits to go out has gone
        Clock::time_point sendUntil{};  // closing: waiting output may go out until then
        bool gone = false;         // hang-up seen; the worker waits for the device to come back
        bool wakePending = false;  // the host was woken and has not dispatched since
        bool workerWaitsForever = false;  // the worker's poll has no timeout
        std::shared_ptr<PortTap> tap;
        TapOpening opening;  // of this open period, for a tap set while open
        std::chrono::milliseconds replyWindow{0};
        Clock::time_point readPromptlyUntil{};  // a reply may be coming: no read pacing
        bool readPaced = false;                 // the worker's poll leaves reading out for now
    };
    using Locked = Guarded<Shared>::Locked;
    static_assert(Transmitter::Capacity == static_cast<std::size_t>(OutSize),
                  "the room counts what waits in the transmit buffer against OutSize");
    static_assert(ReceiveBuffer::Capacity == ReceiveBufferSize);
    static_assert(TriggerMatcher::MaxLength == MaxTriggerLength);
    static_assert(LogSize >= DispatchLog::HeaderSize && LogSize <= DispatchLog::LargestCapacity,
                  "the dispatch log takes LogSize as its capacity");

    // How long the worker waits before trying again when poll() failed or the loop threw.
    static constexpr std::chrono::milliseconds AfterFailure{50};

    // The worker's own state, kept across a restart of its loop after a failure.
    struct WorkerLoop {
        ReadPacer pacer;
        Clock::time_point paceUntil{};
        Reconnector howToReconnect;                  // the present (or last) device's
        std::unique_ptr<Reconnection> reconnection;  // while the device is gone
        std::array<char, 160> failure{};             // the last failure, while it lasts
        bool failureTold = true;
        bool lostUntold = false;  // no memory to tell it when it went
    };
    // What one round of the loop waits for, planned under the lock.
    struct PollPlan {
        Device* device = nullptr;  // only the worker replaces it
        bool end = false;          // closing, and nothing more to send
        bool lost = false;         // a hang-up was seen: give the device up first
        bool room = false;         // the receive buffer has room
        bool sending = false;      // bytes wait to go out
        bool stopping = false;
        bool paced = false;  // reading is left out for now
        bool held = false;   // the device holds data already
        Clock::time_point stallAt = Clock::time_point::max();
        int timeout = -1;
    };

    // Worker thread; opened is its own copy of the open period's device. An exception that
    // escapes the loop (no memory, say) loses the device instead of ending the program.
    void RunWorkerGuarded(const OpenedAs& opened);
    void RunWorker(const OpenedAs& opened, WorkerLoop& loop);
    void WorkerFailed(const OpenedAs& opened, WorkerLoop& loop, const char* what);
    void TellFailure(const OpenedAs& opened, WorkerLoop& loop);
    PollPlan PlanPoll(const OpenedAs& opened, const WorkerLoop& loop);
    // Fills ready and polls; false when there is nothing to serve this round.
    bool Poll(PollPlan& plan, const WorkerLoop& loop, std::array<pollfd, 2>& ready);
    void Serve(const PollPlan& plan, const OpenedAs& opened, WorkerLoop& loop,
               const std::array<pollfd, 2>& ready);
    void Reconnect(const OpenedAs& opened, WorkerLoop& loop, short revents);
    // Reads what the device has; read: how many bytes, large: half the room or more.
    bool ReadDevice(Device& device, bool hungUp, std::size_t& read, bool& large);
    void WriteOutput(Device& device);
    static bool SendingAtClose(const Shared& shared, Clock::time_point now);
    static int ClosingTimeout(const Shared& shared, const LineSettings& line,
                              Clock::time_point now);
    void MarkLost();
    void PauseAfterFailure();
    void LoseDevice(const OpenedAs& opened, WorkerLoop& loop);
    void Reconnected(std::shared_ptr<Device> device, const OpenedAs& opened, WorkerLoop& loop);
    void WakeHostAfterHold();
    static void TapReceived(Shared& shared, std::size_t count, std::size_t eventsBefore);
    // Tells the host the text made of parts, never throwing; false when it could not even be
    // made (no memory).
    template <typename... Parts>
    bool Tell(PortStatus::Kind kind, const Parts&... parts);

    // Either thread.
    void CallWakeup();
    static bool RequestWakeup(Shared& shared);
    void TellWorkerToTimeHold(Shared& shared);
    void ReleaseRead(Shared& shared);
    static int Room(const Shared& shared);
    // Bytes wait to go out: the worker asks poll() for room.
    static bool OutputWaits(const Shared& shared);
    void Deliver(Locked& shared, const PortEvent& event, std::uint16_t value);
    [[noreturn]] void ThrowGone();
    // Hands the log to the writer; the host thread goes on at once.
    void WriteLog(std::unique_ptr<DispatchLog> log);
    void SayRawOnce(const OpenedAs& opened);

    TApdComPort& owner_;

    // Host thread only; the worker has its own copy of opened_ and uses wake_, which is
    // thread-safe, only between its start and its join.
    bool open_ = false;
    OpenedAs opened_;  // of this open period
    std::unique_ptr<os::WakeupFd> wake_;
    std::thread worker_;
    bool loggingDone_ = false;      // the log was written (or had nothing): no more logging
    std::uint64_t openPeriod_ = 0;  // changes at every open and close
    std::string rawSaidFor_;        // the raw network port the host was told about
    TapOpening openingInForce_;

    Guarded<Shared> shared_;
    std::condition_variable stopRequested_;  // with shared_'s lock: a closing began

    std::string logPath_;  // empty: no log

    CallbackSlot<> wakeup_;
    CallbackSlot<const PortStatus&> status_;
    LogWriter logWriter_;  // last: it may tell status_ until it is gone
};

template <typename... Parts>
bool TApdComPort::Impl::Tell(PortStatus::Kind kind, const Parts&... parts) {
    try {
        PortStatus status{kind, {}};
        (status.text.append(parts), ...);
        status_.Call(status);
        return true;
    } catch (...) {
        return false;  // no memory for the text: the caller may try again later
    }
}

}  // namespace port
