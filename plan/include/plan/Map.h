#pragma once
// A slave's map as its file gives it: the line at the top, then each unit it answers as, with
// its coils, discrete inputs, holding and input registers. A plain value; nothing here serves
// it.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "modbus/Field.h"
#include "plan/Plan.h"

namespace plan {

// The four tables of a unit, in the order of their read functions 01 to 04.
enum class MapTable { coils, discreteInputs, holding, input };

// A named value over holding or input registers; its registers are in the unit's table.
struct MapField {
    std::string name;
    MapTable table = MapTable::holding;
    std::uint16_t address = 0;
    modbus::FieldType type = modbus::FieldType::u16;
    modbus::WordOrder order = modbus::WordOrder::ABCD;
    double scale = 1.0;
    double value = 0;

    bool operator==(const MapField&) const = default;
};

struct MapUnit {
    std::uint8_t address = 1;  // 1 to 247
    std::uint32_t line = 0;    // where its table starts, for messages
    // Each address the map gives, with its value (a bit is 0 or 1); an address missing is
    // outside the map.
    std::array<std::map<std::uint16_t, std::uint16_t>, 4> tables;
    std::vector<MapField> fields;

    std::map<std::uint16_t, std::uint16_t>& Table(MapTable table) {
        return tables[static_cast<std::size_t>(table)];
    }
    const std::map<std::uint16_t, std::uint16_t>& Table(MapTable table) const {
        return tables[static_cast<std::size_t>(table)];
    }

    bool operator==(const MapUnit&) const = default;
};

// What a slave does wrong on demand, to a reply it would send: holds it delay ms longer, sends
// none (silent), sends it with a bad CRC, from another unit (wrong-unit), as exception N, only
// its first K bytes (short), with K bytes after it (extra), or with a gap of split ms inside it.
enum class FaultKind { delay, silent, crcBad, wrongUnit, exception, shortReply, extra, split };

struct Fault {
    FaultKind kind = FaultKind::silent;
    std::int64_t value = 0;  // the ms, the exception's code or the bytes; 0 for the others

    bool operator==(const Fault&) const = default;
};

// "delay=200", "silent", "crc-bad", ...: the fault as --fault names it.
std::string FaultText(const Fault& fault);
// "delay", "silent", "crc-bad", ...: its kind's name.
std::string_view FaultKindName(FaultKind kind);

// A fault the map asks for: the requests it meets (a unit, a function, addresses a request
// touches; each left out: any) and how often (every Nth of them, or each with a chance, from
// a seed for a run that repeats).
struct MapFault {
    Fault fault;
    std::uint32_t line = 0;  // where its table starts
    std::optional<std::uint8_t> unit;
    std::optional<std::uint8_t> function;
    std::optional<std::uint16_t> address;  // with count: the addresses from it
    std::uint32_t count = 1;
    std::int64_t every = 1;
    std::optional<double> chance;  // 0 to 1, instead of every
    std::optional<std::uint64_t> seed;

    bool operator==(const MapFault&) const = default;
};

struct Map {
    std::string name;  // the file's name unless the map gives one
    LineSettings line;
    std::vector<MapUnit> units;    // at least one, each address once
    std::vector<MapFault> faults;  // in the file's order: the first that meets a request

    bool operator==(const Map&) const = default;
};

// "coils", "discrete-inputs", "holding", "input": the map's key of each table.
std::string_view MapTableKey(MapTable table);

}  // namespace plan
