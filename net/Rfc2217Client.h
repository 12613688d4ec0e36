#pragma once
// The client side of a telnet connection with the serial port options (RFC 2217): binary in
// both directions, COM-PORT-OPTION, then the line settings, the flow control, DTR and RTS
// (on unless a level was asked for). The opening is complete once the server has answered
// every one of them; the rate it answers may be up to kRateTolerancePercent from the one asked.
//
// A server in front of a device without modem lines (a pseudo-terminal) leaves SET-CONTROL
// DTR ON and RTS ON unanswered; each is followed by a request for the line's state, and the
// answer to either settles it, unless a level was asked for: then only that level does.
// With a break asked for (line::Control::breakMs), SET-CONTROL break on follows once every
// setting is answered; the opening holds it for its length and then ends it (EndBreak), and is
// complete once the server has answered both. Notifications (line and modem state) are taken and
// ignored. Options other than binary, suppress-go-ahead and COM-PORT-OPTION are refused.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Telnet.h"
#include "line/Settings.h"

namespace net {

class Rfc2217Client final : public telnet::Handler {
  public:
    enum class Purge : std::uint8_t { receive = 1, transmit = 2 };

    // out receives everything the client has to send, as it comes up.
    Rfc2217Client(const line::Settings& line, std::vector<std::uint8_t>& out);

    // Opens the negotiation.
    void Start();
    bool Complete() const;
    // What the server refused, once it did: "SET-PARITY mark (it answered none)".
    const std::optional<std::string>& Refusal() const { return refusal_; }
    // What is still unanswered, for the message of a timeout: "SET-BAUDRATE 9600, DTR on".
    std::string Unanswered() const;
    // Asks the server to drop what it holds of one direction's data.
    void RequestPurge(Purge what);
    // Asks the server to start or end a break on its line (SET-CONTROL 5, 6), unanswered.
    void RequestBreak(bool on);
    // The opening's break: answered on, and to be ended once its length has passed.
    bool BreakHolding() const { return break_ == BreakStage::holding; }
    void EndBreak();
    // Whether the server has answered any of the settings.
    bool AnsweredASetting() const { return answeredSetting_; }
    // The rate the server answered; 0 until it did.
    std::int32_t RateInForce() const { return rateInForce_; }

    void Option(std::uint8_t verb, std::uint8_t option) override;
    void Subnegotiation(std::span<const std::uint8_t> body) override;

  private:
    enum Setting { baud, dataSize, parity, stopSize, flow, dtr, rts, kSettings };
    enum class BreakStage { none, askedOn, holding, askedOff, done };
    struct OptionState {
        bool us = false;  // we perform it
        bool him = false;
        bool usAsked = false;
        bool himAsked = false;
    };

    void Send(std::initializer_list<std::uint8_t> bytes);
    void SendCommand(std::uint8_t code, std::span<const std::uint8_t> value);
    void SendSettings();
    void Answered(std::uint8_t code, std::span<const std::uint8_t> value);
    void Settle(Setting setting, bool accepted, const std::string& answer);
    // A modem line's answer: holds, whether it is what was wanted (SET-CONTROL code wanted).
    void SettleLine(Setting setting, bool holds, std::uint8_t wanted, unsigned answer);
    void Refuse(const std::string& what);
    // Starts the opening's break once every setting is answered.
    void StartBreakWhenSettled();
    void SettleBreak(unsigned answer);
    static bool Accepted(std::uint8_t option);
    OptionState& StateOf(std::uint8_t option);

    line::Settings line_;
    std::vector<std::uint8_t>& out_;
    OptionState binary_;
    OptionState comPort_;
    OptionState sga_;
    OptionState other_;
    bool settingsSent_ = false;
    bool settled_[kSettings] = {};
    std::optional<std::string> refusal_;
    std::int32_t rateInForce_ = 0;
    bool answeredSetting_ = false;
    BreakStage break_ = BreakStage::none;
};

}  // namespace net
