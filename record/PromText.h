#pragma once
// The pieces of the Prometheus text format every family of series writes with: a family's
// HELP and TYPE lines, a sample's name and labels, and numbers as the format spells them.

#include <span>
#include <string>
#include <string_view>

namespace record::prom {

void AppendHead(std::string_view name, std::string_view help, std::string_view type,
                std::string& out);
// name{station="...",label="value",... without the closing brace, so a caller may add more; a
// label whose value is empty is left out, as Prometheus reads it.
void AppendSeries(std::string_view name, std::string_view station,
                  std::span<const std::string_view> labels, std::span<const std::string> values,
                  std::string& out);
// ,name="value" (or name="value" right after the brace), the value escaped as the format wants.
void AppendLabel(std::string_view name, std::string_view value, std::string& out);
// Shortest round-trip form; NaN, +Inf and -Inf as the format names them.
void AppendNumber(double value, std::string& out);

}  // namespace record::prom
