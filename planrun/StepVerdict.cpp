/*
 * Puts a step's own checks on top of the judge's result, in a fixed order: the values, the named
 * fields, then the reply time. The first to fail replaces the verdict and ends the checking, while
 * a reply the judge failed keeps the judge's verdict. The fields are decoded before all this, so a
 * failed request can still show them.
 */
#include "StepVerdict.h"

#include <algorithm>
#include <cstdio>

#include "modbus/Field.h"

namespace planrun {

// Ten significant digits hide the rounding of binary fractions: 0.1 times 3 prints as 0.3.
std::string NumberText(double value) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

Checked CheckStep(const plan::Checks& checks, const modbus::Judgement& judgement,
                  std::optional<std::chrono::microseconds> replyTime) {
    Checked checked{judgement.verdict, judgement.pass, {}, {}};
    // A field that does not decode is left out here without a verdict; the field check below
    // reports it if the request gets that far.
    if (judgement.values) {
        for (const plan::Field& field : checks.fields) {
            if (const auto value = modbus::DecodeField(*judgement.values, field.offset, field.type,
                                                       field.order, field.scale)) {
                checked.fields.emplace_back(field.name, *value);
            }
        }
    }
    if (!checked.pass) {
        return checked;
    }
    // Changes checked in place and returns a copy, so the fields decoded so far go out with the
    // failure.
    auto fail = [&checked](std::string verdict, const char* kind) {
        checked.verdict = std::move(verdict);
        checked.pass = false;
        checked.kind = kind;
        return checked;
    };
    if (checks.values && judgement.values) {
        const std::vector<std::uint16_t>& got = *judgement.values;
        const std::vector<std::uint16_t>& want = *checks.values;
        for (std::size_t i = 0; i < want.size(); ++i) {
            // Tested inside the loop, so a wrong value is told before a missing one: against 5, 8,
            // 9 a reply of 5, 7 gives "value 2 is 7, want 8", and a reply of 5, 8 gives "2 values,
            // want 3".
            if (i >= got.size()) {
                return fail(
                    std::to_string(got.size()) + " values, want " + std::to_string(want.size()),
                    "wrong_values");
            }
            if (got[i] != want[i]) {
                return fail("value " + std::to_string(i + 1) + " is " + std::to_string(got[i]) +
                                ", want " + std::to_string(want[i]),
                            "wrong_values");
            }
        }
    }
    if (judgement.values) {
        for (const plan::Field& field : checks.fields) {
            // Looked up by name, as fields left out above shift the positions.
            const auto found = std::find_if(checked.fields.begin(), checked.fields.end(),
                                            [&](const auto& f) { return f.first == field.name; });
            if (found == checked.fields.end()) {
                return fail(field.name + " is past the registers read", "field_missing");
            }
            const double value = found->second;
            const std::string shown = field.name + " " + NumberText(value);
            if (field.equals && value != *field.equals) {
                return fail(
                    field.name + " is " + NumberText(value) + ", want " + NumberText(*field.equals),
                    "field_out_of_range");
            }
            // Both bounds are inclusive: a value equal to min or max passes.
            if (field.min && value < *field.min) {
                return fail(shown + " below " + NumberText(*field.min), "field_out_of_range");
            }
            if (field.max && value > *field.max) {
                return fail(shown + " above " + NumberText(*field.max), "field_out_of_range");
            }
        }
    }
    // Without a reply time the limit is not applied. The comparison is in exact microseconds: with
    // a limit of 50, 50000 us passes and 50001 us fails, though the verdict rounds it to 50.0 ms.
    if (checks.maxReplyMs && replyTime &&
        *replyTime > std::chrono::milliseconds(*checks.maxReplyMs)) {
        char text[64];
        (void)std::snprintf(text, sizeof text, "reply %.1f ms, at most %d",
                            double(replyTime->count()) / 1000.0, *checks.maxReplyMs);
        return fail(text, "slow_reply");
    }
    return checked;
}

}  // namespace planrun
