/*
 * Reads the one request a step makes: raw hex bytes, a text, or one of eight Modbus kinds.
 * RequestKey first settles which key is present and refuses none or several, so the code after it
 * can rely on that key existing. ReadRequest then goes to Raw, to a TextRequest, or to Built,
 * which reads the kind's subtable through ModbusKind and has modbus::Build make the frame. Keys
 * that belong to another sort of request are refused, not ignored.
 */
#include <algorithm>
#include <array>
#include <utility>

#include "PlanKeys.h"
#include "checksum/CRC16.h"
#include "hex/Hex.h"

namespace plan {
namespace {

struct Kind {
    std::string_view key;
    modbus::Function function;
};

// RequestKey and ReadRequest both search this table. A function added here also needs its keys in
// KeysOf and a case in ModbusKind, where an unhandled one would be read as a write of several
// registers.
constexpr std::array<Kind, 8> kKinds{{
    {"read-coils", modbus::Function::readCoils},
    {"read-discrete-inputs", modbus::Function::readDiscreteInputs},
    {"read-holding", modbus::Function::readHolding},
    {"read-input", modbus::Function::readInput},
    {"write-coil", modbus::Function::writeCoil},
    {"write-register", modbus::Function::writeRegister},
    {"write-coils", modbus::Function::writeCoils},
    {"write-registers", modbus::Function::writeRegisters},
}};

constexpr line::Range kAddressRange{0, modbus::kLastAddress};
constexpr line::Range kWordRange{0, modbus::kLastRegisterValue};

// The one request key a step has, or the fault of none or two.
std::string_view RequestKey(TableReader& step, const toml::table& table) {
    std::vector<std::string_view> given;
    for (const std::string_view key : {std::string_view("send"), std::string_view("text")}) {
        if (step.Has(key)) {
            given.push_back(key);
        }
    }
    for (const Kind& kind : kKinds) {
        if (step.Has(kind.key)) {
            given.push_back(kind.key);
        }
    }
    if (given.empty()) {
        Refuse(table, "no request " + step.Context() +
                          ": give send, text or a Modbus request such as "
                          "read-holding");
    }
    if (given.size() > 1) {
        // Named in the file's order, at the second of them.
        const auto before = [&step](std::string_view a, std::string_view b) {
            // Take cannot give null here, since each key in given was found by Has.
            const auto& at = step.Take(a)->source().begin;
            const auto& other = step.Take(b)->source().begin;
            return at.line != other.line ? at.line < other.line : at.column < other.column;
        };
        std::sort(given.begin(), given.end(), before);
        const toml::node* second = step.Take(given[1]);
        Refuse(*second, "two requests " + step.Context() + ": " + std::string(given[0]) + " and " +
                            std::string(given[1]));
    }
    return given.front();
}

RawRequest Raw(TableReader& step) {
    // Dereferenced unchecked because RequestKey has found send, and Text throws on a wrong type or
    // an empty string.
    const std::string text = *step.Text("send");
    const auto bytes = hex::ParseHex(text);
    const toml::node& node = *step.Take("send");
    if (!bytes) {
        Refuse(node, "send takes hex pairs, not " + Quoted(text));
    }
    RawRequest raw{{bytes->begin(), bytes->end()}, step.Bool("crc").value_or(false)};
    if (raw.crc) {
        // The CRC is taken over the bytes as given, before either of its own is added. Modbus RTU
        // sends the low byte first: 0x0A84 goes out as 84 0A.
        const std::uint16_t crc = checksum::Crc16(raw.bytes);
        raw.bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        raw.bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    }
    // Measured after the CRC is added, so its two bytes count towards the longest request.
    if (raw.bytes.empty() || raw.bytes.size() > modbus::kLongestRequest) {
        Refuse(node, "send is " + std::to_string(raw.bytes.size()) + " bytes" +
                         (raw.crc ? " with its CRC" : "") + ", not 1 to " +
                         std::to_string(modbus::kLongestRequest));
    }
    return raw;
}

// bits chooses what an item may be: a coil state or a register value. How many there are is not
// checked here; Built reports whatever modbus::Build refuses.
std::vector<std::int64_t> Values(TableReader& kind, bool bits) {
    const toml::array* array = kind.Array("values");
    if (array == nullptr) {
        Refuse(kind.Table(), "values missing " + kind.Context());
    }
    std::vector<std::int64_t> values;
    for (const toml::node& item : *array) {
        values.push_back(ItemValue(item, bits));
    }
    return values;
}

std::span<const std::string_view> KeysOf(modbus::Function function) {
    // These arrays are static because the span returned only points at them; as plain locals they
    // would be gone when the caller reads it.
    static constexpr std::string_view kRead[] = {"address", "count"};
    static constexpr std::string_view kOne[] = {"address", "value"};
    static constexpr std::string_view kMany[] = {"address", "values"};
    if (modbus::Reads(static_cast<std::uint8_t>(function))) {
        return kRead;
    }
    if (function == modbus::Function::writeCoil || function == modbus::Function::writeRegister) {
        return kOne;
    }
    return kMany;
}

// Whole already refuses a wrong type or a number out of range, so an empty result means just that
// the key is absent.
std::int64_t Required(TableReader& kind, std::string_view key, const line::Range& range) {
    const auto value = kind.Whole(key, range);
    if (!value) {
        Refuse(kind.Table(), std::string(key) + " missing " + kind.Context());
    }
    return *value;
}

modbus::Request ModbusKind(TableReader& kind, modbus::Function function) {
    const std::int64_t address = Required(kind, "address", kAddressRange);
    switch (function) {
        case modbus::Function::readCoils:
        case modbus::Function::readDiscreteInputs:
        case modbus::Function::readHolding:
        case modbus::Function::readInput:
            return modbus::ReadRequest{
                function, address,
                Required(kind, "count",
                         {1, modbus::ReadsBits(static_cast<std::uint8_t>(function))
                                 ? modbus::kMostBitsRead
                                 : modbus::kMostRegistersRead})};
        case modbus::Function::writeCoil: {
            // A single coil takes true or false only; the items of write-coils may also be 0 or 1.
            const auto value = kind.Bool("value");
            if (!value) {
                Refuse(kind.Table(), "value missing " + kind.Context());
            }
            return modbus::WriteOne{function, address, *value ? 1 : 0};
        }
        case modbus::Function::writeRegister:
            return modbus::WriteOne{function, address, Required(kind, "value", kWordRange)};
        case modbus::Function::writeCoils:
            return modbus::WriteMany{function, address, Values(kind, true)};
        case modbus::Function::writeRegisters:
            // Leaves the switch for the return below, which reads values as registers.
            break;
    }
    return modbus::WriteMany{function, address, Values(kind, false)};
}

ModbusRequest Built(TableReader& step, const Kind& kind, std::optional<std::uint8_t> planUnit) {
    // The step's own unit wins over the plan's: with 1 at the top and 7 in the step, 7 is used.
    std::optional<std::uint8_t> unit = planUnit;
    if (const auto own = step.Whole("unit", kUnitRange)) {
        unit = static_cast<std::uint8_t>(*own);
    }
    const toml::table* table = step.Subtable(kind.key);
    // Built before the unit is tested, so a misspelt key in the subtable is reported ahead of a
    // missing unit.
    TableReader reader(*table, "in " + std::string(kind.key), KeysOf(kind.function));
    if (!unit) {
        Refuse(*table,
               std::string(kind.key) + " needs a unit: give unit at the top or " + step.Context());
    }
    // The frame starts empty and is filled once Build accepts the request. ReadChecks later takes
    // the function and quantity from it.
    ModbusRequest request{*unit, ModbusKind(reader, kind.function), {}};
    modbus::Built built = modbus::Build(request.unit, request.request);
    if (!built.Ok()) {
        Refuse(*table, std::string(kind.key) + ": " + built.refused);
    }
    request.frame = std::move(built.frame);
    return request;
}

}  // namespace

Request ReadRequest(TableReader& step, std::optional<std::uint8_t> planUnit) {
    const std::string_view key = RequestKey(step, step.Table());
    // The step's key list allows crc whatever the request is, and only Raw reads it. Without this
    // test it would be silently dropped from a text or Modbus step.
    if (key != "send" && step.Has("crc")) {
        Refuse(*step.Take("crc"), "crc goes with send, not " + std::string(key));
    }
    if (key == "send") {
        if (step.Has("unit")) {
            Refuse(*step.Take("unit"), "unit goes with a Modbus request, not send");
        }
        return Raw(step);
    }
    if (key == "text") {
        if (step.Has("unit")) {
            Refuse(*step.Take("unit"), "unit goes with a Modbus request, not text");
        }
        return TextRequest{*step.Text("text")};
    }
    for (const Kind& kind : kKinds) {
        if (kind.key == key) {
            return Built(step, kind, planUnit);
        }
    }
    // Not reached while RequestKey takes its Modbus keys from kKinds, since the loop then finds a
    // match.
    return {};
}

}  // namespace plan
