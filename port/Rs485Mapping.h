#pragma once
// The kernel's RS-485 mode as the structure TIOCSRS485 takes and TIOCGRS485 gives, with no
// device involved.

#include <linux/serial.h>

#include "port/ApdComPort.h"

namespace port {

serial_rs485 MapRs485(const Rs485Mode& mode);
// The mode a driver reports; flags it has beyond these are not ours and are ignored.
Rs485Mode Rs485Of(const serial_rs485& kernel);

}  // namespace port
