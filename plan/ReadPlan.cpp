/*
 * Turns the text of a TOML plan into a Plan, or into a PlanFault that says where reading stopped.
 * ReadPlanFile loads the text and hands it to ReadPlan, whose callback runs ReadTop on the parsed
 * root table. ReadTop fills the plan-wide settings before ReadSteps, because a step's request may
 * fall back on the plan's unit. Reading ends at the first refusal, which is thrown from wherever
 * it is found.
 */
#include "plan/ReadPlan.h"

#include <map>

#include "PlanKeys.h"
#include "TomlFile.h"

namespace plan {
namespace {

// clang-format off
constexpr std::string_view kTopKeys[] = {
    "name", "port", "baud", "parity", "data-bits", "stop-bits", "flow", "dtr", "rts", "break",
    "rs485", "rs485-rts-on-send", "rs485-rts-after-send", "rs485-delay-before",
    "rs485-delay-after", "rs485-rx-during-tx", "echo", "reply-timeout", "unit", "delay",
    "stop-on-failure", "step"};

constexpr std::string_view kStepKeys[] = {
    "name", "send", "crc", "text", "read-coils", "read-discrete-inputs", "read-holding",
    "read-input", "write-coil", "write-register", "write-coils", "write-registers", "unit",
    "expect-exception", "expect-verdict", "expect", "values", "fields", "max-reply", "repeat",
    "pause", "delay", "echo", "reply-timeout"};
// clang-format on

Step ReadStep(const toml::table& table, const Plan& plan) {
    // The context is worked out from the raw table, since the reader's constructor may already
    // need it to refuse an unknown key.
    TableReader step(table, NamedContext("in step", "in a step", table), kStepKeys);
    Step read;
    read.line = table.source().begin.line;
    const auto name = step.Text("name");
    if (!name) {
        Refuse(table, "a step needs a name");
    }
    read.name = *name;
    read.request = ReadRequest(step, plan.unit);
    // The checks come after the request, because which of them are allowed depends on what it
    // reads.
    read.checks = ReadChecks(step, read.request);
    read.repeat = static_cast<int>(step.Whole("repeat", kRepeatRange).value_or(1));
    read.pauseMs = static_cast<int>(step.Whole("pause", kPauseRange).value_or(0));
    read.pacing = ReadPacing(step);
    return read;
}

std::vector<Step> ReadSteps(TableReader& top, const Plan& plan) {
    const toml::node* node = top.Take("step");
    if (node == nullptr) {
        Refuse(top.Table(), "no [[step]]: a plan needs one step or more");
    }
    const toml::array* steps = node->as_array();
    // Once this has passed, every item is a table, so the loop may dereference as_table()
    // unchecked.
    if (steps == nullptr || !steps->is_array_of_tables() || steps->empty()) {
        Refuse(*node, "step is written [[step]], a table for each step");
    }
    std::vector<Step> read;
    std::map<std::string, std::uint32_t> lines;  // each name's step
    for (const toml::node& item : *steps) {
        Step step = ReadStep(*item.as_table(), plan);
        // emplace keeps the first entry when the name is taken, so taken gives the line of the
        // earlier step. It has to run before step is moved from below.
        const auto [taken, fresh] = lines.emplace(step.name, step.line);
        if (!fresh) {
            Refuse(*item.as_table()->get("name"), "a second step named " + Quoted(step.name) +
                                                      ", as the one at line " +
                                                      std::to_string(taken->second));
        }
        read.push_back(std::move(step));
    }
    return read;
}

Plan ReadTop(const toml::table& table, const std::string& file) {
    TableReader top(table, "", kTopKeys);
    Plan plan;
    plan.name = top.Text("name").value_or(BaseName(file));
    plan.line = ReadLineSettings(top);
    plan.pacing = ReadPacing(top);
    // With no unit key plan.unit stays as it was, and a Modbus step must then give its own.
    if (const auto unit = top.Whole("unit", kUnitRange)) {
        plan.unit = static_cast<std::uint8_t>(*unit);
    }
    plan.stopOnFailure = top.Bool("stop-on-failure").value_or(false);
    plan.steps = ReadSteps(top, plan);
    return plan;
}

}  // namespace

std::string PlanFault::Text() const {
    if (line == 0) {
        return file + ": " + reason;
    }
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + reason;
}

PlanReading ReadPlan(std::string_view text, const std::string& file) {
    Plan plan;
    if (auto fault =
            ReadToml(text, file, [&](const toml::table& top) { plan = ReadTop(top, file); })) {
        return std::move(*fault);
    }
    return plan;
}

PlanReading ReadPlanFile(const std::string& path) {
    auto text = FileText(path, "a plan");
    if (auto* fault = std::get_if<PlanFault>(&text)) {
        return std::move(*fault);
    }
    return ReadPlan(std::get<std::string>(text), path);
}

}  // namespace plan
