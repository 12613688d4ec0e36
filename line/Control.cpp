/*
 * Puts flow control and RS-485 settings into words. Rs485Changes compares two modes field by field
 * while AddSwitch and AddDelay append to one shared string, so the order of its calls is the order
 * of the message, and fields that agree leave no trace.
 */
#include "line/Control.h"

namespace line {
namespace {

void AddSwitch(const char* what, bool asked, bool inForce, std::string& out) {
    if (asked != inForce) {
        // An empty out marks the first part, which gets no comma in front. The value in force
        // leads and the asked one follows in brackets.
        out += (out.empty() ? "" : ", ") + std::string(what) + (inForce ? " on" : " off") +
               (asked ? " (asked on)" : " (asked off)");
    }
}

void AddDelay(const char* what, std::uint32_t asked, std::uint32_t inForce, std::string& out) {
    if (asked != inForce) {
        out += (out.empty() ? "" : ", ") + std::string(what) + " " + std::to_string(inForce) +
               " ms (asked " + std::to_string(asked) + ")";
    }
}

}  // namespace

std::string_view FlowName(Flow flow) {
    // The enumerator is the index and is not checked, so kFlowNames has to keep the order of Flow
    // and flow has to be one of its enumerators.
    return kFlowNames[static_cast<std::size_t>(flow)];
}

std::string Rs485Text(const Rs485Mode& mode) {
    const auto onOff = [](bool on) { return on ? std::string(" on") : std::string(" off"); };
    return "rts-on-send" + onOff(mode.rtsOnSend) + " rts-after-send" + onOff(mode.rtsAfterSend) +
           " delay-before " + std::to_string(mode.delayBeforeSend) + " delay-after " +
           std::to_string(mode.delayAfterSend) + " rx-during-tx" + onOff(mode.rxDuringTx);
}

std::string Rs485Changes(const Rs485Mode& asked, const Rs485Mode& inForce) {
    std::string changes;
    AddSwitch("RS-485 mode", asked.enabled, inForce.enabled, changes);
    AddSwitch("RTS on send", asked.rtsOnSend, inForce.rtsOnSend, changes);
    AddSwitch("RTS after send", asked.rtsAfterSend, inForce.rtsAfterSend, changes);
    AddDelay("delay before send", asked.delayBeforeSend, inForce.delayBeforeSend, changes);
    AddDelay("delay after send", asked.delayAfterSend, inForce.delayAfterSend, changes);
    AddSwitch("receiving during sending", asked.rxDuringTx, inForce.rxDuringTx, changes);
    return changes;
}

}  // namespace line
