/*
 * Finds how much data the socket still holds by noting where runs of our own bytes lie in the raw
 * stream and taking them off the queue length. CutEscaped replays the escaping of a partly sent
 * block into the same ledger. Entries must be made in sending order, since total_ at that moment
 * is the position of the next byte.
 */
#include "net/SentLedger.h"

#include <algorithm>

#include "Telnet.h"

namespace net {

void SentLedger::Own(std::size_t count) {
    if (count == 0) {
        return;
    }
    if (!own_.empty() && own_.back().start + own_.back().length == total_) {
        own_.back().length += count;
    } else {
        own_.push_back({total_, count});
    }
    ownTotal_ += count;
    total_ += count;
}

std::size_t SentLedger::DataAmong(std::size_t queued) {
    const std::uint64_t held = std::min<std::uint64_t>(queued, total_);
    const std::uint64_t left = total_ - held;  // everything before this has left
    while (!own_.empty() && own_.front().start + own_.front().length <= left) {
        ownTotal_ -= own_.front().length;
        own_.pop_front();
    }
    // After 10 data, 4 own and 6 data bytes with 8 still queued, left is 12: 2 of the 4 own bytes
    // have gone, so the result is 8 - 2 = 6. The part gone is taken off the local copy only,
    // because the run stays whole in own_ and ownTotal_ for the next call.
    std::uint64_t own = ownTotal_;
    if (!own_.empty() && own_.front().start < left) {
        own -= left - own_.front().start;  // a run partly gone
    }
    return static_cast<std::size_t>(held - std::min(own, held));
}

EscapedCut CutEscaped(std::span<const std::uint8_t> data, std::size_t sent, SentLedger& ledger) {
    EscapedCut cut;
    std::size_t raw = 0;
    std::size_t run = 0;  // data bytes taken since the last byte of our own
    for (const std::uint8_t byte : data) {
        if (raw >= sent) {
            break;
        }
        ++cut.data;
        ++raw;
        ++run;
        if (byte != telnet::IAC) {
            continue;
        }
        ledger.Data(run);
        run = 0;
        if (raw < sent) {
            ledger.Own(1);
            ++raw;
        } else {
            // For 41 FF 42 with sent 2, both raw bytes are data: data is 2 and the second FF is
            // still owed.
            cut.owesSecondHalf = true;
        }
    }
    ledger.Data(run);
    return cut;
}

}  // namespace net
