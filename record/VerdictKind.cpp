/*
 * Reduces a request's verdict to a short name that can be counted. The overload for a summary
 * settles interrupted windows, failed plan checks and missing verdicts itself, and passes other
 * texts to the second overload, which matches them by how they begin. CountVerdict tallies strings
 * in a list.
 */
#include "record/VerdictKind.h"

#include <algorithm>
#include <array>
#include <utility>

namespace record {
namespace {

// Not the full set: "exception", "unexpected_verdict" and a plan's own check names can be returned
// below without being listed here.
constexpr std::array<std::string_view, 15> kFromTheStart{
    "ok",
    "no_reply",
    "short_reply",
    "crc_bad",
    "wrong_unit",
    "wrong_function",
    "length_bad",
    "wrong_value",
    "trailing",
    "unexpected",
    "no_echo",
    "echo_only",
    "echo_or_reply",
    "broadcast",
    "reply_to_broadcast",
};

}  // namespace

std::span<const std::string_view> CountedFromTheStart() {
    return kFromTheStart;
}

std::string_view VerdictKind(const Summary& summary) {
    if (summary.closed == Summary::Closed::interrupted) {
        return {};
    }
    if (summary.step != nullptr && !summary.step->check.empty()) {
        // This is a view into the step's own string, so a caller that keeps the kind must copy it.
        return summary.step->check;
    }
    const std::string_view verdict = summary.judgement.verdict;
    if (verdict.empty() || verdict == "as expected") {
        return Passed(summary) ? "ok" : "no_reply";
    }
    return VerdictKind(verdict, summary.judgement.pass);
}

std::string_view VerdictKind(std::string_view verdict, bool pass) {
    // An expected verdict that did not come ("CRC ok, want exception 03").
    if (!pass && !verdict.starts_with("unexpected at") &&
        verdict.find(", want ") != std::string_view::npos) {
        // With pass true the same text goes on to the table and gives "ok".
        return "unexpected_verdict";
    }
    // The judge's texts by how they begin: the rest of some ("exception 02 (...)",
    // "trailing 3 bytes") holds numbers.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kKinds{{
        {"CRC ok", "ok"},
        {"no reply", "no_reply"},
        {"short reply", "short_reply"},
        {"CRC bad", "crc_bad"},
        {"wrong unit", "wrong_unit"},
        {"exception", "exception"},
        {"wrong function", "wrong_function"},
        {"length bad", "length_bad"},
        {"wrong value", "wrong_value"},
        {"trailing", "trailing"},
        {"unexpected", "unexpected"},
        {"no echo", "no_echo"},
        {"echo only", "echo_only"},
        {"echo or reply", "echo_or_reply"},
        {"reply to a broadcast", "reply_to_broadcast"},
    }};
    for (const auto& [text, kind] : kKinds) {
        // No entry is the beginning of another, so at most one matches and their order does not
        // matter.
        if (verdict.starts_with(text)) {
            return kind;
        }
    }
    if (verdict == "broadcast") {
        return "broadcast";
    }
    // A text the table does not know still gets a kind, from pass alone.
    return pass ? "ok" : "unexpected";
}

void CountVerdict(std::vector<std::pair<std::string, int>>& counts, const std::string& verdict) {
    // The linear search keeps the list in order of first appearance.
    const auto found = std::find_if(counts.begin(), counts.end(),
                                    [&](const auto& counted) { return counted.first == verdict; });
    if (found == counts.end()) {
        counts.emplace_back(verdict, 1);
    } else {
        ++found->second;
    }
}

}  // namespace record
