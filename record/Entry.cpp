/*
 * Without a verdict a run passes when it received something and was not interrupted; with one, the
 * judgement alone decides.
 */
#include "record/Entry.h"

namespace record {

bool Passed(const Summary& summary) {
    if (!summary.judgement.verdict.empty()) {
        return summary.judgement.pass;
    }
    return summary.closed != Summary::Closed::interrupted && summary.received > 0;
}

std::string FailureText(const Summary& summary) {
    return summary.judgement.verdict.empty() ? "no reply" : summary.judgement.verdict;
}

}  // namespace record
