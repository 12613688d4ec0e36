/*
 * Collects the bytes read in pending_ and cuts requests from its front, by length and CRC or else
 * at a silence. Add ends an overdue silence, appends, and lets Take cut; the caller has to call
 * Quiet once the time from QuietAt has come, or leftovers stay. Once broken_ is set, Take cuts
 * nothing until Quiet has emptied the buffer.
 */
#include "FrameCutter.h"

#include "modbus/Frame.h"

namespace serve {

void FrameCutter::Add(std::span<const std::uint8_t> bytes, Clock::time_point at,
                      std::vector<Cut>& cuts) {
    if (!pending_.empty() && at - lastAt_ >= quiet_) {
        Quiet(at, cuts);  // a silence the loop had not looked at yet came before these
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    lastAt_ = at;
    Take(cuts);
}

void FrameCutter::Take(std::vector<Cut>& cuts) {
    while (!broken_ && !pending_.empty()) {
        const modbus::FrameLength length = modbus::RequestLength(pending_);
        if (length.kind != modbus::FrameLength::Kind::whole || pending_.size() < length.bytes) {
            return;
        }
        // Over too long a frame nothing is whole: the request is cut at the silence.
        if (length.bytes > modbus::kMaxFrame) {
            broken_ = true;
            return;
        }
        const std::span<const std::uint8_t> frame(pending_.data(), length.bytes);
        if (!modbus::IsModbusFrame(frame)) {
            broken_ = true;
            return;
        }
        cuts.push_back({true, {frame.begin(), frame.end()}, lastAt_});
        // Bytes after the frame stay for the next round: 16 bytes holding two 8-byte requests give
        // two cuts with the same end.
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(length.bytes));
    }
}

std::optional<FrameCutter::Clock::time_point> FrameCutter::QuietAt() const {
    if (pending_.empty()) {
        return std::nullopt;
    }
    return lastAt_ + quiet_;
}

void FrameCutter::Quiet(Clock::time_point now, std::vector<Cut>& cuts) {
    if (pending_.empty() || now - lastAt_ < quiet_) {
        return;
    }
    // The silence marks the end here, so the whole buffer is tested as one frame, which is how a
    // function of unfixed length gets through.
    const bool good =
        !broken_ && pending_.size() <= modbus::kMaxFrame && modbus::IsModbusFrame(pending_);
    cuts.push_back({good, std::move(pending_), lastAt_});
    pending_.clear();
    broken_ = false;
}

}  // namespace serve
