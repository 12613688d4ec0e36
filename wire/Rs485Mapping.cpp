/*
 * Translates the RS-485 mode to the kernel's structure and back, so that SerialDevice can set a
 * mode and then report what the driver kept of it.
 */
#include "Rs485Mapping.h"

namespace wire {
namespace {

std::uint32_t FlagIf(bool on, std::uint32_t flag) {
    return on ? flag : 0;
}

}  // namespace

serial_rs485 MapRs485(const line::Rs485Mode& mode) {
    // Zeroed first, so that the fields not mapped here reach the driver as 0.
    serial_rs485 kernel{};
    kernel.flags = FlagIf(mode.enabled, SER_RS485_ENABLED) |
                   FlagIf(mode.rtsOnSend, SER_RS485_RTS_ON_SEND) |
                   FlagIf(mode.rtsAfterSend, SER_RS485_RTS_AFTER_SEND) |
                   FlagIf(mode.rxDuringTx, SER_RS485_RX_DURING_TX);
    kernel.delay_rts_before_send = mode.delayBeforeSend;
    kernel.delay_rts_after_send = mode.delayAfterSend;
    return kernel;
}

line::Rs485Mode Rs485Of(const serial_rs485& kernel) {
    line::Rs485Mode mode;
    mode.enabled = (kernel.flags & SER_RS485_ENABLED) != 0;
    mode.rtsOnSend = (kernel.flags & SER_RS485_RTS_ON_SEND) != 0;
    mode.rtsAfterSend = (kernel.flags & SER_RS485_RTS_AFTER_SEND) != 0;
    mode.rxDuringTx = (kernel.flags & SER_RS485_RX_DURING_TX) != 0;
    // The delays pass unconverted in both directions; the kernel counts them in milliseconds.
    mode.delayBeforeSend = kernel.delay_rts_before_send;
    mode.delayAfterSend = kernel.delay_rts_after_send;
    return mode;
}

}  // namespace wire
