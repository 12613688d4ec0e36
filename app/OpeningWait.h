#pragma once
// Waits for a network port's opening without holding the GUI thread: while the port's opening
// steps on in the event loop (its descriptor on socket notifiers, its deadline on a timer), a
// small modal box names the server with a Cancel button, so the window keeps painting and
// takes no other input.

#include <QString>

#include "port/PortOpening.h"

namespace openingwait {

// Returns once the port is open (at once when it already is). Throws what the opening throws,
// and EOpenComm when the user cancelled it; the port stays closed either way.
void Wait(port::PortOpening& opening, const QString& server);

}  // namespace openingwait
