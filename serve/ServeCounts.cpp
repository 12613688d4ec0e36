/*
 * Turns a run's counters into the closing summary, as text lines or as one JSON object. Both
 * writers add to the end of the caller's string and take their totals from the same sums, so the
 * two forms agree. ByUnitOf joins the answered and refused maps into one sorted by unit, then
 * function, and the writers rely on that order to group functions under their unit in a single
 * pass.
 */
#include "ServeCounts.h"

#include "Answer.h"

#include <cstdio>

#include "modbus/Frame.h"
#include "modbus/Request.h"

namespace serve {
namespace {

std::int64_t Sum(const std::map<std::pair<std::uint8_t, std::uint8_t>, std::int64_t>& counts) {
    std::int64_t sum = 0;
    for (const auto& [key, count] : counts) {
        sum += count;
    }
    return sum;
}

// "1 frame", "2 frames".
std::string Counted(std::int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Each unit's functions, answered and refused, in the order of unit and function.
using ByUnit =
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::pair<std::int64_t, std::int64_t>>;

// operator[] starts a missing pair at 0 and 0, so a function that was refused twice and not
// answered once still gets its entry, {0, 2}.
ByUnit ByUnitOf(const ServeCounts& counts) {
    ByUnit byUnit;
    for (const auto& [key, count] : counts.answered) {
        byUnit[key].first += count;
    }
    for (const auto& [key, count] : counts.exceptions) {
        byUnit[key].second += count;
    }
    return byUnit;
}

}  // namespace

// Broadcasts are added apart, being in neither map: 4 answered, 1 refused and 2 broadcasts make 7.
// Faults are left out, as they were done to requests already counted.
std::int64_t ServeCounts::Served() const {
    return Sum(answered) + Sum(exceptions) + broadcasts;
}

void AppendSummary(const ServeCounts& counts, std::string& out) {
    const std::int64_t refused = Sum(counts.exceptions);
    out += "served " + Counted(counts.Served(), "request", "requests") + ": " +
           std::to_string(Sum(counts.answered)) + " answered, " +
           Counted(refused, "exception", "exceptions");
    if (!counts.exceptionCodes.empty()) {
        std::string codes;
        for (const auto& [code, count] : counts.exceptionCodes) {
            // Room for the longest entry: the separator, two hex digits, the x with its space, a
            // 64-bit count of up to 20 characters and the ending zero come to 27.
            char text[32];
            (void)std::snprintf(text, sizeof text, "%s%02X x%lld", codes.empty() ? "" : ", ", code,
                                static_cast<long long>(count));
            codes += text;
        }
        out += " (" + codes + ")";
    }
    out += ", " + Counted(counts.broadcasts, "broadcast", "broadcasts");
    if (!counts.faults.empty()) {
        std::int64_t all = 0;
        std::string kinds;
        for (const auto& [kind, count] : counts.faults) {
            all += count;
            kinds += (kinds.empty() ? "" : ", ") + kind + " x" + std::to_string(count);
        }
        out += ", " + Counted(all, "fault", "faults") + " (" + kinds + ")";
    }
    out += "\n";
    // No 8-bit unit equals -1, so the first entry starts a line of its own, and a run without
    // entries writes no unit line.
    int unit = -1;
    for (const auto& [key, both] : ByUnitOf(counts)) {
        if (key.first != unit) {
            out += unit < 0 ? "" : "\n";
            out += "unit " + std::to_string(key.first) + ":";
            unit = key.first;
        } else {
            out += ",";
        }
        out += ' ';
        out += FunctionText(key.second);
        out += ' ';
        // The number is both outcomes together: 8 answered and 2 refused show as 10 (2
        // exceptions).
        out += std::to_string(both.first + both.second);
        if (both.second > 0) {
            out += " (" + Counted(both.second, "exception", "exceptions") + ")";
        }
    }
    if (unit >= 0) {
        out += "\n";
    }
    out += "ignored " + Counted(counts.Ignored(), "frame", "frames") + ": " +
           std::to_string(counts.badCrc) + " with a bad CRC, " + std::to_string(counts.otherUnits) +
           " for other units, " + std::to_string(counts.whileAnswering) + " while answering, " +
           std::to_string(counts.broadcastReads) + " broadcast reads\n";
}

void AppendSummaryJson(const ServeCounts& counts, std::string& out) {
    const auto number = [&out](std::int64_t value) { out += std::to_string(value); };
    out += "{\"type\":\"result\",\"served\":";
    number(counts.Served());
    out += ",\"answered\":";
    number(Sum(counts.answered));
    out += ",\"exceptions\":";
    number(Sum(counts.exceptions));
    out += ",\"exception_codes\":{";
    for (const auto& [code, count] : counts.exceptionCodes) {
        // The last character of out tells whether this is the first key: right after the brace no
        // comma is written, while after a count it is a digit.
        char key[16];
        (void)std::snprintf(key, sizeof key, "%s\"%02X\":", out.back() == '{' ? "" : ",", code);
        out += key;
        number(count);
    }
    out += "},\"broadcasts\":";
    number(counts.broadcasts);
    out += ",\"faults\":{";
    for (const auto& [kind, count] : counts.faults) {
        out += out.back() == '{' ? "\"" : ",\"";
        // kind goes out unescaped, so its name must hold no quote or backslash.
        out += kind;
        out += "\":";
        number(count);
    }
    out += "},\"units\":[";
    int unit = -1;
    for (const auto& [key, both] : ByUnitOf(counts)) {
        if (key.first != unit) {
            // A change of unit closes the previous unit's functions array and object before the
            // next is opened; the first has nothing to close.
            out += unit < 0 ? "{\"unit\":" : "]},{\"unit\":";
            number(key.first);
            out += ",\"functions\":[";
            unit = key.first;
        } else {
            out += ',';
        }
        out += "{\"function\":\"";
        out += FunctionText(key.second);
        out += "\",\"served\":";
        number(both.first + both.second);
        out += ",\"exceptions\":";
        number(both.second);
        out += '}';
    }
    // With no unit written only the units array is open; otherwise the last functions array and
    // its object are closed before it.
    out += unit < 0 ? "]" : "]}]";
    out += ",\"ignored\":{\"bad_crc\":";
    number(counts.badCrc);
    out += ",\"other_units\":";
    number(counts.otherUnits);
    out += ",\"while_answering\":";
    number(counts.whileAnswering);
    out += ",\"broadcast_reads\":";
    number(counts.broadcastReads);
    out += "}}\n";
}

}  // namespace serve
