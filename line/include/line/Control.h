#pragma once
// What a line may need beyond its rate, parity and sizes: flow control, the modem lines held
// at a level and the kernel's RS-485 mode (their ranges are in Settings.h). The defaults are the
// plain port: no flow control, DTR and RTS as the opening leaves them (raised), no RS-485, no
// break.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace line {

enum class Flow { none, rtsCts, xonXoff };

// "none", "rtscts", "xonxoff": the names the command line and the record use, in the order
// of Flow.
inline constexpr std::array<std::string_view, 3> kFlowNames{"none", "rtscts", "xonxoff"};

// The kernel's RS-485 mode of a serial driver; delays in milliseconds.
struct Rs485Mode {
    bool enabled = false;
    bool rtsOnSend = true;
    bool rtsAfterSend = false;
    std::uint32_t delayBeforeSend = 0;
    std::uint32_t delayAfterSend = 0;
    bool rxDuringTx = false;

    bool operator==(const Rs485Mode&) const = default;
};

struct Control {
    Flow flow = Flow::none;
    std::optional<bool> dtr;  // none: as the opening leaves it
    std::optional<bool> rts;
    Rs485Mode rs485;
    // A break of this length before the first data, in milliseconds; 0: none. An RFC 2217
    // opening sends it once every setting is answered and completes only when the server has
    // answered its start and its end; for a serial device the host arms the port's own break
    // before the first send instead.
    std::uint32_t breakMs = 0;

    bool operator==(const Control&) const = default;
};

std::string_view FlowName(Flow flow);
// The flow of a name in any case ("RTSCTS"), or nothing.
std::optional<Flow> FlowNamed(std::string_view name);

// The mode as the record shows it: "rts-on-send on rts-after-send off delay-before 100
// delay-after 5 rx-during-tx on".
std::string Rs485Text(const Rs485Mode& mode);

// What the kernel changed of the mode asked for, for a message: "RTS after send on (asked
// off), delay before send 100 ms (asked 150)"; "" when it kept all of it.
std::string Rs485Changes(const Rs485Mode& asked, const Rs485Mode& inForce);

}  // namespace line
