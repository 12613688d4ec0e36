#pragma once
// The one door to a line, for every host: a serial device or a network port opened from one
// settings value, its worker thread, the bytes to send, and each crossing told in stream order
// on one monotonic clock (Crossing.h).
//
// Threads: one worker per open line waits in poll() on the device and on a wake-up descriptor
// (never a sleep loop, never a spin); it moves waiting output on, reads, and finds the device
// again after a loss (a terminal watched for under its path, a network port connected to
// again), telling lost and back. Every other call comes from the host's thread, or from any
// thread where it says so.
//
// The crossings go to one of two takers:
// - a Listener, called where they happen (the port's adapter takes them on the worker);
// - without one, the wire keeps them, Descriptor() turns readable, and the host's own loop takes
//   them with Take(), so that a host with one loop needs no thread of its own.
// Either way reading is back-pressure, never loss: while the taker has no room the worker reads
// nothing and the kernel holds the rest.
//
// Host reads (HostReads()), for a host with one poll loop and no listener: the host's own
// thread polls the device beside the crossings' descriptor (Watch()) and reads it in Take(), so
// that no other thread wakes for what comes. The wire still stamps each read, paces it where
// pacing applies, and keeps the crossings in stream order; the worker still writes what waits
// for room, and it alone loses the line and finds it again: a hang-up, EIO or a read of 0 that
// ends a connection, met on either thread, hands the line to it, and the host reads again once
// the line is back. Reads never overlap: each is made under the wire's lock, and while the
// host reads the worker reads only what is left on a hung-up line, as it loses it.
// A read, and so its stamp, waits for the host's poll: this is for a host that is back in its
// poll whenever bytes may come and keeps its slow work (a file's fsync) out of those times. A
// host that writes its view and files while bytes stream in and cuts them by the reads' stamps
// (a monitor) keeps the worker's reads, which stamp each read as it comes and go on meanwhile.

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "line/Settings.h"
#include "wire/Crossing.h"
#include "wire/Settings.h"

namespace wire {

class Listener {
  public:
    using Clock = std::chrono::steady_clock;

    virtual ~Listener() = default;

    // How many bytes of the next read the host takes; 0 leaves the bytes in the kernel until
    // the host calls Wire::Wake(). Worker, under the wire's lock.
    virtual std::size_t Room() = 0;
    // A block Send took (into the driver, or to wait in the transmit buffer), before it is told
    // written. Sending thread, under the wire's lock.
    virtual void Handed(std::span<const std::uint8_t> /*bytes*/, std::uint32_t /*tag*/) {}
    // written and read: under the wire's lock, on the thread that moved the bytes (the sending
    // thread for a block the driver took at once, else the worker), so that they come in
    // stream order. lost, back and problem: with no lock of the wire held, after the blocks
    // before them. Must be quick and must not call the wire but for Wake().
    virtual void Crossed(const Crossing& crossing) = 0;
    // When the worker must call Due() at the latest; max: no time of the host's own. Worker,
    // under the wire's lock.
    virtual Clock::time_point Deadline() { return Clock::time_point::max(); }
    // After each round of the worker, with no lock of the wire held.
    virtual void Due() {}
};

class Wire {
  public:
    using Clock = std::chrono::steady_clock;
    // The transmit buffer in front of the driver.
    static constexpr std::size_t TransmitCapacity = 4096;
    // What one read takes at most.
    static constexpr std::size_t ReadSize = 4096;
    // What the wire keeps for Take() at most, without a listener; then it stops reading.
    static constexpr std::size_t KeptBytes = 64 * 1024;
    // The worker thread, as ps shows it.
    static constexpr const char* WorkerName = "morvik-port";

    struct Impl;
    explicit Wire(std::unique_ptr<Impl> impl);
    // Close().
    ~Wire();
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    // Opens the line on this thread (a network port within the opening's bound, 3 s) and starts
    // its worker. listener: who takes the crossings (it must outlive the wire); null: they are
    // kept for Take(). Throws OpenError; nothing is left open then.
    static std::unique_ptr<Wire> Open(const Settings& settings, Listener* listener = nullptr);

    // "/dev/ttyS0 (COM1)", "rfc2217://host:2000 (COM1)", for messages.
    const std::string& DeviceName() const;
    // What is in force: the rate read back (or as the server answered), the RS-485 mode as the
    // kernel kept it; the rest as asked.
    const line::Settings& InForce() const;

    enum class Sent {
        sent,           // taken: at once into the driver, or into the transmit buffer
        gone,           // the device is gone (or went during the write): nothing kept
        droppedBefore,  // an earlier block was dropped after a stall; this one is not taken
        noRoom,         // more than TransmitCapacity - Pending(): not taken
        failed,         // the write failed: nothing kept
    };
    // Never waits for the wire: the driver takes what it can at once, the worker writes the rest
    // when the device has room. The written crossing comes once the last byte is in the driver;
    // tag goes with it. awaitsReply: the worker reads at once, unpaced, until the reply window
    // after the block is due. A block waits when a break is armed, for the break.
    Sent Send(std::span<const std::uint8_t> bytes, std::uint32_t tag = 0, bool awaitsReply = true);
    // Without a listener: Send(), and the written crossing of a block the driver took at once
    // handed to each on return, after what was kept before it, without a round through
    // Descriptor() (its write, a poll and its read); what comes later waits for Take(). With a
    // listener: Send().
    Sent SendAndTake(std::span<const std::uint8_t> bytes, std::uint32_t tag, bool awaitsReply,
                     const std::function<void(const Crossing&)>& each);
    // The line is held in break for length before the next block goes out.
    void BreakBeforeNextSend(std::chrono::milliseconds length);
    // Bytes not yet on the wire: in the transmit buffer and in the driver. 0 while gone.
    std::size_t Pending() const;
    // The device went away; until it is back every Send says gone.
    bool Gone() const;
    // Drops what waits to go out (in the transmit buffer and the driver).
    void FlushOutput();
    // Drops what the driver holds of input; alsoUnderLock runs with the worker held at a clean
    // point of the stream, so that the host can drop its own copy of what was read.
    void FlushInput(const std::function<void()>& alsoUnderLock = {});
    // A block the device takes nothing of for this long is dropped (droppedBefore).
    void SetTransmitTimeout(std::chrono::milliseconds timeout);
    // How long after a block's due stamp a reply may come: reading is not paced meanwhile.
    void SetReplyWindow(std::chrono::milliseconds window);

    // From now on every read as soon as bytes come, never paced: for a host that times the
    // silences between reads by their stamps.
    void ReadAtOnce();

    // On a line opened with Settings::markErrors: the bytes the driver lost since the opening
    // before they could be read (receiver and buffer overruns, which it counts but cannot mark);
    // none where it does not count them (a pseudo-terminal, a network port) or the device is
    // gone.
    std::optional<std::uint64_t> Overruns() const;

    // Any thread, no lock: the worker asks the listener for Room() and Deadline() again.
    void Wake() const;
    // The worker waits with no deadline: a host that needs one must Wake() it.
    bool WaitsForever() const;

    // Without a listener: readable while crossings wait to be taken. -1 with a listener.
    int Descriptor() const;
    // Without a listener: hands each waiting crossing to each, in stream order, on this thread;
    // the bytes are valid during the call. Reading goes on once there is room again.
    void Take(const std::function<void(const Crossing&)>& each);

    // Without a listener: from now on the host reads the device (see above) and polls what
    // Watch() gives instead of Descriptor() alone. False with a listener: nothing changes.
    bool HostReads();
    // For the host's next poll(): into[0] the crossings' descriptor (POLLIN), into[1] the device
    // while the host reads it and the line is up (POLLIN; no events during a read pause, so that
    // a hang-up still shows), else -1. Returns when to look again at the latest: the pause's
    // end, now when a network port holds decoded input already, else max.
    Clock::time_point Watch(std::span<pollfd, 2> into);
    // After that poll(), with both entries as it left them: hands each crossing kept and then
    // what the device had, in stream order, on this thread; the bytes are valid during the call.
    // With nothing ready it does nothing.
    void Take(std::span<const pollfd, 2> polled, const std::function<void(const Crossing&)>& each);

    // What waits to go out gets the time it needs on the line, within 2 s; then the worker ends
    // and the device is closed (its settings restored). Idempotent.
    void Close();

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace wire
