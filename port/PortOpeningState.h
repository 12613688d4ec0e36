#pragma once
// What an opening in progress keeps: the port it opens, what it opens, and for a network port
// the steps still to go.

#include <optional>

#include "ApdComPortImpl.h"
#include "NetworkOpening.h"
#include "Reconnection.h"
#include "port/PortOpening.h"

namespace port {

struct PortOpening::State {
    explicit State(TApdComPort::Impl& opening) : port(opening) {}

    TApdComPort::Impl& port;
    OpenedAs opened;
    std::optional<NetworkOpening> network;  // a network port until it is open
    bool done = false;
};

}  // namespace port
