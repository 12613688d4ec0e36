#pragma once
// The record's way in: the port's tap and the exchange's request notice, kept in the order they
// came until the recorder's thread takes them. Thread-safe. A block that crossed keeps the
// wire's stamps; the other calls take their time under the intake's lock. A batch taken at a
// time holds every crossing stamped before it: a block whose stamp falls before the last take
// (the wire stamped it just before that take, and the tap came just after) counts from the take.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "ByteChunks.h"
#include "record/Entry.h"

namespace record {

struct Crossing {
    enum class Kind { opened, handed, written, typed, received, matched, request };
    Kind kind = Kind::written;
    // written, typed, received: the wire's stamp; the others: when the intake heard of it.
    port::TapTime at;
    ByteChunks::Place place;  // the bytes, in Batch::bytes
    std::size_t size = 0;
    std::chrono::microseconds onWire{};  // handed: at most this until it is on the wire
    Clock::time_point due{};             // written, typed: its last byte due on the wire
    std::uint32_t block = 0;             // handed, written, typed: the block's number
    bool typed = false;                  // handed: by TransmitChar
    std::uint16_t trigger = 0;           // matched, request
    std::size_t opening = 0;             // opened: index into Batch::openings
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
    void Handed(Kind kind, std::uint32_t block, std::span<const std::uint8_t> bytes,
                std::chrono::microseconds onWire) override;
    void Crossed(Kind kind, std::span<const std::uint8_t> bytes,
                 const port::TapStamps& stamps) override;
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
    // Keeps bytes for a crossing; false when they do not fit (the intake overflowed).
    bool Keep(Crossing::Kind kind, std::span<const std::uint8_t> bytes);

    std::mutex mutex_;
    Batch pending_;
    bool closed_ = false;
    bool dropping_ = false;  // the last block was dropped, and so are its matches
    Clock::time_point lastTaken_{};
    std::function<void()> notify_;
};

}  // namespace record
