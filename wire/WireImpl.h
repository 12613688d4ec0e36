#pragma once
// The state behind Wire, by owner: what both threads share (only under its lock, which the
// type enforces), the worker's own (its loop's locals), and what is set once at the opening.

#include <poll.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CrossingQueue.h"
#include "Device.h"
#include "LineBreak.h"
#include "ReadPacer.h"
#include "Reconnection.h"
#include "Transmitter.h"
#include "posix/Guarded.h"
#include "posix/WakeupFd.h"
#include "wire/Wire.h"

// The worker must go on where the process has no descriptor left (and then lose the device
// rather than stop unseen). UndefinedBehaviorSanitizer's vptr check opens a pipe whenever its
// small cache misses, and reports a sound call as a bad one when it cannot; a worker's round
// goes without that check.
#define MORVIK_WORKER_ROUND __attribute__((no_sanitize("vptr")))

namespace wire {

struct Wire::Impl {
    using Clock = std::chrono::steady_clock;

    // How long the worker waits before trying again when poll() failed or the loop threw.
    static constexpr std::chrono::milliseconds AfterFailure{50};

    // Takes the device of a finished opening; Start() then runs the worker.
    Impl(OpenedAs opened, std::shared_ptr<Device> device, Listener* listener);
    // Throws OpenError when no thread or descriptor can be had.
    void Start();
    void Close();

    // A block given to Send that is not all in the driver yet.
    struct Block {
        std::uint64_t end = 0;  // Transmitter::Taken() once its last byte is in
        std::uint32_t tag = 0;
        std::vector<std::uint8_t> bytes;
    };
    // What both threads reach, only through shared's lock.
    struct Shared {
        // Null while the device is gone. Only the worker replaces it while open.
        std::shared_ptr<Device> device;
        Transmitter transmit;
        LineBreak lineBreak;
        std::deque<Block> blocks;  // waiting, oldest first
        bool stopping = false;     // closing: the worker ends once what waits has gone
        Clock::time_point sendUntil{};
        bool gone = false;  // hang-up seen; the worker gives the device up
        std::chrono::milliseconds replyWindow{0};
        Clock::time_point readPromptlyUntil{};  // a reply may be coming: no read pacing
        bool readPaced = false;                 // the worker's poll leaves reading out for now
        bool readAtOnce = false;                // never paced (ReadAtOnce)
        std::array<std::uint8_t, ReadSize> readBuffer{};
        // Host reads: the worker reads only what is left on a hung-up line.
        bool hostReads = false;
        // The host may read device: false from its loss until its coming back has been told,
        // so that no read of the host's comes before that crossing.
        bool hostMayRead = true;
        std::uint64_t period = 1;  // counts the devices the host was given to read
    };
    using Locked = os::Guarded<Shared>::Locked;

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
    // The host's own, for its reads (host reads): host thread only.
    struct HostSide {
        bool reads = false;
        std::uint64_t watched = 0;  // the period Watch() gave the device of; 0: none
        bool held = false;          // the device held input already when it was watched
        ReadPacer pacer;
        Clock::time_point paceUntil{};
        std::array<std::uint8_t, ReadSize> buffer{};
        std::vector<std::uint16_t> errors;  // of the last read in buffer
    };
    // What one round of the loop waits for, planned under the lock.
    struct PollPlan {
        Device* device = nullptr;  // only the worker replaces it
        bool end = false;          // closing, and nothing more to send
        bool lost = false;         // a hang-up was seen: give the device up first
        bool room = false;         // the taker has room
        bool sending = false;      // bytes wait to go out
        bool stopping = false;
        bool paced = false;  // reading is left out for now
        bool held = false;   // the device holds data already
        bool hostReads = false;
        Clock::time_point stallAt = Clock::time_point::max();
        int timeout = -1;
    };

    // Worker thread.
    void RunWorkerGuarded();
    MORVIK_WORKER_ROUND void RunWorker(WorkerLoop& loop);
    MORVIK_WORKER_ROUND void WorkerFailed(WorkerLoop& loop, const char* what);
    MORVIK_WORKER_ROUND void TellFailure(WorkerLoop& loop);
    MORVIK_WORKER_ROUND PollPlan PlanPoll(const WorkerLoop& loop);
    MORVIK_WORKER_ROUND bool Poll(PollPlan& plan, const WorkerLoop& loop,
                                  std::array<pollfd, 2>& ready);
    MORVIK_WORKER_ROUND void Serve(const PollPlan& plan, WorkerLoop& loop,
                                   const std::array<pollfd, 2>& ready);
    void Reconnect(WorkerLoop& loop, short revents);
    // Reads what the device has; read: how many bytes, large: half the room or more.
    MORVIK_WORKER_ROUND void ReadDevice(Device& device, bool hungUp, std::size_t& read,
                                        bool& large);
    MORVIK_WORKER_ROUND void WriteOutput(Device& device);
    // Host thread (host reads): reads the watched device after the host's poll said revents of
    // it, and hands what was kept before the read, then the read.
    void HostRead(short revents, const std::function<void(const Crossing&)>& each);
    bool SendingAtClose(const Shared& shared, Clock::time_point now) const;
    int ClosingTimeout(const Shared& shared, Clock::time_point now) const;
    MORVIK_WORKER_ROUND void MarkLost();
    MORVIK_WORKER_ROUND void PauseAfterFailure();
    MORVIK_WORKER_ROUND void LoseDevice(WorkerLoop& loop);
    void Reconnected(std::shared_ptr<Device> device, WorkerLoop& loop);
    template <typename... Parts>
    bool Tell(Crossing::Kind kind, const Parts&... parts);

    // Either thread, under the lock.
    static bool OutputWaits(const Shared& shared);
    // Tells each waiting block whose last byte the device took, stamped writtenAt (taken as the
    // write() returned); atOnce: the block the sending thread's write took whole.
    // The written crossing of bytes, its due stamp counted from what the driver still holds.
    MORVIK_WORKER_ROUND Crossing Written(const Shared& shared, const Stamp& writtenAt,
                                         std::span<const std::uint8_t> bytes,
                                         std::uint32_t tag) const;
    MORVIK_WORKER_ROUND void TellWritten(Shared& shared, const Stamp& writtenAt,
                                         std::span<const std::uint8_t> atOnce = {},
                                         std::uint32_t atOnceTag = 0);
    void DropWaiting(Shared& shared);

    const OpenedAs opened;
    line::Settings inForce;
    // Without a host's listener the wire keeps the crossings itself.
    std::unique_ptr<CrossingQueue> queue;
    Listener* listener;
    os::WakeupFd wake;
    std::atomic<bool> waitsForever{false};
    HostSide host;
    // SendAndTake's written crossing, handed by it rather than kept: host thread only.
    struct Handing {
        bool on = false;  // a SendAndTake runs
        bool told = false;
        Crossing written;
    } handing;
    std::thread worker;
    bool open = false;  // the worker runs; host thread only

    os::Guarded<Shared> shared;
    std::condition_variable stopRequested;  // with shared's lock: a closing began

    // A test seam: while not zero, every block waits for the worker, which holds it this long
    // before its write, as a worker held up on a loaded machine would.
    static std::atomic<std::int64_t> holdUpMicroseconds;
};

template <typename... Parts>
bool Wire::Impl::Tell(Crossing::Kind kind, const Parts&... parts) {
    try {
        std::string text;
        (text.append(parts), ...);
        Crossing crossing;
        crossing.kind = kind;
        crossing.stamp = Stamp::Now();
        crossing.due = crossing.stamp.steady;
        crossing.text = text;
        listener->Crossed(crossing);
        return true;
    } catch (...) {
        return false;  // no memory for the text: the caller may try again later
    }
}

}  // namespace wire
