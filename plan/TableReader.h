#pragma once
// One TOML table of a plan read key by key: a key it does not know refused by name first, so a
// misspelt key is what is said of it, then each value taken with its type and range checked. A
// fault is thrown as Refused and becomes the plan's fault, with the place of the value (or of the
// key) it is about.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Toml.h"
#include "line/Settings.h"

namespace plan {

struct Refused {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::string reason;
};

[[noreturn]] void Refuse(const toml::source_region& at, std::string reason);
[[noreturn]] void Refuse(const toml::node& at, std::string reason);

// "a string", "an array", ... : what the file gave where something else belongs.
std::string TypeName(const toml::node& node);
// How the file wrote a value that does not fit: 40000, "fast" (control characters as \xNN, cut
// after 40 characters), an array.
std::string AsWritten(const toml::node& node);
std::string Quoted(std::string_view text);

class TableReader {
  public:
    // known: the keys the table may have; the first other key in the file's order is refused.
    // context follows a key's name in messages: "in step \"identity\"", or "".
    TableReader(const toml::table& table, std::string context,
                std::span<const std::string_view> known);

    const toml::table& Table() const { return *table_; }
    const std::string& Context() const { return context_; }

    // The node of key; none when the table has no such key.
    const toml::node* Take(std::string_view key) const { return table_->get(key); }
    bool Has(std::string_view key) const { return table_->contains(key); }

    std::optional<std::int64_t> Whole(std::string_view key, const line::Range& range);
    std::optional<bool> Bool(std::string_view key);
    // true or false, or the command line's "on" and "off".
    std::optional<bool> Switch(std::string_view key);
    // Not empty.
    std::optional<std::string> Text(std::string_view key);
    // A whole number or one with a fraction.
    std::optional<double> Number(std::string_view key);
    const toml::array* Array(std::string_view key);
    // One of a few names: named turns the text into its value, or none; choices lists them.
    template <typename Name>
    auto Choice(std::string_view key, Name named, const std::string& choices)
        -> decltype(named(std::string_view())) {
        const auto text = Text(key);
        if (!text) {
            return std::nullopt;
        }
        const auto value = named(*text);
        if (!value) {
            Refuse(*Take(key), std::string(key) + " takes " + choices + ", not " + Quoted(*text));
        }
        return value;
    }
    const toml::table* Subtable(std::string_view key);

  private:
    const toml::table* table_;
    std::string context_;
};

// "in step \"identity\"" for a table whose name is a string, else unnamed: what a table's
// messages say of it, known before its keys are checked.
std::string NamedContext(std::string_view what, std::string_view unnamed, const toml::table& table);

// The same checks for a node that is no table's value (an array's item): name says what it is.
std::int64_t WholeValue(const toml::node& node, std::string_view name, const line::Range& range);
// An item of values: a register 0 to 65535, or a bit as 0, 1, true or false.
std::int64_t ItemValue(const toml::node& item, bool bits);

}  // namespace plan
