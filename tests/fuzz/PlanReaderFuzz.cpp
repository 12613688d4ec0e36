// The plan reader on any text: it never crashes or reads past its input, it says the same of
// the same text, a fault has a reason and a place inside the text (or none), and a plan it
// takes holds what the format promises: one step or more, unique names, every request within
// 1 to 255 bytes, a built request a whole Modbus frame, values as many as the read asks for.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "modbus/Field.h"
#include "modbus/Frame.h"
#include "plan/ReadPlan.h"

namespace {

std::size_t Lines(std::string_view text) {
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

const std::vector<std::uint8_t>* FrameOf(const plan::Request& request) {
    if (const auto* raw = std::get_if<plan::RawRequest>(&request)) {
        return &raw->bytes;
    }
    if (const auto* built = std::get_if<plan::ModbusRequest>(&request)) {
        FUZZ_CHECK(modbus::IsModbusFrame(built->frame));
        return &built->frame;
    }
    FUZZ_CHECK(!std::get<plan::TextRequest>(request).text.empty());
    return nullptr;
}

void CheckStep(const plan::Step& step) {
    FUZZ_CHECK(!step.name.empty());
    FUZZ_CHECK(step.repeat >= 1);
    FUZZ_CHECK(!(step.checks.expectException && step.checks.expectVerdict));
    const auto* frame = FrameOf(step.request);
    if (frame != nullptr) {
        FUZZ_CHECK(!frame->empty() && frame->size() <= modbus::kLongestRequest);
    }
    if (step.checks.values || !step.checks.fields.empty()) {
        FUZZ_CHECK(frame != nullptr);
        const auto quantity = modbus::ReadQuantity(*frame);
        FUZZ_CHECK(quantity.has_value());
        if (step.checks.values) {
            FUZZ_CHECK(step.checks.values->size() == *quantity);
        }
        for (const plan::Field& field : step.checks.fields) {
            FUZZ_CHECK(field.offset + modbus::RegistersOf(field.type) <= *quantity);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const plan::PlanReading reading = plan::ReadPlan(text, "fuzz.toml");
    FUZZ_CHECK(reading == plan::ReadPlan(std::string(text), "fuzz.toml"));

    if (const auto* fault = std::get_if<plan::PlanFault>(&reading)) {
        FUZZ_CHECK(!fault->reason.empty());
        FUZZ_CHECK(fault->file == "fuzz.toml");
        FUZZ_CHECK(fault->line <= Lines(text));
        FUZZ_CHECK(fault->Text().rfind("fuzz.toml:", 0) == 0);
        return 0;
    }
    const plan::Plan& read = std::get<plan::Plan>(reading);
    FUZZ_CHECK(!read.name.empty());
    FUZZ_CHECK(!read.steps.empty());
    std::set<std::string> names;
    for (const plan::Step& step : read.steps) {
        FUZZ_CHECK(names.insert(step.name).second);
        CheckStep(step);
    }
    return 0;
}
