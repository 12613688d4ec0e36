#include "monitor/FrameCutter.h"

#include <algorithm>

#include "modbus/Frame.h"
#include "wire/LineTime.h"

namespace monitor {
namespace {

using std::chrono::microseconds;

// Above this rate the quiet spells are fixed times rather than characters.
constexpr int kFixedQuietAbove = 19200;
constexpr microseconds kFixedEndQuiet{1750};
constexpr microseconds kFixedInnerQuiet{750};
// What an adapter's latency timer may hold bytes back, 16 ms unless set, with room to spare.
constexpr microseconds kLatencyAllowance{20000};
constexpr std::size_t kHeldBound = 2 * modbus::kMaxFrame;

}  // namespace

FrameCutter::Timing FrameCutter::Timing::For(const line::Settings& line) {
    Timing timing;
    timing.character = wire::TimeOnLine(line, 1);
    const bool fixed = line.baud > kFixedQuietAbove;
    timing.endQuiet = fixed ? kFixedEndQuiet : wire::TimeOnLine(line, 7) / 2;
    timing.innerQuiet = fixed ? kFixedInnerQuiet : wire::TimeOnLine(line, 3) / 2;
    timing.holdFor = timing.endQuiet + kLatencyAllowance;
    return timing;
}

FrameCutter::FrameCutter(const Timing& timing) : timing_(timing) {}

void FrameCutter::Read(std::span<const std::uint8_t> bytes, const wire::Stamp& stamp,
                       std::vector<CutFrame>& out, std::span<const std::uint16_t> errors) {
    if (bytes.empty()) {
        return;
    }
    const auto count = static_cast<std::int64_t>(bytes.size());
    const auto start = stamp.steady - count * timing_.character;
    // Joining a line, the first byte may be anywhere in a frame: count it as after a gap.
    microseconds gap = microseconds::max();
    if (any_) {
        gap = std::max(std::chrono::duration_cast<microseconds>(start - lastEnd_.steady),
                       microseconds(0));
        if (gap > timing_.endQuiet) {
            QuietSince(lastEnd_.steady + gap, out);
        }
    }
    auto previous = any_ ? lastEnd_.steady : Clock::time_point::min();
    const std::size_t first = held_.size();
    for (std::int64_t i = 0; i < count; ++i) {
        const auto end = std::max(stamp.steady - (count - 1 - i) * timing_.character, previous);
        previous = end;
        const auto wall =
            stamp.wall -
            std::chrono::duration_cast<std::chrono::system_clock::duration>(stamp.steady - end);
        held_.push_back({bytes[static_cast<std::size_t>(i)],
                         {end, wall},
                         i == 0 ? gap : microseconds(0),
                         false});
    }
    for (const std::uint16_t at : errors) {
        if (at < bytes.size()) {
            held_[first + at].error = true;
        }
    }
    lastEnd_ = held_.back().end;
    any_ = true;
    quietAfter_ = false;
    final_ = false;
    Decide(out);
}

void FrameCutter::Quiet(Clock::time_point now, std::vector<CutFrame>& out) {
    QuietSince(now, out);
}

void FrameCutter::QuietSince(Clock::time_point now, std::vector<CutFrame>& out) {
    if (held_.empty() && noise_.bytes.empty()) {
        return;
    }
    const auto since = now - lastEnd_.steady;
    quietAfter_ = quietAfter_ || since > timing_.endQuiet;
    final_ = final_ || since > timing_.holdFor;
    Decide(out);
}

FrameCutter::Clock::time_point FrameCutter::Deadline() const {
    if (held_.empty() && noise_.bytes.empty()) {
        return Clock::time_point::max();
    }
    const microseconds tick{1};
    if (!quietAfter_) {
        return lastEnd_.steady + timing_.endQuiet + tick;
    }
    if (!final_) {
        return lastEnd_.steady + timing_.holdFor + tick;
    }
    return Clock::time_point::max();
}

void FrameCutter::Finish(std::vector<CutFrame>& out) {
    quietAfter_ = true;
    final_ = true;
    Decide(out);
    FlushNoise(out);
}

void FrameCutter::Decide(std::vector<CutFrame>& out) {
    while (Step(out)) {
    }
    if (held_.empty() && quietAfter_) {
        FlushNoise(out);
    }
}

bool FrameCutter::Step(std::vector<CutFrame>& out) {
    if (held_.empty()) {
        return false;
    }
    const std::size_t gap = FirstGap();
    if (gap != 0 && FrameAt(0, gap)) {
        Emit(CutFrame::Kind::frame, gap, out);
        return true;
    }
    const Look here = LookAt(0);
    if (here.holds != 0) {
        Emit(CutFrame::Kind::frame, here.holds, out);
        return true;
    }
    if (here.possible) {
        return false;  // the rest of it may still come
    }
    return gap != 0 ? StepAtGap(gap, out) : StepWithoutGap(out);
}

bool FrameCutter::StepAtGap(std::size_t gap, std::vector<CutFrame>& out) {
    // A frame starting inside the bytes before the gap makes what precedes it noise.
    for (std::size_t at = 1; at < gap; ++at) {
        if (FrameAt(at, gap - at)) {
            Noise(at, out);
            return true;
        }
        const Look there = LookAt(at);
        if (there.holds != 0) {
            Noise(at, out);
            return true;
        }
        if (there.possible) {
            return false;
        }
    }
    const std::uint8_t unit = held_[0].value;
    const std::uint8_t function = gap > 1 ? held_[1].value : 0;
    const bool looksLikeFrame = gap >= modbus::kMinFrame && gap <= modbus::kMaxFrame &&
                                unit <= modbus::kLastUnit && function != 0 &&
                                function != modbus::kExceptionBit;
    if (looksLikeFrame) {
        Emit(CutFrame::Kind::crcBad, gap, out);
    } else {
        Noise(gap, out);
    }
    return true;
}

bool FrameCutter::StepWithoutGap(std::vector<CutFrame>& out) {
    // No gap seen: resynchronise at the next position where a frame's CRC holds.
    for (std::size_t at = 1; at < held_.size(); ++at) {
        if (LookAt(at).holds != 0) {
            Noise(at, out);
            return true;
        }
    }
    if (held_.size() > kHeldBound) {
        Noise(held_.size() - modbus::kMaxFrame, out);
        return true;
    }
    return false;  // a gap or a frame that holds will tell
}

FrameCutter::Look FrameCutter::LookAt(std::size_t at) const {
    Look look;
    std::uint8_t head[9] = {};
    const std::size_t have = std::min(held_.size() - at, sizeof head);
    for (std::size_t i = 0; i < have; ++i) {
        head[i] = held_[at + i].value;
    }
    const std::span<const std::uint8_t> start(head, have);
    const modbus::FrameLength lengths[] = {modbus::RequestLength(start),
                                           modbus::ReplyLength(start)};
    for (const auto& length : lengths) {
        switch (length.kind) {
            case modbus::FrameLength::Kind::needMore:
                look.possible = look.possible || !final_;
                break;
            case modbus::FrameLength::Kind::unknown:
                break;
            case modbus::FrameLength::Kind::whole:
                if (length.bytes > modbus::kMaxFrame) {
                    break;
                }
                if (at + length.bytes > held_.size()) {
                    look.possible = look.possible || !final_;
                } else if (FrameAt(at, length.bytes) &&
                           (look.holds == 0 || length.bytes < look.holds)) {
                    look.holds = length.bytes;
                }
                break;
        }
    }
    return look;
}

bool FrameCutter::FrameAt(std::size_t at, std::size_t length) const {
    if (length < modbus::kMinFrame || length > modbus::kMaxFrame || at + length > held_.size()) {
        return false;
    }
    std::uint8_t bytes[modbus::kMaxFrame];
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = held_[at + i].value;
    }
    return modbus::IsModbusFrame(std::span<const std::uint8_t>(bytes, length));
}

std::size_t FrameCutter::FirstGap() const {
    for (std::size_t i = 1; i < held_.size(); ++i) {
        if (held_[i].gap > timing_.endQuiet) {
            return i;
        }
    }
    return quietAfter_ ? held_.size() : 0;
}

void FrameCutter::Emit(CutFrame::Kind kind, std::size_t count, std::vector<CutFrame>& out) {
    FlushNoise(out);
    CutFrame frame;
    frame.kind = kind;
    const auto character =
        std::chrono::duration_cast<std::chrono::system_clock::duration>(timing_.character);
    frame.first = {held_[0].end.steady - timing_.character, held_[0].end.wall - character};
    frame.last = held_[count - 1].end;
    frame.bytes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        frame.bytes.push_back(held_[i].value);
        frame.errors += held_[i].error ? 1 : 0;
        if (i > 0 && held_[i].gap > timing_.innerQuiet) {
            frame.innerGap = std::max(frame.innerGap, held_[i].gap);
        }
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
    out.push_back(std::move(frame));
}

void FrameCutter::Noise(std::size_t count, std::vector<CutFrame>& out) {
    const auto character =
        std::chrono::duration_cast<std::chrono::system_clock::duration>(timing_.character);
    for (std::size_t i = 0; i < count; ++i) {
        if (held_[i].gap > timing_.endQuiet) {
            FlushNoise(out);  // noise on either side of a gap is two blocks
        }
        if (noise_.bytes.empty()) {
            noise_.kind = CutFrame::Kind::noise;
            noise_.first = {held_[i].end.steady - timing_.character, held_[i].end.wall - character};
        }
        noise_.bytes.push_back(held_[i].value);
        noise_.errors += held_[i].error ? 1 : 0;
        noise_.last = held_[i].end;
        if (noise_.bytes.size() == modbus::kMaxFrame) {
            FlushNoise(out);
        }
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
}

void FrameCutter::FlushNoise(std::vector<CutFrame>& out) {
    if (noise_.bytes.empty()) {
        return;
    }
    out.push_back(std::move(noise_));
    noise_ = CutFrame{};
}

}  // namespace monitor
