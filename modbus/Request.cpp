#include "modbus/Request.h"

#include "checksum/CRC16.h"

namespace modbus {
namespace {

constexpr std::uint16_t kCoilOn = 0xFF00;

std::string Outside(std::string_view what, std::int64_t value, std::int64_t low,
                    std::int64_t high) {
    return std::string(what) + " " + std::to_string(value) + " is outside " + std::to_string(low) +
           "-" + std::to_string(high);
}

// The problem with address and count items from it, or "".
std::string Span(std::int64_t address, std::int64_t count, std::string_view counted,
                 std::int64_t most) {
    if (address < 0 || address > kLastAddress) {
        return Outside("address", address, 0, kLastAddress);
    }
    if (count < 1 || count > most) {
        return Outside(counted, count, 1, most);
    }
    if (address + count - 1 > kLastAddress) {
        return std::to_string(count) + " items from address " + std::to_string(address) + " pass " +
               std::to_string(kLastAddress);
    }
    return "";
}

void Put16(std::vector<std::uint8_t>& frame, std::int64_t value) {
    frame.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

std::string Head(std::int64_t unit, Function function, std::int64_t address,
                 std::vector<std::uint8_t>& frame) {
    if (unit < kBroadcast || unit > kLastUnit) {
        return Outside("unit", unit, kBroadcast, kLastUnit);
    }
    frame.push_back(static_cast<std::uint8_t>(unit));
    frame.push_back(static_cast<std::uint8_t>(function));
    Put16(frame, address);
    return "";
}

std::string Body(const ReadRequest& read, std::vector<std::uint8_t>& frame) {
    if (!Reads(static_cast<std::uint8_t>(read.function))) {
        return "function " + std::to_string(static_cast<int>(read.function)) + " is no read";
    }
    const bool bits = ReadsBits(static_cast<std::uint8_t>(read.function));
    std::string problem =
        Span(read.address, read.count, "count", bits ? kMostBitsRead : kMostRegistersRead);
    if (problem.empty()) {
        Put16(frame, read.count);
    }
    return problem;
}

std::string Body(const WriteOne& write, std::vector<std::uint8_t>& frame) {
    const bool coil = write.function == Function::writeCoil;
    if (!coil && write.function != Function::writeRegister) {
        return "function " + std::to_string(static_cast<int>(write.function)) +
               " writes no single item";
    }
    std::string problem = Span(write.address, 1, "count", 1);
    const std::int64_t last = coil ? 1 : kLastRegisterValue;
    if (problem.empty() && (write.value < 0 || write.value > last)) {
        problem = Outside("value", write.value, 0, last);
    }
    if (problem.empty()) {
        Put16(frame, coil ? (write.value != 0 ? kCoilOn : 0) : write.value);
    }
    return problem;
}

std::string Body(const WriteMany& write, std::vector<std::uint8_t>& frame) {
    const bool coils = write.function == Function::writeCoils;
    if (!coils && write.function != Function::writeRegisters) {
        return "function " + std::to_string(static_cast<int>(write.function)) + " writes no items";
    }
    const auto count = static_cast<std::int64_t>(write.values.size());
    std::string problem = Span(write.address, count, "number of values",
                               coils ? kMostBitsWritten : kMostRegistersWritten);
    const std::int64_t last = coils ? 1 : kLastRegisterValue;
    for (std::size_t i = 0; problem.empty() && i < write.values.size(); ++i) {
        if (write.values[i] < 0 || write.values[i] > last) {
            problem = Outside("value", write.values[i], 0, last);
            problem.insert(problem.find(" is "), " (item " + std::to_string(i + 1) + ")");
        }
    }
    if (!problem.empty()) {
        return problem;
    }
    Put16(frame, count);
    if (coils) {
        frame.push_back(static_cast<std::uint8_t>((count + 7) / 8));
        const std::size_t first = frame.size();
        frame.resize(first + static_cast<std::size_t>((count + 7) / 8));
        for (std::size_t i = 0; i < write.values.size(); ++i) {
            if (write.values[i] != 0) {
                frame[first + i / 8] =
                    static_cast<std::uint8_t>(frame[first + i / 8] | 1U << (i % 8));
            }
        }
    } else {
        frame.push_back(static_cast<std::uint8_t>(count * 2));
        for (const std::int64_t value : write.values) {
            Put16(frame, value);
        }
    }
    return "";
}

}  // namespace

Built Build(std::int64_t unit, const Request& request) {
    Built built;
    std::visit(
        [&](const auto& kind) {
            built.refused = Head(unit, kind.function, kind.address, built.frame);
            if (built.refused.empty()) {
                built.refused = Body(kind, built.frame);
            }
        },
        request);
    if (!built.Ok()) {
        built.frame.clear();
        return built;
    }
    AppendCrc(built.frame);
    return built;
}

std::string_view FunctionName(Function function) {
    switch (function) {
        case Function::readCoils:
            return "read-coils";
        case Function::readDiscreteInputs:
            return "read-discrete-inputs";
        case Function::readHolding:
            return "read-holding";
        case Function::readInput:
            return "read-input";
        case Function::writeCoil:
            return "write-coil";
        case Function::writeRegister:
            return "write-register";
        case Function::writeCoils:
            return "write-coils";
        case Function::writeRegisters:
            return "write-registers";
    }
    return "";
}

}  // namespace modbus
