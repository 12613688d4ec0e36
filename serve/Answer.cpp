/*
 * Answers a Modbus RTU request from a unit's in-memory register map and applies writes to it.
 * Respond picks the table from the function code, then checks length, quantity or value, and
 * address range in that order; a failed check becomes an exception reply through Refused. A
 * request that passes is read from or written to the table, and the reply is closed with its CRC.
 * Refusal builds the same kind of exception for a code the caller chooses, without consulting the
 * map. Both read the function code at once, so a frame needs at least two bytes.
 */
#include "Answer.h"

#include <cstdio>

#include "modbus/Exceptions.h"
#include "modbus/Frame.h"
#include "modbus/Request.h"
#include "modbus/Values.h"

namespace serve {
namespace {

using Table = std::map<std::uint16_t, std::uint16_t>;

constexpr std::uint16_t kCoilOn = 0xFF00;

// Big-endian, as Modbus sends addresses and quantities: bytes 01 2C give 300. The caller makes
// sure that at + 1 is inside the frame.
std::uint16_t Word(std::span<const std::uint8_t> frame, std::size_t at) {
    return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

// The table of function, or none for a function the protocol's tables do not answer.
const plan::MapTable* TableOf(std::uint8_t function) {
    // Static, so that the pointers handed out stay valid and null is free to mean no table.
    static constexpr plan::MapTable kOf[] = {plan::MapTable::coils, plan::MapTable::discreteInputs,
                                             plan::MapTable::holding, plan::MapTable::input};
    switch (static_cast<modbus::Function>(function)) {
        case modbus::Function::readCoils:
        case modbus::Function::writeCoil:
        case modbus::Function::writeCoils:
            return &kOf[0];
        case modbus::Function::readDiscreteInputs:
            return &kOf[1];
        case modbus::Function::readHolding:
        case modbus::Function::writeRegister:
        case modbus::Function::writeRegisters:
            return &kOf[2];
        case modbus::Function::readInput:
            return &kOf[3];
    }
    return nullptr;
}

// Whether every address from first for count is in the map.
bool Covers(const Table& table, std::uint32_t first, std::uint32_t count) {
    // The sum is made in 32 bits, so a range running past the last address is caught here instead
    // of wrapping to 0.
    if (first + count > modbus::kLastAddress + 1) {
        return false;
    }
    // The map is sorted, so one lookup and a walk are enough: 10 for 3 needs the neighbouring keys
    // 10, 11 and 12, and a gap shows as a key that differs from first + i.
    auto at = table.find(static_cast<std::uint16_t>(first));
    for (std::uint32_t i = 0; i < count; ++i, ++at) {
        if (at == table.end() || at->first != first + i) {
            return false;
        }
    }
    return true;
}

// The request's own rules: the quantity of its function, its byte count, a coil's value.
bool ValueOk(std::span<const std::uint8_t> frame) {
    const std::uint8_t function = frame[1];
    // For the two single writes this field holds the value to write, not a quantity.
    const std::uint16_t quantity = Word(frame, 4);
    const auto within = [quantity](std::int64_t most) { return quantity >= 1 && quantity <= most; };
    switch (static_cast<modbus::Function>(function)) {
        case modbus::Function::readCoils:
        case modbus::Function::readDiscreteInputs:
            return within(modbus::kMostBitsRead);
        case modbus::Function::readHolding:
        case modbus::Function::readInput:
            return within(modbus::kMostRegistersRead);
        case modbus::Function::writeCoil:
            return quantity == kCoilOn || quantity == 0;
        case modbus::Function::writeRegister:
            return true;
        case modbus::Function::writeCoils:
            // Ten coils need (10 + 7) / 8 = 2 data bytes, so the frame is 11 long: 7 bytes up to
            // and including the byte count, the data, and 2 of CRC.
            return within(modbus::kMostBitsWritten) && frame[6] == (quantity + 7) / 8 &&
                   frame.size() == 9U + frame[6];
        case modbus::Function::writeRegisters:
            return within(modbus::kMostRegistersWritten) && frame[6] == quantity * 2 &&
                   frame.size() == 9U + frame[6];
    }
    return false;
}

// "5", "0-9"; "0 (0 of them)" for a quantity that reaches no address or runs past the last.
std::string Range(std::uint16_t first, std::uint16_t count) {
    if (count == 1) {
        return std::to_string(first);
    }
    // count is promoted to int, so 65535 for 2 gives 65536 here and does not wrap.
    if (count == 0 || first + count - 1 > modbus::kLastAddress) {
        return std::to_string(first) + " (" + std::to_string(count) + " of them)";
    }
    return std::to_string(first) + "-" + std::to_string(first + count - 1);
}

// The exception bit set in the function code is what tells the master this is no normal reply: 03
// comes back as 83. values stays empty.
Answer Refused(std::span<const std::uint8_t> frame, std::uint8_t code, std::string meaning) {
    Answer answer;
    answer.exception = true;
    answer.code = code;
    answer.reply = {frame[0], static_cast<std::uint8_t>(frame[1] | modbus::kExceptionBit), code};
    modbus::AppendCrc(answer.reply);
    answer.meaning = std::move(meaning);
    return answer;
}

}  // namespace

std::string FunctionText(std::uint8_t function) {
    const std::string_view name = modbus::FunctionName(static_cast<modbus::Function>(function));
    if (!name.empty()) {
        return std::string(name);
    }
    char text[32];
    (void)std::snprintf(text, sizeof text, "function %02X", function);
    return text;
}

Answer Refusal(std::span<const std::uint8_t> frame, std::uint8_t code) {
    const bool one = frame[1] == static_cast<std::uint8_t>(modbus::Function::writeCoil) ||
                     frame[1] == static_cast<std::uint8_t>(modbus::Function::writeRegister);
    std::string meaning = FunctionText(frame[1]);
    // The address and quantity are read only when the function is known to carry them and the
    // frame is long enough to hold them.
    if (TableOf(frame[1]) != nullptr && frame.size() >= modbus::kWriteReply) {
        meaning += ' ';
        meaning += Range(Word(frame, 2), one ? 1 : Word(frame, 4));
    }
    return Refused(frame, code, std::move(meaning));
}

// The table is changed only after the last check has passed, so a refused write leaves the map as
// it was.
Answer Respond(plan::MapUnit& unit, std::span<const std::uint8_t> frame) {
    const std::uint8_t function = frame[1];
    const std::string name = FunctionText(function);
    const plan::MapTable* kind = TableOf(function);
    // A function of no table, or of a table this unit's map leaves out, is not served.
    if (kind == nullptr || unit.Table(*kind).empty()) {
        return Refused(frame, modbus::kIllegalFunction, name);
    }
    // Must come before the reads below and in ValueOk, which index the frame without checking its
    // length.
    if (frame.size() < modbus::kWriteReply) {
        return Refused(frame, modbus::kIllegalDataValue, name);  // too short for its function
    }
    Table& table = unit.Table(*kind);
    const std::uint16_t address = Word(frame, 2);
    const bool one = static_cast<modbus::Function>(function) == modbus::Function::writeCoil ||
                     static_cast<modbus::Function>(function) == modbus::Function::writeRegister;
    const std::uint16_t count = one ? 1 : Word(frame, 4);
    std::string meaning = name + " " + Range(address, count);
    if (!ValueOk(frame)) {
        return Refused(frame, modbus::kIllegalDataValue, std::move(meaning));
    }
    // Comes after ValueOk, which has already turned away a quantity of 0; Covers would accept an
    // empty range.
    if (!Covers(table, address, count)) {
        return Refused(frame, modbus::kIllegalDataAddress, std::move(meaning));
    }
    Answer answer;
    answer.reply = {frame[0], function};
    if (modbus::Reads(function)) {
        // Covers has found each of these keys, so the indexing adds no entry to the map and the
        // address cannot wrap.
        for (std::uint16_t i = 0; i < count; ++i) {
            answer.values.push_back(table[static_cast<std::uint16_t>(address + i)]);
        }
        answer.reply.push_back(static_cast<std::uint8_t>(modbus::ReadByteCount(function, count)));
        if (modbus::ReadsBits(function)) {
            modbus::AppendBits(answer.values, answer.reply);
        } else {
            modbus::AppendRegisters(answer.values, answer.reply);
        }
    } else {
        // The data of a multiple write starts after the byte count at offset 6, which ValueOk has
        // matched to the frame's length. An 8-byte single write gets an empty span and takes its
        // value from offset 4 instead.
        const std::span<const std::uint8_t> data =
            frame.subspan(7, frame.size() > 9 ? frame[6] : 0);
        if (one) {
            const std::uint16_t value = Word(frame, 4);
            // A coil is stored as 1 or 0, not as the FF00 or 0000 of the wire; a register keeps
            // its value unchanged.
            answer.values = {static_cast<std::uint16_t>(
                *kind == plan::MapTable::coils ? (value == kCoilOn ? 1 : 0) : value)};
        } else if (*kind == plan::MapTable::coils) {
            // The count is needed besides the data, as the last byte may be padded: 10 coils in 2
            // bytes leave 6 bits unused.
            answer.values = modbus::Bits(data, count);
        } else {
            answer.values = modbus::Registers(data);
        }
        for (std::uint16_t i = 0; i < count; ++i) {
            table[static_cast<std::uint16_t>(address + i)] = answer.values[i];
        }
        // 05 and 06 answer with the request itself, 0F and 10 with its address and quantity.
        answer.reply.insert(answer.reply.end(), frame.begin() + 2, frame.begin() + 6);
    }
    // Comes last, because the CRC covers all the bytes before it.
    modbus::AppendCrc(answer.reply);
    answer.meaning = std::move(meaning);
    return answer;
}

}  // namespace serve
