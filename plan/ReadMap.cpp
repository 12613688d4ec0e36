/*
 * Turns the TOML text of a map into a Map, or into the PlanFault that says what is wrong with it.
 * ReadMapFile fetches the text and ReadMap hands ReadTop to ReadToml, which runs it on the parsed
 * table. ReadTop goes down through units, their tables and the items in them, and both kinds of
 * item, plain ranges and named fields, end in Put, which fills the cells and notices an address
 * given twice. Faults are read after the units. The code after a Refuse call counts on it not
 * returning: it dereferences what was just tested.
 */
#include "plan/ReadMap.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "FaultKinds.h"
#include "PlanKeys.h"
#include "TomlFile.h"

namespace plan {
namespace {

// clang-format off
constexpr std::string_view kTopKeys[] = {
    "name", "port", "baud", "parity", "data-bits", "stop-bits", "flow", "dtr", "rts", "break",
    "rs485", "rs485-rts-on-send", "rs485-rts-after-send", "rs485-delay-before",
    "rs485-delay-after", "rs485-rx-during-tx", "unit", "fault"};
// The keys from delay on repeat the names in FaultKinds(), which ReadFault looks up through a
// reader made with this list, so the two have to agree.
constexpr std::string_view kFaultKeys[] = {
    "unit", "function", "address", "count", "every", "chance", "seed", "delay", "silent",
    "crc-bad", "wrong-unit", "exception", "short", "extra", "split"};
constexpr std::string_view kUnitKeys[] = {
    "address", "coils", "discrete-inputs", "holding", "input"};
constexpr std::string_view kRangeKeys[] = {"address", "count", "values"};
constexpr std::string_view kFieldKeys[] = {
    "name", "address", "type", "order", "scale", "value"};
// clang-format on

constexpr line::Range kServedUnitRange{1, modbus::kLastUnit};
constexpr line::Range kAddressRange{0, modbus::kLastAddress};
// One more than the last address, so that a range from address 0 can cover a whole table.
constexpr line::Range kCountRange{1, modbus::kLastAddress + 1};

// ReadUnit goes through the tables in this order, not the file's: the fields of holding come
// before those of input in MapUnit::fields.
constexpr MapTable kTables[] = {MapTable::coils, MapTable::discreteInputs, MapTable::holding,
                                MapTable::input};

bool HoldsBits(MapTable table) {
    return table == MapTable::coils || table == MapTable::discreteInputs;
}

// Where each address of a table was given, for the fault of one given twice.
using Given = std::map<std::uint16_t, std::uint32_t>;

// Writes count cells from address on, with 0 where values runs out: address 10, count 4 and values
// 7, 8 give 10=7, 11=8, 12=0 and 13=0. given belongs to one table of one unit and is shared by its
// ranges and fields, so an overlap between the two kinds is found as well.
void Put(MapUnit& unit, MapTable table, Given& given, const toml::node& at, std::int64_t address,
         std::span<const std::uint16_t> values, std::int64_t count) {
    // Has to come before the cast to 16 bits below, which would wrap a larger address round to the
    // start of the table. From address 10, a count of kLastAddress - 9 just fits.
    if (address + count - 1 > modbus::kLastAddress) {
        Refuse(at, std::string(MapTableKey(table)) + " from " + std::to_string(address) + " for " +
                       std::to_string(count) + " runs past address " +
                       std::to_string(modbus::kLastAddress));
    }
    auto& cells = unit.Table(table);
    for (std::int64_t i = 0; i < count; ++i) {
        const auto where = static_cast<std::uint16_t>(address + i);
        // emplace leaves an existing entry alone, so on a repeat first still holds the line where
        // the address was given first.
        const auto [first, fresh] = given.emplace(where, at.source().begin.line);
        if (!fresh) {
            Refuse(at, std::string(MapTableKey(table)) + " " + std::to_string(where) + " of unit " +
                           std::to_string(unit.address) + " is given twice, first at line " +
                           std::to_string(first->second));
        }
        cells[where] = static_cast<std::size_t>(i) < values.size() ? values[i] : 0;
    }
}

// Takes a count, values or both. With both, values may be the shorter list and Put fills the rest
// with 0; a longer one is refused.
void ReadRange(const toml::table& item, MapUnit& unit, MapTable table, Given& given) {
    TableReader range(item, "in a range of " + std::string(MapTableKey(table)), kRangeKeys);
    const auto address = range.Whole("address", kAddressRange);
    if (!address) {
        Refuse(item, "a range of " + std::string(MapTableKey(table)) + " needs an address");
    }
    std::vector<std::uint16_t> values;
    if (const toml::array* array = range.Array("values")) {
        for (const toml::node& value : *array) {
            // The second argument tells ItemValue whether the table holds bits or registers.
            values.push_back(static_cast<std::uint16_t>(ItemValue(value, HoldsBits(table))));
        }
    }
    const auto count = range.Whole("count", kCountRange);
    // An empty values list without a count is refused here too, so Put is not called for a range
    // of no cells.
    if (!count && values.empty()) {
        Refuse(item, "a range of " + std::string(MapTableKey(table)) + " needs a count or values");
    }
    if (count && values.size() > static_cast<std::size_t>(*count)) {
        Refuse(*range.Take("values"), "values lists " + std::to_string(values.size()) +
                                          ", more than the count of " + std::to_string(*count));
    }
    // Without a count, the number of values is the length of the range.
    Put(unit, table, given, item, *address, values,
        count.value_or(static_cast<std::int64_t>(values.size())));
}

// Reads a named field, encodes its value into registers and stores them through Put like a range.
// names is shared by all tables of the unit, so a holding and an input field cannot have the same
// name.
void ReadMapField(const toml::table& item, MapUnit& unit, MapTable table, Given& given,
                  std::set<std::string>& names) {
    TableReader reader(item, NamedContext("in field", "in a field", item), kFieldKeys);
    MapField field;
    // Dereferenced without a test because ReadUnit sends an item here just when it contains the
    // key name.
    field.name = *reader.Text("name");
    field.table = table;
    if (HoldsBits(table)) {
        Refuse(item, "field " + Quoted(field.name) + " is for registers (holding or input), not " +
                         std::string(MapTableKey(table)));
    }
    if (!names.insert(field.name).second) {
        Refuse(*reader.Take("name"), "a second field named " + Quoted(field.name) + " in unit " +
                                         std::to_string(unit.address));
    }
    const auto address = reader.Whole("address", kAddressRange);
    if (!address) {
        Refuse(item, "field " + Quoted(field.name) + " needs an address");
    }
    field.address = static_cast<std::uint16_t>(*address);
    ReadFieldShape(reader, field.type, field.order, field.scale);
    if (field.scale == 0) {
        Refuse(*reader.Take("scale"), "scale cannot be 0");
    }
    field.value = reader.Number("value").value_or(0.0);
    const auto registers = modbus::EncodeField(field.value, field.type, field.order, field.scale);
    if (!registers) {  // 0, the value left out, fits every type
        Refuse(*reader.Take("value"), "field " + Quoted(field.name) + ": " +
                                          AsWritten(*reader.Take("value")) + " does not fit " +
                                          std::string(modbus::FieldTypeName(field.type)) +
                                          (field.scale == 1.0 ? "" : " at its scale"));
    }
    // The encoding decides how many addresses the field takes: with two registers at address 100
    // it takes 100 and 101, and a range that also gives 101 is refused.
    Put(unit, table, given, item, field.address, *registers,
        static_cast<std::int64_t>(registers->size()));
    unit.fields.push_back(std::move(field));
}

// Reads one [[unit]] table. An item that contains name is a field; one without it is a range.
MapUnit ReadUnit(const toml::table& table) {
    // Looked at before the reader exists, since the reader's context text is to name the unit. The
    // number is not checked yet at this point; Whole does that below.
    const auto* number = table.get("address");
    TableReader reader(table,
                       number != nullptr && number->is_integer()
                           ? "in unit " + std::to_string(number->as_integer()->get())
                           : "in a unit",
                       kUnitKeys);
    MapUnit unit;
    unit.line = table.source().begin.line;
    const auto address = reader.Whole("address", kServedUnitRange);
    if (!address) {
        Refuse(table, "a unit needs an address (1 to 247)");
    }
    unit.address = static_cast<std::uint8_t>(*address);
    std::set<std::string> names;
    for (const MapTable kind : kTables) {
        const toml::array* items = reader.Array(MapTableKey(kind));
        if (items == nullptr) {
            continue;
        }
        // Made anew for each table, because the tables have separate addresses: coil 5 and holding
        // register 5 can both be given.
        Given given;
        for (const toml::node& node : *items) {
            const auto* item = node.as_table();
            if (item == nullptr) {
                Refuse(node, "each of " + std::string(MapTableKey(kind)) +
                                 " takes a table ({ address, count, values } or { name, "
                                 "address, type, ... }), not " +
                                 AsWritten(node));
            }
            if (item->contains("name")) {
                ReadMapField(*item, unit, kind, given, names);
            } else {
                ReadRange(*item, unit, kind, given);
            }
        }
    }
    return unit;
}

// Reads one [[fault]]: first which single kind it is and its value, then the conditions that say
// which requests it applies to and how often.
MapFault ReadFault(const toml::table& table) {
    TableReader reader(table, "in a fault", kFaultKeys);
    MapFault read;
    read.line = table.source().begin.line;
    // The kinds given, in the file's order: one, and only one.
    std::vector<std::pair<const toml::node*, const FaultKindInfo*>> given;
    for (const FaultKindInfo& kind : FaultKinds()) {
        if (const toml::node* node = reader.Take(kind.name)) {
            // The pointer stays good after the loop, as it points into the constant table behind
            // FaultKinds().
            given.emplace_back(node, &kind);
        }
    }
    std::sort(given.begin(), given.end(), [](const auto& a, const auto& b) {
        const auto& at = a.first->source().begin;
        const auto& other = b.first->source().begin;
        return at.line != other.line ? at.line < other.line : at.column < other.column;
    });
    if (given.empty()) {
        Refuse(table,
               "a fault needs one of delay, silent, crc-bad, wrong-unit, exception, "
               "short, extra or split");
    }
    if (given.size() > 1) {
        Refuse(*given[1].first, "a fault does one thing: " + std::string(given[1].second->name) +
                                    " after " + std::string(given[0].second->name));
    }
    const FaultKindInfo& kind = *given[0].second;
    read.fault.kind = kind.kind;
    if (kind.TakesValue()) {
        // The node was found above, so the key is there and the result can be dereferenced. The
        // range is the one FaultNamed applies.
        read.fault.value = *reader.Whole(kind.name, {kind.low, kind.high});
    } else if (!*reader.Bool(kind.name)) {
        // A kind without a value is switched on by true; false would be a fault that does nothing,
        // and is refused.
        Refuse(*given[0].first,
               std::string(kind.name) + " is written " + std::string(kind.name) + " = true");
    }
    if (const auto unit = reader.Whole("unit", kServedUnitRange)) {
        read.unit = static_cast<std::uint8_t>(*unit);
    }
    // Modbus function codes end at 127, since the high bit of the byte marks an exception reply.
    if (const auto function = reader.Whole("function", {1, 127})) {
        read.function = static_cast<std::uint8_t>(*function);
    }
    if (const auto address = reader.Whole("address", kAddressRange)) {
        read.address = static_cast<std::uint16_t>(*address);
    }
    // Held in 32 bits because the largest count, kLastAddress + 1, is one past the last address.
    read.count = static_cast<std::uint32_t>(reader.Whole("count", kCountRange).value_or(1));
    if (reader.Has("count") && !read.address) {
        Refuse(*reader.Take("count"), "count is of the addresses from address: give address");
    }
    read.every = reader.Whole("every", {1, INT32_MAX}).value_or(1);
    read.chance = reader.Number("chance");
    // Written as a negated range test so that nan, which TOML allows and which fails every
    // comparison, is refused as well.
    if (read.chance && !(*read.chance >= 0 && *read.chance <= 1)) {
        char written[32];
        (void)std::snprintf(written, sizeof written, "%g", *read.chance);
        Refuse(*reader.Take("chance"), std::string("chance takes 0.0 to 1.0, not ") + written);
    }
    // Asks the reader whether the key is there, because read.every is already 1 when it was left
    // out.
    if (read.chance && reader.Has("every")) {
        Refuse(*reader.Take("chance"), "chance cannot go with every: each says how often");
    }
    // TOML integers are signed 64-bit numbers, hence the upper limit.
    if (const auto seed = reader.Whole("seed", {0, INT64_MAX})) {
        if (!read.chance) {
            Refuse(*reader.Take("seed"), "seed is for chance");
        }
        read.seed = static_cast<std::uint64_t>(*seed);
    }
    return read;
}

// Reads the whole map, stopping at the first thing refused. A map without a name is called after
// its file.
Map ReadTop(const toml::table& table, const std::string& file) {
    TableReader top(table, "", kTopKeys);
    Map map;
    map.name = top.Text("name").value_or(BaseName(file));
    map.line = ReadLineSettings(top);
    const toml::node* node = top.Take("unit");
    if (node == nullptr) {
        Refuse(table, "no [[unit]]: a map needs one unit or more");
    }
    const toml::array* units = node->as_array();
    // is_array_of_tables also vouches for the as_table() calls in the loop, which are dereferenced
    // without a test.
    if (units == nullptr || !units->is_array_of_tables() || units->empty()) {
        Refuse(*node, "unit is written [[unit]], a table for each unit");
    }
    std::map<std::uint8_t, std::uint32_t> lines;  // each address's unit
    for (const toml::node& item : *units) {
        MapUnit unit = ReadUnit(*item.as_table());
        // Done before the unit is moved into the map, while its address and line can still be
        // read.
        const auto [taken, fresh] = lines.emplace(unit.address, unit.line);
        if (!fresh) {
            // The address node exists, as ReadUnit has refused a unit without one.
            Refuse(*item.as_table()->get("address"),
                   "a second unit " + std::to_string(unit.address) + ", as the one at line " +
                       std::to_string(taken->second));
        }
        map.units.push_back(std::move(unit));
    }
    if (const toml::node* faults = top.Take("fault")) {
        const toml::array* array = faults->as_array();
        if (array == nullptr || !array->is_array_of_tables()) {
            Refuse(*faults, "fault is written [[fault]], a table for each fault");
        }
        for (const toml::node& item : *array) {
            // Kept in the order of the file.
            map.faults.push_back(ReadFault(*item.as_table()));
        }
    }
    return map;
}

}  // namespace

// ReadUnit looks the tables up by these names, so they are part of the file format and have to
// match kUnitKeys.
std::string_view MapTableKey(MapTable table) {
    switch (table) {
        case MapTable::coils:
            return "coils";
        case MapTable::discreteInputs:
            return "discrete-inputs";
        case MapTable::holding:
            return "holding";
        case MapTable::input:
            return "input";
    }
    return "";
}

MapReading ReadMap(std::string_view text, const std::string& file) {
    Map map;
    // map is assigned once ReadTop has finished; when it refuses something, the fault is returned
    // and no half-read map gets out.
    if (auto fault =
            ReadToml(text, file, [&](const toml::table& top) { map = ReadTop(top, file); })) {
        return std::move(*fault);
    }
    return map;
}

// The path is passed on as the file name, so it also supplies the map's name when the text gives
// none.
MapReading ReadMapFile(const std::string& path) {
    auto text = FileText(path, "a map");
    if (auto* fault = std::get_if<PlanFault>(&text)) {
        return std::move(*fault);
    }
    return ReadMap(std::get<std::string>(text), path);
}

}  // namespace plan
