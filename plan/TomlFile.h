#pragma once
// What a plan and a map share of their files: the text of the file, the guard and the parser in
// front of the reading, and a Refused turned into the file's fault.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "TableReader.h"
#include "plan/ReadPlan.h"

namespace plan {

// "station.toml" of "tests/station.toml".
std::string BaseName(const std::string& file);

// The top table of the TOML in text handed to read, which throws Refused for a fault; the
// fault of the text or of the reading, with its place; none when read took it.
std::optional<PlanFault> ReadToml(std::string_view text, const std::string& file,
                                  const std::function<void(const toml::table&)>& read);

// The text of the file at path, at most kLargestPlan bytes; what (a plan, a map) names it in
// the fault of one too large.
std::variant<std::string, PlanFault> FileText(const std::string& path, std::string_view what);

}  // namespace plan
