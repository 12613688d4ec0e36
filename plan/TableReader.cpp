/*
 * Checks the keys and values of a parsed TOML table and words the faults. A TableReader refuses
 * unknown keys as it is built; its getters then look a key up through Take, give nothing when it
 * is absent and refuse a value of the wrong type. Every refusal ends in the Refuse that throws
 * Refused with a line and column. Quoted, AsWritten and TypeName describe the offending value for
 * the message.
 */
#include "TableReader.h"

#include <algorithm>
#include <span>
#include <utility>

#include "hex/Hex.h"
#include "modbus/Request.h"

namespace plan {
namespace {

std::string Between(const line::Range& range) {
    return std::to_string(range.low) + " to " + std::to_string(range.high);
}

}  // namespace

std::string Quoted(std::string_view text) {
    // Counted in bytes: a text of exactly 40 is shown whole, and one of 41 loses its last byte and
    // gains three dots.
    constexpr std::size_t kShown = 40;
    std::string quoted = "\"";
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        // char may be signed, and a byte such as 0xC3 would then be negative and pass for a
        // control character. As unsigned, bytes from 0x80 up are copied unchanged.
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            quoted += "\\x";
            hex::AppendHex(std::span(&byte, 1), hex::Spacing::none, quoted);
        } else {
            quoted += text[i];
        }
    }
    return quoted + (text.size() > kShown ? "...\"" : "\"");
}

// Just whole numbers and strings are shown by value. The rest are named by type, so 2.5 comes out
// as "a number with a fraction".
std::string AsWritten(const toml::node& node) {
    if (const auto* integer = node.as_integer()) {
        return std::to_string(integer->get());
    }
    if (const auto* text = node.as_string()) {
        return Quoted(text->get());
    }
    return TypeName(node);
}

void Refuse(const toml::source_region& at, std::string reason) {
    // Callers dereference pointers and optionals right after a Refuse, so it must never return.
    throw Refused{at.begin.line, at.begin.column, std::move(reason)};
}

void Refuse(const toml::node& at, std::string reason) {
    Refuse(at.source(), std::move(reason));
}

std::string TypeName(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::table:
            return "a table";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "a whole number";
        case toml::node_type::floating_point:
            return "a number with a fraction";
        case toml::node_type::boolean:
            return "true or false";
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time:
            return "a date or time";
        case toml::node_type::none:
            break;
    }
    return "nothing";
}

std::int64_t WholeValue(const toml::node& node, std::string_view name, const line::Range& range) {
    // as_integer gives null for a float, so 1.0 is refused even where 1 would do.
    const auto* integer = node.as_integer();
    if (integer == nullptr || !range.Contains(integer->get())) {
        Refuse(node, std::string(name) + " takes a whole number from " + Between(range) + ", not " +
                         AsWritten(node));
    }
    return integer->get();
}

std::string NamedContext(std::string_view what, std::string_view unnamed,
                         const toml::table& table) {
    // Looks at the table directly, as no reader exists yet. A name of the wrong type counts as
    // unnamed here and is left for Text to refuse later.
    const auto* name = table.get_as<std::string>("name");
    if (name == nullptr || name->get().empty()) {
        return std::string(unnamed);
    }
    return std::string(what) + " " + Quoted(name->get());
}

std::int64_t ItemValue(const toml::node& item, bool bits) {
    // A boolean counts only among bits. For registers it falls through to WholeValue, which
    // refuses it as not a whole number.
    if (const auto* flag = item.as_boolean(); flag != nullptr && bits) {
        return flag->get() ? 1 : 0;
    }
    return WholeValue(item, "each of values",
                      bits ? line::Range{0, 1} : line::Range{0, modbus::kLastRegisterValue});
}

TableReader::TableReader(const toml::table& table, std::string context,
                         std::span<const std::string_view> known)
    : table_(&table), context_(std::move(context)) {
    const toml::key* first = nullptr;
    for (const auto& [key, node] : table) {
        if (std::find(known.begin(), known.end(), key.str()) != known.end()) {
            continue;
        }
        const auto& at = key.source().begin;
        // When there is no first yet, at stands in for it just to bind the reference; the null
        // test below decides before positions are compared.
        const auto& firstAt = first == nullptr ? at : first->source().begin;
        if (first == nullptr || at.line < firstAt.line ||
            (at.line == firstAt.line && at.column < firstAt.column)) {
            first = &key;
        }
    }
    if (first != nullptr) {
        Refuse(first->source(), "unknown key '" + std::string(first->str()) + "'" +
                                    (context_.empty() ? "" : " " + context_));
    }
}

std::optional<std::int64_t> TableReader::Whole(std::string_view key, const line::Range& range) {
    const toml::node* node = Take(key);
    // An absent key is not a fault here. The caller decides whether to use a default or to refuse.
    if (node == nullptr) {
        return std::nullopt;
    }
    return WholeValue(*node, key, range);
}

std::optional<bool> TableReader::Bool(std::string_view key) {
    const toml::node* node = Take(key);
    if (node == nullptr) {
        return std::nullopt;
    }
    const auto* value = node->as_boolean();
    if (value == nullptr) {
        Refuse(*node, std::string(key) + " takes true or false, not " + AsWritten(*node));
    }
    return value->get();
}

std::optional<bool> TableReader::Switch(std::string_view key) {
    const toml::node* node = Take(key);
    if (node == nullptr) {
        return std::nullopt;
    }
    if (const auto* value = node->as_boolean()) {
        return value->get();
    }
    // The match is exact, so "ON" or "On" is refused.
    if (const auto* text = node->as_string(); text != nullptr && text->get() == "on") {
        return true;
    }
    if (const auto* text = node->as_string(); text != nullptr && text->get() == "off") {
        return false;
    }
    Refuse(*node, std::string(key) + " takes true or false (or \"on\" or \"off\"), not " +
                      AsWritten(*node));
}

std::optional<std::string> TableReader::Text(std::string_view key) {
    const toml::node* node = Take(key);
    if (node == nullptr) {
        return std::nullopt;
    }
    const auto* text = node->as_string();
    // An empty string is refused like a wrong type, so callers need not test the text they get. It
    // is written out as two quotes in the message.
    if (text == nullptr || text->get().empty()) {
        Refuse(*node, std::string(key) + " takes a string that is not empty, not " +
                          (text == nullptr ? AsWritten(*node) : "\"\""));
    }
    return text->get();
}

std::optional<double> TableReader::Number(std::string_view key) {
    const toml::node* node = Take(key);
    if (node == nullptr) {
        return std::nullopt;
    }
    // A number without a fraction is an integer node in TOML, so 10 has to be accepted and
    // converted here for it to work like 10.0.
    if (const auto* integer = node->as_integer()) {
        return static_cast<double>(integer->get());
    }
    if (const auto* real = node->as_floating_point()) {
        return real->get();
    }
    Refuse(*node, std::string(key) + " takes a number, not " + AsWritten(*node));
}

// The array still belongs to the table, and its items are not checked: each caller tests them
// itself.
const toml::array* TableReader::Array(std::string_view key) {
    const toml::node* node = Take(key);
    if (node == nullptr) {
        return nullptr;
    }
    const auto* array = node->as_array();
    if (array == nullptr) {
        Refuse(*node, std::string(key) + " takes an array, not " + AsWritten(*node));
    }
    return array;
}

// Gives just the node. The caller wraps it in a TableReader of its own to have its keys checked.
const toml::table* TableReader::Subtable(std::string_view key) {
    const toml::node* node = Take(key);
    if (node == nullptr) {
        return nullptr;
    }
    const auto* table = node->as_table();
    if (table == nullptr) {
        Refuse(*node, std::string(key) + " takes a table ({ ... }), not " + AsWritten(*node));
    }
    return table;
}

}  // namespace plan
