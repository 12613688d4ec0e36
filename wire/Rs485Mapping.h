#pragma once
// The kernel's RS-485 mode as the structure TIOCSRS485 takes and TIOCGRS485 gives, with no
// device involved.

#include <linux/serial.h>

#include "line/Control.h"
#include "line/Settings.h"

namespace wire {

serial_rs485 MapRs485(const line::Rs485Mode& mode);
// The mode a driver reports; flags it has beyond these are not ours and are ignored.
line::Rs485Mode Rs485Of(const serial_rs485& kernel);

}  // namespace wire
