/*
 * Reads what a step's reply has to satisfy: an exception code or a verdict, a byte pattern, listed
 * values, decoded fields and a time limit. ReadChecks runs once the request is known and tests the
 * checks against it. Frame gives the outgoing bytes and NeedRead derives from them how much the
 * reply will carry, which bounds both values and fields. A check that cannot apply to the request
 * is refused here, before the run.
 */
#include <set>

#include "PlanKeys.h"
#include "modbus/Frame.h"

namespace plan {
namespace {

constexpr line::Range kExceptionRange{1, 255};
// Offsets count from 0, so the highest is one less than the most registers a read may ask for.
constexpr line::Range kOffsetRange{0, modbus::kMostRegistersRead - 1};

// The bytes that go out, when they are known before the run: a text is converted by it.
const std::vector<std::uint8_t>* Frame(const Request& request) {
    // The pointer returned leads into request itself and is good only as long as that lives. A
    // text request gives null.
    if (const auto* raw = std::get_if<RawRequest>(&request)) {
        return &raw->bytes;
    }
    if (const auto* built = std::get_if<ModbusRequest>(&request)) {
        return &built->frame;
    }
    return nullptr;
}

// The function and quantity of a read, which values and fields need.
struct Read {
    std::uint8_t function = 0;
    std::uint16_t quantity = 0;
};

// Works from the bytes rather than the request's key, so a raw send that forms a Modbus read can
// have values and fields too. With registers set, reads of bits are refused as well.
Read NeedRead(const Request& request, const toml::node& at, std::string_view key, bool registers) {
    const auto* frame = Frame(request);
    const auto quantity = frame != nullptr ? modbus::ReadQuantity(*frame) : std::nullopt;
    // The order matters: quantity is empty when frame is null, so the later tests dereference
    // frame only when there is one.
    if (!quantity || !modbus::IsModbusFrame(*frame) ||
        (registers && modbus::ReadsBits((*frame)[1]))) {
        Refuse(at, std::string(key) +
                       (registers ? " needs a read of registers (read-holding or read-input)"
                                  : " needs a read (read-coils, read-discrete-inputs, "
                                    "read-holding or read-input)"));
    }
    return {(*frame)[1], *quantity};
}

std::vector<std::uint16_t> ExpectedValues(const toml::array& array, const Read& read) {
    const bool bits = modbus::ReadsBits(read.function);
    // One value for each item read: a read of 10 coils needs 10 entries, not the bytes they pack
    // into.
    if (array.size() != read.quantity) {
        Refuse(array, "values lists " + std::to_string(array.size()) + ", the read asks for " +
                          std::to_string(read.quantity));
    }
    std::vector<std::uint16_t> values;
    for (const toml::node& item : array) {
        values.push_back(static_cast<std::uint16_t>(ItemValue(item, bits)));
    }
    return values;
}

// names is shared by the fields of one step and grows with each call, which is how a repeated name
// is noticed.
Field ReadField(const toml::node& node, const Read& read, std::set<std::string>& names) {
    const auto* table = node.as_table();
    if (table == nullptr) {
        Refuse(node, "each of fields takes a table ({ name, offset, type, ... }), not " +
                         AsWritten(node));
    }
    static constexpr std::string_view kKeys[] = {"name",  "offset", "type", "order",
                                                 "scale", "min",    "max",  "equals"};
    TableReader reader(*table, NamedContext("in field", "in a field", *table), kKeys);
    Field field;
    const auto name = reader.Text("name");
    if (!name) {
        Refuse(*table, "a field needs a name");
    }
    field.name = *name;
    if (!names.insert(field.name).second) {
        Refuse(*reader.Take("name"), "a second field named " + Quoted(field.name));
    }
    const auto offset = reader.Whole("offset", kOffsetRange);
    if (!offset) {
        Refuse(*table, "field " + Quoted(field.name) + " needs an offset");
    }
    field.offset = static_cast<std::size_t>(*offset);
    // Keys left out keep the defaults Field was built with, as the shape is passed by reference.
    ReadFieldShape(reader, field.type, field.order, field.scale);
    field.min = reader.Number("min");
    field.max = reader.Number("max");
    field.equals = reader.Number("equals");
    // Equal bounds are allowed and admit a single value.
    if (field.min && field.max && *field.min > *field.max) {
        Refuse(*reader.Take("max"), "field " + Quoted(field.name) + " has max below its min");
    }
    // The end is exclusive. In a read of 4 registers a u32, two registers wide, fits at offset 2
    // (2 + 2 = 4) but not at 3 (3 + 2 = 5).
    if (field.offset + modbus::RegistersOf(field.type) > read.quantity) {
        Refuse(*table, "field " + Quoted(field.name) + " (" +
                           std::string(modbus::FieldTypeName(field.type)) + " at " +
                           std::to_string(field.offset) + ") runs past the " +
                           std::to_string(read.quantity) + " registers read");
    }
    return field;
}

}  // namespace

// type, order and scale are both input and output: the caller sets its defaults in them, and just
// the keys present replace these.
void ReadFieldShape(TableReader& field, modbus::FieldType& type, modbus::WordOrder& order,
                    double& scale) {
    type = field.Choice("type", modbus::FieldTypeNamed, "u16, i16, u32, i32, f32, u64, i64 or f64")
               .value_or(type);
    order =
        field.Choice("order", modbus::WordOrderNamed, "ABCD, CDAB, BADC or DCBA").value_or(order);
    scale = field.Number("scale").value_or(scale);
}

Checks ReadChecks(TableReader& step, const Request& request) {
    Checks checks;
    if (const auto code = step.Whole("expect-exception", kExceptionRange)) {
        const auto* frame = Frame(request);
        // A text request has no frame known yet, so it is refused here along with raw bytes that
        // are not a Modbus frame.
        if (frame == nullptr || !modbus::IsModbusFrame(*frame)) {
            Refuse(*step.Take("expect-exception"), "expect-exception needs a Modbus request");
        }
        checks.expectException = static_cast<std::uint8_t>(*code);
    }
    checks.expectVerdict = step.Text("expect-verdict");
    if (checks.expectException && checks.expectVerdict) {
        Refuse(*step.Take("expect-verdict"),
               "expect-verdict cannot go with expect-exception: each is the step's pass condition");
    }
    if (const auto expect = step.Text("expect")) {
        checks.expect = modbus::ReplyPattern::Parse(*expect);
        // Parse gives nothing for a malformed pattern, and the fault is then placed at the value
        // of expect.
        if (!checks.expect) {
            Refuse(*step.Take("expect"),
                   "expect takes hex pairs, ?? for any byte, not " + Quoted(*expect));
        }
    }
    if (const toml::array* values = step.Array("values")) {
        // Passing false lets values go with reads of bits as well as of registers; fields below
        // insist on registers.
        checks.values = ExpectedValues(*values, NeedRead(request, *values, "values", false));
    }
    if (const toml::array* fields = step.Array("fields")) {
        const Read read = NeedRead(request, *fields, "fields", true);
        // Made anew for each step, so two steps may use the same field name.
        std::set<std::string> names;
        for (const toml::node& field : *fields) {
            checks.fields.push_back(ReadField(field, read, names));
        }
    }
    if (const auto ms = step.Whole("max-reply", kReplyTimeoutRange)) {
        checks.maxReplyMs = static_cast<int>(*ms);
    }
    return checks;
}

}  // namespace plan
