#pragma once
// What an opening in progress keeps: the port it opens and, for a network port, the wire's
// opening with the steps still to go.

#include <optional>

#include "ApdComPortImpl.h"
#include "port/PortOpening.h"
#include "wire/Opening.h"

namespace port {

struct PortOpening::State {
    explicit State(TApdComPort::Impl& opening) : port(opening) {}

    TApdComPort::Impl& port;
    std::optional<wire::Opening> opening;  // until it is open
    bool done = false;
};

}  // namespace port
