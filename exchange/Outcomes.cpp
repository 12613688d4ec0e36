/*
 * Supplies the fixed refusal texts and the two counter texts; nothing here keeps state.
 */
#include "exchange/Outcomes.h"

namespace exchange {

// The pointer is to a string literal, so it stays valid throughout and is not freed by the caller.
const char* RefusalText(Refusal reason) {
    switch (reason) {
        case Refusal::portNotOpen:
            return "Error: The com port is not open yet, click the Com Parms\r\nbutton to open a "
                   "port";
        case Refusal::noAsciiString:
            return "Error: There is not an ASCII string to send";
        case Refusal::notBinary:
            return "Error: Could not convert string to send to binary";
        case Refusal::oddOrEmpty:
            return "Error: No string or odd number of characters";
    }
    // Reached by a value that has no case above: a Refusal added without one gets empty text.
    return "";
}

std::string RequestsText(std::int32_t requests) {
    return "Requests: " + std::to_string(requests);
}

std::string ResponsesText(std::int32_t responses) {
    return "Responses: " + std::to_string(responses);
}

}  // namespace exchange
