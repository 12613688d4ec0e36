/*
 * Maps a served request's outcome to a fixed word; the views point at literals, so they stay
 * valid, and a value outside the enumerators gives "ignored".
 */
#include "record/Served.h"

namespace record {

std::string_view OutcomeName(Served::Outcome outcome) {
    switch (outcome) {
        case Served::Outcome::answered:
            return "answered";
        case Served::Outcome::exception:
            return "exception";
        case Served::Outcome::fault:
            return "fault";
        case Served::Outcome::broadcast:
            return "broadcast";
        case Served::Outcome::ignored:
            return "ignored";
    }
    return "ignored";
}

}  // namespace record
