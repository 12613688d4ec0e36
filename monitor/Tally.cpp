/*
 * Counts what the pairing reports, per unit and for the whole run, and keeps reply times in a
 * histogram with logarithmic bins. Tally::Add sorts each Seen by its role and whether it closes an
 * exchange, and makes a unit's entry when first needed. A request is counted when it is seen and
 * its outcome when the exchange closes, so neither is counted twice.
 */
#include "monitor/Tally.h"

#include <algorithm>
#include <cmath>

namespace monitor {
namespace {

constexpr double kBinsPerE = 100.0;  // 1 % a bin

// Times under 1 us count as 1 us, as the logarithm needs a positive number, and long ones share
// the last bin. For example, 1000 us has the logarithm 6.908 and falls in bin 690, whose middle At
// gives back as 997 us.
std::size_t BinOf(std::chrono::microseconds time) {
    const double us = std::max<double>(1.0, static_cast<double>(time.count()));
    return std::min(ReplyTimes::kBins - 1, static_cast<std::size_t>(std::log(us) * kBinsPerE));
}

}  // namespace

void ReplyTimes::Add(std::chrono::microseconds time) {
    time = std::max(time, std::chrono::microseconds(0));
    // The first time sets both ends; otherwise min_ would stay at its initial 0.
    if (bins_.empty()) {
        bins_.assign(kBins, 0);
        min_ = max_ = time;
    }
    ++bins_[BinOf(time)];
    ++count_;
    min_ = std::min(min_, time);
    max_ = std::max(max_, time);
}

std::chrono::microseconds ReplyTimes::At(double fraction) const {
    if (count_ == 0) {
        return std::chrono::microseconds(0);
    }
    // The first bin at which fraction of the times are counted, by its middle, within min-max.
    const auto wanted = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(count_)));
    std::size_t seen = 0;
    for (std::size_t bin = 0; bin < kBins; ++bin) {
        seen += bins_[bin];
        // At least one time must be counted, or a fraction of 0 would stop at an empty first bin.
        // With 5 times the median is the third, as 2.5 rounds up.
        if (seen >= std::max<std::size_t>(wanted, 1)) {
            const auto middle = static_cast<std::int64_t>(
                std::llround(std::exp((static_cast<double>(bin) + 0.5) / kBinsPerE)));
            return std::clamp(std::chrono::microseconds(middle), min_, max_);
        }
    }
    return max_;
}

UnitTally& Tally::Unit(std::uint8_t unit) {
    auto& slot = units_[unit];
    if (!slot) {
        slot = std::make_unique<UnitTally>();
    }
    return *slot;
}

std::uint64_t Tally::ErrorBytes(int port) const {
    return port >= 0 && static_cast<std::size_t>(port) < errorBytes_.size() ? errorBytes_[port] : 0;
}

void Tally::Add(const Seen& seen) {
    // Done before the roles are told apart, so that noise and unpaired frames count too.
    if (seen.port >= 0 && static_cast<std::size_t>(seen.port) < errorBytes_.size()) {
        errorBytes_[seen.port] += seen.frame.errors;
    }
    if (seen.role == Role::noise) {
        noiseBytes_ += seen.frame.bytes.size();
        return;
    }
    if (seen.frame.kind == CutFrame::Kind::frame && !seen.frame.bytes.empty()) {
        ++goodFrames_;
    }
    if (seen.role == Role::unpaired) {
        ++unpaired_;
        // The unit is the frame's first byte as received, even though the CRC is wrong.
        if (!seen.frame.bytes.empty() && seen.frame.kind == CutFrame::Kind::crcBad) {
            ++Unit(seen.frame.bytes[0]).crcErrors;
        }
        return;
    }
    if (seen.role == Role::request && !seen.exchange) {
        ++Unit(seen.frame.bytes[0]).requests;
        return;
    }
    if (!seen.exchange) {
        return;
    }
    const Exchange& exchange = *seen.exchange;
    UnitTally& unit = Unit(exchange.request[0]);
    ++exchanges_;
    // Its request is counted here because it comes with its exchange already closed and so passed
    // over the branch above.
    if (seen.role == Role::broadcast) {
        ++unit.requests;
        return;
    }
    if (exchange.reply.empty()) {
        ++unit.noReplies;
    } else {
        ++unit.replies;
        if (exchange.replyTime) {
            unit.times.Add(*exchange.replyTime);
        }
        if (exchange.exception) {
            ++unit.exceptions;
        }
        // A reply with a bad CRC counts both as a reply and as a CRC error.
        if (seen.frame.kind == CutFrame::Kind::crcBad) {
            ++unit.crcErrors;
        }
    }
    if (!exchange.pass) {
        ++unit.failed;
        ++failed_;
    }
}

std::vector<std::pair<int, const UnitTally*>> Tally::Units() const {
    std::vector<std::pair<int, const UnitTally*>> units;
    for (std::size_t i = 0; i < units_.size(); ++i) {
        if (units_[i]) {
            units.emplace_back(static_cast<int>(i), units_[i].get());
        }
    }
    return units;
}

}  // namespace monitor
