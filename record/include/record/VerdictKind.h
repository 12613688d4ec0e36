#pragma once
// A request's verdict as one of a fixed set of names with no numbers in them, for series whose
// number must stay bounded however long a run goes: ok, no_reply, short_reply, crc_bad,
// wrong_unit, exception, wrong_function, length_bad, wrong_value, trailing, unexpected,
// no_echo, echo_only, echo_or_reply, broadcast, reply_to_broadcast, unexpected_verdict (an
// expected verdict that did not come), or the kind of a plan's check that failed
// (StepPart::check). An interrupted window has none.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/Entry.h"

namespace record {

// Empty for an interrupted window.
std::string_view VerdictKind(const Summary& summary);
// The kind of a judge's verdict on a Modbus request's reply, and whether it passed.
std::string_view VerdictKind(std::string_view verdict, bool pass);

// The judge's kinds but exception, which is counted with its code: a series for each can be
// there from the start, at 0.
std::span<const std::string_view> CountedFromTheStart();

// One more of verdict in a run's or a step's verdicts, each with its count, first come first.
void CountVerdict(std::vector<std::pair<std::string, int>>& counts, const std::string& verdict);

}  // namespace record
