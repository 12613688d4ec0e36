/*
 * Matches each request against the kept faults and hands back the one to inject, or null. For
 * walks the faults in order, lets Meets compare unit, function and addresses, and counts a match
 * before deciding its turn. Counters and random states carry over between requests. The walk stops
 * at the first fault whose turn it is, so later ones neither count nor draw for that request.
 */
#include "FaultPicker.h"

#include "modbus/Frame.h"

namespace serve {

FaultPicker::FaultPicker(const std::vector<plan::MapFault>& faults,
                         std::optional<plan::Fault> everyRequest)
    : everyRequest_(everyRequest) {
    std::random_device device;
    for (const plan::MapFault& fault : faults) {
        // A fault without a seed of its own gets 64 bits from two 32-bit draws.
        const std::uint64_t seed =
            fault.seed ? *fault.seed : (std::uint64_t{device()} << 32 | device());
        faults_.push_back({fault, 0, std::mt19937_64(seed)});
    }
}

bool FaultPicker::Meets(const plan::MapFault& fault, std::span<const std::uint8_t> frame) {
    if ((fault.unit && *fault.unit != frame[0]) ||
        (fault.function && *fault.function != frame[1])) {
        return false;
    }
    if (!fault.address) {
        return true;
    }
    const std::uint8_t function = frame[1];
    if ((!modbus::Reads(function) && !modbus::Writes(function)) ||
        frame.size() < modbus::kWriteReply) {
        return false;  // a request without addresses meets no range
    }
    const std::uint32_t first = static_cast<std::uint32_t>(frame[2] << 8 | frame[3]);
    const bool one = function == static_cast<std::uint8_t>(modbus::Function::writeCoil) ||
                     function == static_cast<std::uint8_t>(modbus::Function::writeRegister);
    const std::uint32_t count = one ? 1 : static_cast<std::uint32_t>(frame[4] << 8 | frame[5]);
    // Half-open ranges overlap: a read of 3 from 10 meets a fault of one address at 12 (10 < 13
    // and 12 < 13), but not one at 13.
    return first < *fault.address + fault.count && *fault.address < first + count;
}

const plan::Fault* FaultPicker::For(std::span<const std::uint8_t> frame) {
    if (everyRequest_) {
        return &*everyRequest_;
    }
    for (Kept& kept : faults_) {
        if (!Meets(kept.fault, frame)) {
            continue;
        }
        ++kept.met;
        // With every at 3 the turns are matches 3, 6 and 9; every must not be 0. A chance, when
        // given, replaces this turn.
        bool turn = kept.met % kept.fault.every == 0;
        if (kept.fault.chance) {
            // 53 random bits as a fraction below 1, the same on every machine for one seed.
            const double draw = static_cast<double>(kept.random() >> 11) * 0x1.0p-53;
            turn = draw < *kept.fault.chance;
        }
        if (turn) {
            return &kept.fault.fault;
        }
    }
    return nullptr;
}

}  // namespace serve
