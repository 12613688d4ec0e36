#pragma once
// Cutting the bytes a listener reads off a Modbus RTU line into frames, by time and by structure.
//
// By time: a read's bytes end when the read returned (its stamp), one character apart, so the
// silence before a read is its stamp less the previous read's less its own time on the wire.
// A silence over the end quiet (3.5 characters; 1.75 ms above 19200 baud) ends a frame; one over
// the inner quiet (1.5 characters; 0.75 ms above 19200 baud) inside a frame is reported.
// By structure: a request's length by its function, a reply's by its function and byte count,
// confirmed by the CRC. Where structure and CRC agree the frame stands with or without its gap,
// and a frame whose CRC holds is never split by a gap (a USB adapter's latency timer batches the
// reads and shows gaps inside frames and none between them). Bytes between gaps that fit no frame
// are one frame whose CRC is bad; bytes with no gap after them that fit no frame are noise up to
// the next position where a frame's CRC holds.
//
// Memory is bounded: it holds at most the last read and two frames' worth of bytes, and noise goes
// out in blocks of at most the protocol's longest frame.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "line/Settings.h"
#include "wire/Crossing.h"

namespace monitor {

struct CutFrame {
    enum class Kind {
        frame,   // its CRC holds
        crcBad,  // between two gaps, of a frame's length, its CRC wrong
        noise,   // bytes that fit no frame
    };
    Kind kind = Kind::frame;
    std::vector<std::uint8_t> bytes;
    wire::Stamp first;  // when its first byte began on the wire
    wire::Stamp last;   // when its last byte ended
    // The longest silence inside it over the inner quiet; 0: none.
    std::chrono::microseconds innerGap{0};
    // How many of its bytes the driver received with a framing or parity error, or as a break.
    std::size_t errors = 0;
};

class FrameCutter {
  public:
    using Clock = std::chrono::steady_clock;

    struct Timing {
        std::chrono::microseconds character{0};
        std::chrono::microseconds endQuiet{0};
        std::chrono::microseconds innerQuiet{0};
        // How long a frame whose structure wants more bytes waits for them after the end quiet:
        // an adapter's latency timer (16 ms unless set) may hold them back.
        std::chrono::microseconds holdFor{0};

        static Timing For(const line::Settings& line);
    };

    explicit FrameCutter(const Timing& timing);

    // One read: its bytes, when read() returned, and the positions of those received in error
    // (wire::Crossing::errors). What is decided goes to out, in order.
    void Read(std::span<const std::uint8_t> bytes, const wire::Stamp& stamp,
              std::vector<CutFrame>& out, std::span<const std::uint16_t> errors = {});
    // Nothing was read until now.
    void Quiet(Clock::time_point now, std::vector<CutFrame>& out);
    // When Quiet decides something at the earliest; max: nothing is held.
    Clock::time_point Deadline() const;
    // The end of listening: what is held goes out as it stands.
    void Finish(std::vector<CutFrame>& out);

    const Timing& timing() const { return timing_; }

  private:
    struct Byte {
        std::uint8_t value = 0;
        wire::Stamp end;                // when it ended on the wire
        std::chrono::microseconds gap;  // the silence before it
        bool error = false;             // received with a framing or parity error
    };
    struct Look {
        std::size_t holds = 0;  // a frame's length whose CRC holds here; 0: none
        bool possible = false;  // a frame may start here once more bytes come
    };

    void Decide(std::vector<CutFrame>& out);
    bool Step(std::vector<CutFrame>& out);
    bool StepAtGap(std::size_t gap, std::vector<CutFrame>& out);
    bool StepWithoutGap(std::vector<CutFrame>& out);
    Look LookAt(std::size_t at) const;
    bool FrameAt(std::size_t at, std::size_t length) const;
    std::size_t FirstGap() const;
    void Emit(CutFrame::Kind kind, std::size_t count, std::vector<CutFrame>& out);
    void Noise(std::size_t count, std::vector<CutFrame>& out);
    void FlushNoise(std::vector<CutFrame>& out);
    void QuietSince(Clock::time_point now, std::vector<CutFrame>& out);

    Timing timing_;
    std::vector<Byte> held_;
    CutFrame noise_;
    bool quietAfter_ = false;  // the end quiet followed the last byte held
    bool final_ = false;       // and holdFor too: no more bytes belong to what is held
    bool any_ = false;         // a byte was read
    wire::Stamp lastEnd_{};
};

}  // namespace monitor
