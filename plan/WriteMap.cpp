/*
 * Writes a Map back out as TOML, with the registers as they stand now rather than as the map first
 * gave them. The name and line settings come first, then each unit with its tables, then the
 * faults. Within a table, a field is written by value only when that value reproduces its
 * registers exactly; the remaining cells are gathered into ranges. Everything is appended to one
 * string, so the order of the calls is the order of the file.
 */
#include "plan/WriteMap.h"

#include <charconv>
#include <optional>
#include <vector>

#include "FaultKinds.h"
#include "plan/TomlText.h"

namespace plan {
namespace {

// The order in which a unit's tables are written.
constexpr MapTable kTables[] = {MapTable::coils, MapTable::discreteInputs, MapTable::holding,
                                MapTable::input};

const char* Bool(bool on) {
    return on ? "true" : "false";
}

// Writes only the settings that are present, so one the map left open stays open when the file is
// read again.
void AppendLine(const LineSettings& line, std::string& out) {
    if (line.port) {
        out += "port = " + TomlString(*line.port) + "\n";
    }
    if (line.baud) {
        out += "baud = " + std::to_string(*line.baud) + "\n";
    }
    if (line.parity) {
        out += "parity = " + TomlString(line::SpellingOf(*line.parity).name) + "\n";
    }
    if (line.dataBits) {
        out += "data-bits = " + std::to_string(*line.dataBits) + "\n";
    }
    if (line.stopBits) {
        out += "stop-bits = " + std::to_string(*line.stopBits) + "\n";
    }
    if (line.flow) {
        out += "flow = " + TomlString(line::FlowName(*line.flow)) + "\n";
    }
    if (line.dtr) {
        out += std::string("dtr = ") + Bool(*line.dtr) + "\n";
    }
    if (line.rts) {
        out += std::string("rts = ") + Bool(*line.rts) + "\n";
    }
    if (line.breakMs) {
        out += "break = " + std::to_string(*line.breakMs) + "\n";
    }
    if (line.rs485) {
        const line::Rs485Mode& mode = *line.rs485;
        out += std::string("rs485 = ") + Bool(mode.enabled) + "\n";
        // The detailed settings follow only an enabled mode; a disabled one is written as rs485 =
        // false alone.
        if (mode.enabled) {
            out += std::string("rs485-rts-on-send = ") + Bool(mode.rtsOnSend) + "\n" +
                   "rs485-rts-after-send = " + Bool(mode.rtsAfterSend) + "\n" +
                   "rs485-delay-before = " + std::to_string(mode.delayBeforeSend) + "\n" +
                   "rs485-delay-after = " + std::to_string(mode.delayAfterSend) + "\n" +
                   "rs485-rx-during-tx = " + Bool(mode.rxDuringTx) + "\n";
        }
    }
}

// The registers of field as they stand in its unit's table.
std::vector<std::uint16_t> RegistersOf(const MapUnit& unit, const MapField& field) {
    std::vector<std::uint16_t> registers;
    const auto& table = unit.Table(field.table);
    for (std::size_t i = 0; i < modbus::RegistersOf(field.type); ++i) {
        const auto at = table.find(static_cast<std::uint16_t>(field.address + i));
        // An address missing from the table counts as 0, so the result has the type's full number
        // of registers, as the comparison in ValueOf needs.
        registers.push_back(at == table.end() ? 0 : at->second);
    }
    return registers;
}

// The value that puts registers back into field: the one the map gave while they still hold
// it (a decoded one may differ from it in its last digit), else what they hold now; none when
// no value of the type, as its text reads back, gives them again (a NaN keeps no payload).
std::optional<double> ValueOf(const MapField& field, const std::vector<std::uint16_t>& registers) {
    // Tests a candidate by the whole round trip: to text, back to a double, then encoded with the
    // field's type, order and scale. Comparing registers rather than doubles catches whatever the
    // text or the scaling would lose.
    const auto gives = [&](double value) {
        const std::string text = TomlNumber(value);
        double read = 0;
        (void)std::from_chars(text.data(), text.data() + text.size(), read);
        return modbus::EncodeField(read, field.type, field.order, field.scale) == registers;
    };
    if (gives(field.value)) {
        return field.value;
    }
    const auto decoded = modbus::DecodeField(registers, 0, field.type, field.order, field.scale);
    if (decoded && gives(*decoded)) {
        return decoded;
    }
    return std::nullopt;
}

std::string FieldText(const MapField& field, double value) {
    return "{ name = " + TomlString(field.name) + ", address = " + std::to_string(field.address) +
           ", type = " + TomlString(modbus::FieldTypeName(field.type)) +
           ", order = " + TomlString(modbus::WordOrderName(field.order)) +
           ", scale = " + TomlNumber(field.scale) + ", value = " + TomlNumber(value) + " }";
}

// Each run of addresses in a row as a range, its zeros at the end left to its count.
void AppendRanges(const std::map<std::uint16_t, std::uint16_t>& cells,
                  std::vector<std::string>& items) {
    // For cells 10 = 5, 11 = 0, 12 = 7, 13 = 0 and 20 = 0, the first run gives address 10, count
    // 4, values [5, 0, 7], and the second gives address 20, count 1 and no values. The zero at 11
    // stays because a later value depends on its position.
    for (auto at = cells.begin(); at != cells.end();) {
        const std::uint16_t first = at->first;
        std::vector<std::uint16_t> values;
        std::uint32_t next = first;
        for (; at != cells.end() && at->first == next; ++at, ++next) {
            values.push_back(at->second);
        }
        // Taken before the zeros are trimmed, since the count must still cover them.
        const std::size_t count = values.size();
        while (!values.empty() && values.back() == 0) {
            values.pop_back();
        }
        std::string item =
            "{ address = " + std::to_string(first) + ", count = " + std::to_string(count);
        if (!values.empty()) {
            item += ", values = [";
            for (std::size_t i = 0; i < values.size(); ++i) {
                item += (i == 0 ? "" : ", ") + std::to_string(values[i]);
            }
            item += "]";
        }
        items.push_back(item + " }");
    }
}

void AppendUnit(const MapUnit& unit, std::string& out) {
    out += "\n[[unit]]\naddress = " + std::to_string(unit.address) + "\n";
    for (const MapTable table : kTables) {
        // A copy, because the cells covered by fields are erased from it below while the unit
        // itself stays unchanged.
        std::map<std::uint16_t, std::uint16_t> cells = unit.Table(table);
        if (cells.empty()) {
            continue;
        }
        std::vector<std::string> fields;
        std::string notes;
        for (const MapField& field : unit.fields) {
            if (field.table != table) {
                continue;
            }
            const std::vector<std::uint16_t> registers = RegistersOf(unit, field);
            const auto value = ValueOf(field, registers);
            if (!value) {
                // The field is dropped but its contents are not: skipping the erase below leaves
                // its registers in cells, where AppendRanges picks them up. The note is a TOML
                // comment placed before the table's key.
                notes += "# field " + field.name + " (" +
                         std::string(modbus::FieldTypeName(field.type)) + " at " +
                         std::to_string(field.address) +
                         ") holds no value of its type: its registers are kept as a range\n";
                continue;
            }
            fields.push_back(FieldText(field, *value));
            for (std::size_t i = 0; i < registers.size(); ++i) {
                // The field's value already carries these registers; left in cells, they would
                // also appear in a range, and the map's reader refuses an address given twice in
                // one table.
                cells.erase(static_cast<std::uint16_t>(field.address + i));
            }
        }
        std::vector<std::string> items;
        AppendRanges(cells, items);
        items.insert(items.end(), fields.begin(), fields.end());
        out += notes;
        out += std::string(MapTableKey(table)) + " = [\n";
        for (const std::string& item : items) {
            // TOML allows the comma after the last item of an array, so each item is written
            // alike.
            out += "    " + item + ",\n";
        }
        out += "]\n";
    }
}

// Writes the conditions a request must meet, then how often the fault strikes, then the fault
// itself. A condition left unset is omitted, which means any.
void AppendFault(const MapFault& fault, std::string& out) {
    out += "\n[[fault]]\n";
    if (fault.unit) {
        out += "unit = " + std::to_string(*fault.unit) + "\n";
    }
    if (fault.function) {
        out += "function = " + std::to_string(*fault.function) + "\n";
    }
    if (fault.address) {
        out += "address = " + std::to_string(*fault.address) + "\n";
        // A count has meaning only together with an address, and 1 is what the reader assumes when
        // it is left out.
        if (fault.count != 1) {
            out += "count = " + std::to_string(fault.count) + "\n";
        }
    }
    // A chance takes the place of every, so the two are never written together, and a seed is
    // written only beside a chance.
    if (fault.chance) {
        out += "chance = " + TomlNumber(*fault.chance) + "\n";
        if (fault.seed) {
            out += "seed = " + std::to_string(*fault.seed) + "\n";
        }
    } else if (fault.every != 1) {
        out += "every = " + std::to_string(fault.every) + "\n";
    }
    for (const FaultKindInfo& kind : FaultKinds()) {
        if (kind.kind == fault.fault.kind) {
            // The kind's name is the key: a delay of 200 gives delay = 200, while a kind without a
            // value, such as silent, gives silent = true.
            out += std::string(kind.name) + " = " +
                   (kind.TakesValue() ? std::to_string(fault.fault.value) : "true") + "\n";
        }
    }
}

}  // namespace

std::string WriteMap(const Map& map) {
    std::string out = "# The map as morvik --serve left it: its writes in the values.\n";
    out += "name = " + TomlString(map.name) + "\n";
    // Must come before the first [[unit]]: in TOML a key after a table header belongs to that
    // table, not to the top level.
    AppendLine(map.line, out);
    for (const MapUnit& unit : map.units) {
        AppendUnit(unit, out);
    }
    // The map's order is kept because the first fault that meets a request is the one that
    // applies.
    for (const MapFault& fault : map.faults) {
        AppendFault(fault, out);
    }
    return out;
}

}  // namespace plan
