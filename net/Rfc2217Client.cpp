/*
 * Keeps the client's half of an RFC 2217 negotiation as a state machine: the server's commands
 * come in through Option() and Subnegotiation(), and what is to be sent is appended to out_ for
 * the owner to write. Start() makes the offers, and the server's DO for COM-PORT-OPTION releases
 * the line settings in one batch. Answered() matches the replies by code and ticks them off in
 * settled_; the last one starts the break, if one is wanted, which the owner ends with EndBreak().
 * The first refusal is kept, and Complete() stays false from then on.
 */
#include "Rfc2217Client.h"

#include <array>

#include "line/Settings.h"

namespace net {
namespace {

using namespace telnet;

// Client codes of COM-PORT-OPTION; the server answers with the code plus 100.
constexpr std::uint8_t kSetBaudRate = 1;
constexpr std::uint8_t kSetDataSize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopSize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kPurgeData = 12;
constexpr std::uint8_t kServerOffset = 100;

// SET-CONTROL values.
constexpr std::uint8_t kNoFlowControl = 1;
constexpr std::uint8_t kXonXoffFlowControl = 2;
constexpr std::uint8_t kHardwareFlowControl = 3;
constexpr std::uint8_t kBreakOn = 5;
constexpr std::uint8_t kBreakOff = 6;
constexpr std::uint8_t kAskDtr = 7;
constexpr std::uint8_t kDtrOn = 8;
constexpr std::uint8_t kDtrOff = 9;
constexpr std::uint8_t kAskRts = 10;
constexpr std::uint8_t kRtsOn = 11;
constexpr std::uint8_t kRtsOff = 12;

// The name of a SET-PARITY value; 0 asks for the parity in force.
std::string ParityName(unsigned value) {
    // Takes a raw byte from the server as well as our own code, so a value that stands for no
    // parity is shown as its number.
    if (const auto parity = line::ParityOfRfc2217(value)) {
        return std::string(line::SpellingOf(*parity).name);
    }
    return value == 0 ? "?" : std::to_string(value);
}

// RFC 2217 codes one and a half stop bits as 3; 1 and 2 read as themselves.
std::string StopSizeName(unsigned value) {
    return value == 3 ? "1.5" : std::to_string(value);
}

// The two ask codes read as "unknown" because a server that sends one back cannot tell the line's
// state. A value without a name, such as 4, becomes "control 4".
std::string ControlName(unsigned value) {
    switch (value) {
        case 1:
            return "no flow control";
        case 2:
            return "XON/XOFF flow control";
        case 3:
            return "hardware flow control";
        case kBreakOn:
            return "break on";
        case kBreakOff:
            return "break off";
        case kAskDtr:
            return "DTR unknown";
        case kDtrOn:
            return "DTR on";
        case kDtrOff:
            return "DTR off";
        case kAskRts:
            return "RTS unknown";
        case kRtsOn:
            return "RTS on";
        case kRtsOff:
            return "RTS off";
        default:
            return "control " + std::to_string(value);
    }
}

std::uint8_t ParityCode(line::TParity parity) {
    return line::SpellingOf(parity).rfc2217;
}

// There is no default label, so a compiler can warn when a new kind of flow control is not
// handled.
std::uint8_t FlowCode(line::Flow flow) {
    switch (flow) {
        case line::Flow::rtsCts:
            return kHardwareFlowControl;
        case line::Flow::xonXoff:
            return kXonXoffFlowControl;
        case line::Flow::none:
            break;
    }
    return kNoFlowControl;
}

// A modem line: its SET-CONTROL codes, and the level asked for (none: on, as the opening
// leaves it, and then a server that cannot tell is taken at its word).
struct ModemLine {
    std::uint8_t ask;
    std::uint8_t on;
    std::uint8_t off;
    std::optional<bool> level;

    // With no level given, on is requested and Holds() is lenient: for DTR both 8 and 7 pass and 9
    // fails. With off asked for, 9 alone passes.
    std::uint8_t Wanted() const { return level.value_or(true) ? on : off; }
    // The ask's own code back means the server cannot tell (no modem lines): enough only when
    // no level was asked for.
    bool Holds(unsigned answer) const { return level ? answer == Wanted() : answer != off; }
};

ModemLine Dtr(const line::Control& control) {
    return {kAskDtr, kDtrOn, kDtrOff, control.dtr};
}

ModemLine Rts(const line::Control& control) {
    return {kAskRts, kRtsOn, kRtsOff, control.rts};
}

}  // namespace

// The settings are copied, but out is kept as a reference: the vector has to outlive this object.
Rfc2217Client::Rfc2217Client(const line::Settings& line, std::vector<std::uint8_t>& out)
    : line_(line), out_(out) {}

// Must run before the server's replies are fed in. The asked marks let Option() tell an answer to
// these offers from a request of the server's: an answer gets no further reply, and a no to one of
// them is a refusal.
void Rfc2217Client::Start() {
    binary_.usAsked = binary_.himAsked = true;
    comPort_.usAsked = true;
    Send({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, COM_PORT_OPTION});
}

// Binary is needed in both directions, COM-PORT-OPTION only on our side. Once this turns true,
// Subnegotiation() ignores what still arrives.
bool Rfc2217Client::Complete() const {
    if (refusal_ || !binary_.us || !binary_.him || !comPort_.us) {
        return false;
    }
    if (line_.control.breakMs > 0 && break_ != BreakStage::done) {
        return false;
    }
    for (const bool settled : settled_) {
        if (!settled) {
            return false;
        }
    }
    return true;
}

// Lists the gaps in the order the requests go out, joined by commas, for instance "SET-BAUDRATE
// 9600, SET-CONTROL DTR on".
std::string Rfc2217Client::Unanswered() const {
    std::string list;
    const auto add = [&](bool missing, const std::string& what) {
        if (missing) {
            list += (list.empty() ? "" : ", ") + what;
        }
    };
    add(!binary_.us || !binary_.him, "TELNET BINARY");
    add(!comPort_.us, "COM-PORT-OPTION");
    add(!settled_[baud], "SET-BAUDRATE " + std::to_string(line_.baud));
    add(!settled_[dataSize], "SET-DATASIZE " + std::to_string(line_.dataBits));
    add(!settled_[parity], "SET-PARITY " + ParityName(ParityCode(line_.parity)));
    add(!settled_[stopSize], "SET-STOPSIZE " + std::to_string(line_.stopBits));
    add(!settled_[flow], "SET-CONTROL " + ControlName(FlowCode(line_.control.flow)));
    add(!settled_[dtr], "SET-CONTROL " + ControlName(Dtr(line_.control).Wanted()));
    add(!settled_[rts], "SET-CONTROL " + ControlName(Rts(line_.control).Wanted()));
    const bool breakWanted = line_.control.breakMs > 0;
    // Break on is listed until the server has granted it; from holding onwards only break off is
    // missing.
    add(breakWanted && (break_ == BreakStage::none || break_ == BreakStage::askedOn),
        "SET-CONTROL break on");
    add(breakWanted && break_ != BreakStage::done, "SET-CONTROL break off");
    return list;
}

// Leaves break_ alone, so it can also be used after the opening. Within the opening the callers
// move break_ on first.
void Rfc2217Client::RequestBreak(bool on) {
    const std::array<std::uint8_t, 1> value = {on ? kBreakOn : kBreakOff};
    SendCommand(kSetControl, value);
}

// Does nothing unless the break is being held, so repeated calls send its end only once.
void Rfc2217Client::EndBreak() {
    if (break_ == BreakStage::holding) {
        break_ = BreakStage::askedOff;
        RequestBreak(false);
    }
}

// Called after each answer, and the test for BreakStage::none lets the request out only once.
// After a refusal there is no point in a break, as the opening can no longer complete.
void Rfc2217Client::StartBreakWhenSettled() {
    if (line_.control.breakMs == 0 || break_ != BreakStage::none || refusal_) {
        return;
    }
    for (const bool settled : settled_) {
        if (!settled) {
            return;
        }
    }
    break_ = BreakStage::askedOn;
    RequestBreak(true);
}

// An answer counts only while one is awaited; in the other stages it changes nothing. A start has
// to be answered with exactly 5, whereas for the end the arrival of an answer is enough.
void Rfc2217Client::SettleBreak(unsigned answer) {
    if (break_ == BreakStage::askedOn) {
        if (answer != kBreakOn) {
            Refuse("SET-CONTROL break on (it answered " + ControlName(answer) + ")");
            return;
        }
        break_ = BreakStage::holding;
    } else if (break_ == BreakStage::askedOff) {
        // Some servers answer the end of a break with the value of its start: the answer is
        // what counts, as the line cannot stay in break once the server has taken the end.
        break_ = BreakStage::done;
    }
}

// The enumerators of Purge are the values sent. The server's answer is not tracked: Answered()
// lets that code fall through to its default.
void Rfc2217Client::RequestPurge(Purge what) {
    const std::array<std::uint8_t, 1> value = {static_cast<std::uint8_t>(what)};
    SendCommand(kPurgeData, value);
}

// Suppress-go-ahead is agreed to when the server brings it up, but Start() does not offer it.
bool Rfc2217Client::Accepted(std::uint8_t option) {
    return option == BINARY || option == SGA || option == COM_PORT_OPTION;
}

// Options without a state of their own share other_, wiped on each call. They therefore count as
// off and unasked: a WILL or DO is turned down every time, and a WONT or DONT needs no reply.
Rfc2217Client::OptionState& Rfc2217Client::StateOf(std::uint8_t option) {
    switch (option) {
        case BINARY:
            return binary_;
        case COM_PORT_OPTION:
            return comPort_;
        case SGA:
            return sga_;
        default:
            other_ = {};
            return other_;
    }
}

// WILL and WONT speak of the server's side (him), DO and DONT of ours (us). For an accepted option
// a reply goes out only if the state changes and we had not asked; replying to each confirmation
// would let the two ends answer one another without end.
void Rfc2217Client::Option(std::uint8_t verb, std::uint8_t option) {
    OptionState& state = StateOf(option);
    const bool asked = verb == WILL || verb == WONT ? state.himAsked : state.usAsked;
    switch (verb) {
        case WILL:
            if (option == COM_PORT_OPTION || !Accepted(option)) {
                Send({IAC, DONT, option});  // only the client side of it is ours
            } else if (!state.him) {
                state.him = true;
                if (!asked) {
                    Send({IAC, DO, option});
                }
            }
            state.himAsked = false;
            break;
        case WONT:
            // Only a WONT that answers our DO is a refusal. One that withdraws an option in force
            // is confirmed with DONT, and a repeated one gets no reply because him is false by
            // then.
            if (asked && option == BINARY) {
                Refuse("TELNET BINARY (it answered WONT BINARY)");
            } else if (state.him) {
                Send({IAC, DONT, option});
            }
            state.him = false;
            state.himAsked = false;
            break;
        case DO:
            if (!Accepted(option)) {
                Send({IAC, WONT, option});
            } else if (!state.us) {
                state.us = true;
                if (!asked) {
                    Send({IAC, WILL, option});
                }
            }
            state.usAsked = false;
            break;
        case DONT:
            // As with WONT, but for our side, where a no to COM-PORT-OPTION is final too: without
            // it not one setting can be sent.
            if (asked && option == BINARY) {
                Refuse("TELNET BINARY (it answered DONT BINARY)");
            } else if (asked && option == COM_PORT_OPTION) {
                Refuse("COM-PORT-OPTION: it does not serve a serial port over RFC 2217");
            } else if (state.us) {
                Send({IAC, WONT, option});
            }
            state.us = false;
            state.usAsked = false;
            break;
        default:
            break;
    }
    // The settings wait only for COM-PORT-OPTION, not for binary, which Complete() checks
    // separately. settingsSent_ keeps a later command from sending them again.
    if (comPort_.us && !settingsSent_) {
        SendSettings();
    }
}

void Rfc2217Client::Subnegotiation(std::span<const std::uint8_t> body) {
    // The body holds the option, the command code and then the value, so two bytes are the least
    // that can be told apart. Nothing that comes before our settings went out can be an answer to
    // them.
    if (body.size() < 2 || body[0] != COM_PORT_OPTION || !settingsSent_ || Complete()) {
        return;
    }
    answeredSetting_ = true;
    const std::uint8_t code = body[1];
    // Answers lie above 100: 101 becomes 1, the answer to SET-BAUDRATE.
    if (code > kServerOffset) {
        Answered(static_cast<std::uint8_t>(code - kServerOffset), body.subspan(2));
    }
}

void Rfc2217Client::SendSettings() {
    settingsSent_ = true;
    const auto rate = static_cast<std::uint32_t>(line_.baud);
    // The rate travels as four bytes, highest first: 115200 is 0x0001C200 and goes out as 00 01 C2
    // 00.
    const std::array<std::uint8_t, 4> baudValue = {
        static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
        static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate)};
    SendCommand(kSetBaudRate, baudValue);
    const std::array<std::uint8_t, 1> size = {static_cast<std::uint8_t>(line_.dataBits)};
    SendCommand(kSetDataSize, size);
    const std::array<std::uint8_t, 1> parityValue = {ParityCode(line_.parity)};
    SendCommand(kSetParity, parityValue);
    const std::array<std::uint8_t, 1> stop = {static_cast<std::uint8_t>(line_.stopBits)};
    SendCommand(kSetStopSize, stop);
    const ModemLine dtrLine = Dtr(line_.control);
    const ModemLine rtsLine = Rts(line_.control);
    // Each modem line is set first and asked about after, so the answer to the question tells the
    // state the request left. With no flow control and no levels given, the values are 1, 8, 7,
    // 11, 10.
    for (const std::uint8_t control :
         {FlowCode(line_.control.flow), dtrLine.Wanted(), kAskDtr, rtsLine.Wanted(), kAskRts}) {
        const std::array<std::uint8_t, 1> value = {control};
        SendCommand(kSetControl, value);
    }
}

void Rfc2217Client::Answered(std::uint8_t code, std::span<const std::uint8_t> value) {
    // An answer too short to hold its value is dropped; the setting stays open and is named in the
    // timeout message.
    if (value.empty()) {
        return;
    }
    const unsigned first = value[0];
    switch (code) {
        case kSetBaudRate: {
            if (value.size() < 4) {
                return;
            }
            // The bytes are widened to 32 bits unsigned before the shift; as a plain int, a first
            // byte of 128 or more would be shifted into the sign bit.
            const std::uint32_t rate = (std::uint32_t{value[0]} << 24) |
                                       (std::uint32_t{value[1]} << 16) |
                                       (std::uint32_t{value[2]} << 8) | value[3];
            // The server's port may make the rate only approximately, as a local one does.
            if (!settled_[baud] && line::RateWithinTolerance(line_.baud, rate)) {
                rateInForce_ = static_cast<std::int32_t>(rate);
            }
            Settle(baud, line::RateWithinTolerance(line_.baud, rate),
                   "SET-BAUDRATE " + std::to_string(line_.baud) + " (it answered " +
                       std::to_string(rate) + ", more than " +
                       std::to_string(line::kRateTolerancePercent) + " % away)");
            break;
        }
        case kSetDataSize:
            Settle(dataSize, first == line_.dataBits,
                   "SET-DATASIZE " + std::to_string(line_.dataBits) + " (it answered " +
                       std::to_string(first) + ")");
            break;
        case kSetParity:
            Settle(parity, first == ParityCode(line_.parity),
                   "SET-PARITY " + ParityName(ParityCode(line_.parity)) + " (it answered " +
                       ParityName(first) + ")");
            break;
        case kSetStopSize:
            Settle(stopSize, first == line_.stopBits,
                   "SET-STOPSIZE " + std::to_string(line_.stopBits) + " (it answered " +
                       StopSizeName(first) + ")");
            break;
        case kSetControl:
            // The value alone tells which setting a SET-CONTROL answer belongs to: up to 3 flow
            // control, 7 to 9 DTR, 10 to 12 RTS.
            if (first <= kHardwareFlowControl) {
                const std::uint8_t wanted = FlowCode(line_.control.flow);
                Settle(flow, first == wanted,
                       "SET-CONTROL " + ControlName(wanted) + " (it answered " +
                           ControlName(first) + ")");
            } else if (first >= kAskDtr && first <= kDtrOff) {
                SettleLine(dtr, Dtr(line_.control).Holds(first), Dtr(line_.control).Wanted(),
                           first);
            } else if (first >= kAskRts && first <= kRtsOff) {
                SettleLine(rts, Rts(line_.control).Holds(first), Rts(line_.control).Wanted(),
                           first);
            } else {
                SettleBreak(first);  // 4 to 6: the break's state
            }
            break;
        default:
            break;  // notifications, the signature, purge answers
    }
    // Stands after the switch so that the answer which settles the last setting also sends the
    // break request, without waiting for more input.
    StartBreakWhenSettled();
}

// The judgement is already made in holds; wanted serves only to word the refusal.
void Rfc2217Client::SettleLine(Setting setting, bool holds, std::uint8_t wanted, unsigned answer) {
    Settle(setting, holds,
           "SET-CONTROL " + ControlName(wanted) + " (it answered " + ControlName(answer) + ")");
}

// The first accepted answer stands. With DTR on asked for, a server may answer 8 to the request
// and 7 to the question after it: the 8 settles it, and the 7, a refusal by itself, is passed
// over.
void Rfc2217Client::Settle(Setting setting, bool accepted, const std::string& answer) {
    if (settled_[setting]) {
        return;
    }
    if (!accepted) {
        Refuse(answer);
        return;
    }
    settled_[setting] = true;
}

// Keeps the first refusal, so the message names what went wrong first. Nothing is sent or closed
// here; the owner finds it through Refusal().
void Rfc2217Client::Refuse(const std::string& what) {
    if (!refusal_) {
        refusal_ = what;
    }
}

// Only appends, so the order of the calls is the order on the wire.
void Rfc2217Client::Send(std::initializer_list<std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

// The value goes through AppendEscaped() because a 255 inside it would be read as IAC; the frame
// goes through Send() unescaped, as its IACs are meant as such.
void Rfc2217Client::SendCommand(std::uint8_t code, std::span<const std::uint8_t> value) {
    Send({IAC, SB, COM_PORT_OPTION, code});
    AppendEscaped(value, out_);
    Send({IAC, SE});
}

}  // namespace net
