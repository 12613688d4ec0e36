#pragma once
// The record's way in: the port's tap and the exchange's request notice, kept in the order they
// came until the recorder's thread takes them. Thread-safe; each call takes the time of its
// crossing under the intake's lock, so a batch taken at a time holds every crossing stamped
// before it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "record/ByteChunks.h"
#include "record/Entry.h"

namespace record {

struct Crossing {
    enum class Kind { opened, written, typed, received, matched, request };
    Kind kind = Kind::written;
    port::TapTime at;
    ByteChunks::Place place;  // the bytes, in Batch::bytes
    std::size_t size = 0;
    std::chrono::microseconds onWire{};
    std::uint16_t trigger = 0;  // matched, request
    std::size_t opening = 0;    // opened: index into Batch::openings
};

// Neither the crossings nor the bytes move as a batch grows, so the port's lock is never held
// across a copy of what already waits.
struct Batch {
    std::deque<Crossing> crossings;
    ByteChunks bytes;
    std::vector<port::TapOpening> openings;
    Clock::time_point takenAt{};  // nothing stamped before this comes in a later batch
    bool overflowed = false;      // the intake dropped crossings: its reader fell behind

    std::span<const std::uint8_t> Bytes(const Crossing& crossing) const {
        return bytes.At(crossing.place, crossing.size);
    }
    bool Empty() const { return crossings.empty(); }
    void Clear();
};

class Intake final : public port::PortTap {
  public:
    // What a reader that fell this far behind (a stalled disk) may leave waiting.
    static constexpr std::size_t MaxPendingBytes = std::size_t{64} << 20;

    // port::PortTap: under the port's lock.
    void Opened(const port::TapOpening& opening) override;
    void Crossed(Kind kind, std::span<const std::uint8_t> bytes,
                 std::chrono::microseconds onWire) override;
    void Matched(std::uint16_t trigger) override;

    // The next written block is a request whose responses trigger counts (the exchange's
    // Outcomes::RequestSending, on the host thread).
    void Request(std::uint16_t trigger);

    // Everything that came since the last call, in order; into's buffers are reused.
    void Take(Batch& into);
    // Called when crossings wait after none did, from the thread that brought them, under the
    // port's lock and the intake's: it must only signal, never call back.
    void SetNotify(std::function<void()> notify);
    // Later calls are dropped: the record has ended while the port may still hold the tap.
    void Close();

  private:
    void NotifyIfFirst();
    Crossing& Push(Crossing::Kind kind);

    std::mutex mutex_;
    Batch pending_;
    bool closed_ = false;
    bool dropping_ = false;  // the last block was dropped, and so are its matches
    std::function<void()> notify_;
};

}  // namespace record
