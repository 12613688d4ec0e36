/*
 * Reads the line settings and the pacing out of a TOML table and refuses values that are wrong
 * alone or together. Each key is fetched through the TableReader by name; a key that is left out
 * leaves its optional empty, so the caller can tell "not given" from a value. ReadLineSettings
 * reads all its keys first and then compares rts with flow and rs485, since those checks need the
 * finished settings.
 */
#include <algorithm>

#include "PlanKeys.h"
#include "devices/PortPath.h"

namespace plan {
namespace {

std::optional<std::string> Port(TableReader& top) {
    auto port = top.Text("port");
    if (!port) {
        return port;
    }
    // Four characters starting with COM or com are taken as a port number, and the last must be
    // from '1' to '0' + kComCount: COM0 and COMx are refused here. Other text is returned as a
    // path.
    const bool com =
        port->size() == 4 && (port->rfind("COM", 0) == 0 || port->rfind("com", 0) == 0);
    if (com && ((*port)[3] < '1' || (*port)[3] > '0' + devices::kComCount)) {
        Refuse(*top.Take("port"),
               "port takes COM1 to COM4 or the path of a device, not " + Quoted(*port));
    }
    return port;
}

// Asks for a TOML integer, so 1.0 or "1" is refused just as 3 is.
std::optional<std::uint16_t> StopBits(TableReader& top) {
    const toml::node* node = top.Take("stop-bits");
    if (node == nullptr) {
        return std::nullopt;
    }
    const auto* bits = node->as_integer();
    if (bits == nullptr || std::find(line::kStopBits.begin(), line::kStopBits.end(), bits->get()) ==
                               line::kStopBits.end()) {
        Refuse(*node, "stop-bits takes 1 or 2, not " + AsWritten(*node));
    }
    return static_cast<std::uint16_t>(bits->get());
}

// Has three results: nothing when rs485 is not given, a default mode when it is given as off, and
// a filled one when it is on.
std::optional<line::Rs485Mode> Rs485(TableReader& top) {
    static constexpr std::string_view kSettings[] = {"rs485-rts-on-send", "rs485-rts-after-send",
                                                     "rs485-delay-before", "rs485-delay-after",
                                                     "rs485-rx-during-tx"};
    const auto enabled = top.Bool("rs485");
    if (!enabled.value_or(false)) {
        // With the mode off these keys would have no effect, so one that is given is refused
        // instead of being ignored.
        for (const std::string_view key : kSettings) {
            if (const toml::node* node = top.Take(key)) {
                Refuse(*node, std::string(key) + " is a setting of rs485, which is not on");
            }
        }
        return enabled ? std::optional(line::Rs485Mode{}) : std::nullopt;
    }
    line::Rs485Mode mode;
    mode.enabled = true;
    mode.rtsOnSend = top.Switch("rs485-rts-on-send").value_or(mode.rtsOnSend);
    mode.rtsAfterSend = top.Switch("rs485-rts-after-send").value_or(mode.rtsAfterSend);
    mode.rxDuringTx = top.Switch("rs485-rx-during-tx").value_or(mode.rxDuringTx);
    mode.delayBeforeSend = static_cast<std::uint32_t>(
        top.Whole("rs485-delay-before", line::kRs485DelayRange).value_or(0));
    mode.delayAfterSend = static_cast<std::uint32_t>(
        top.Whole("rs485-delay-after", line::kRs485DelayRange).value_or(0));
    return mode;
}

// "a, b or c"
template <typename Names, typename Spell>
std::string OneOf(const Names& names, Spell spell) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // For three names the separators are none, ", " and " or "; for two, the second is already
        // the last and gets " or ".
        text += i == 0 ? "" : (i + 1 == names.size() ? " or " : ", ");
        text += spell(names[i]);
    }
    return text;
}

}  // namespace

LineSettings ReadLineSettings(TableReader& top) {
    LineSettings settings;
    settings.port = Port(top);
    if (const auto baud = top.Whole("baud", line::kRateRange)) {
        settings.baud = static_cast<std::int32_t>(*baud);
    }
    settings.parity = top.Choice("parity", line::ParityNamed,
                                 OneOf(line::kParities, [](const line::ParitySpelling& spelling) {
                                     return std::string(spelling.name);
                                 }));
    if (const auto bits = top.Whole("data-bits", line::kDataBitsRange)) {
        settings.dataBits = static_cast<std::uint16_t>(*bits);
    }
    settings.stopBits = StopBits(top);
    settings.flow = top.Choice(
        "flow", line::FlowNamed,
        OneOf(line::kFlowNames, [](std::string_view name) { return std::string(name); }));
    settings.dtr = top.Switch("dtr");
    settings.rts = top.Switch("rts");
    if (const auto length = top.Whole("break", line::kBreakRange)) {
        settings.breakMs = static_cast<int>(*length);
    }
    settings.rs485 = Rs485(top);
    // Tests whether rts was given, not its value, so switching it off is refused with rtscts too.
    // An empty flow compares unequal and passes.
    if (settings.rts && settings.flow == line::Flow::rtsCts) {
        Refuse(*top.Take("rts"), "rts cannot go with flow rtscts, which drives RTS itself");
    }
    // rs485 given as off is a mode with enabled unset, so its presence alone must not refuse rts.
    if (settings.rts && settings.rs485 && settings.rs485->enabled) {
        Refuse(*top.Take("rts"), "rts cannot go with rs485, whose mode drives RTS itself");
    }
    return settings;
}

Pacing ReadPacing(TableReader& table) {
    Pacing pacing;
    pacing.echo = table.Choice(
        "echo",
        [](std::string_view name) -> std::optional<modbus::EchoRule> {
            if (name == "auto") {
                return modbus::EchoRule::automatic;
            }
            if (name == "yes") {
                return modbus::EchoRule::yes;
            }
            if (name == "no") {
                return modbus::EchoRule::no;
            }
            // No value here means that the name is none of the three.
            return std::nullopt;
        },
        "auto, yes or no");
    if (const auto timeout = table.Whole("reply-timeout", kReplyTimeoutRange)) {
        pacing.replyTimeoutMs = static_cast<int>(*timeout);
    }
    if (const auto delay = table.Whole("delay", kDelayRange)) {
        pacing.delayMs = static_cast<int>(*delay);
    }
    return pacing;
}

}  // namespace plan
