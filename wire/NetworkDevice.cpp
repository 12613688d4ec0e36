/*
 * Forwards the port's device calls to a net::Connection and turns its results into
 * Device::IoResult. Byte counts come back through the caller's references, unchanged on the way.
 */
#include "NetworkDevice.h"

#include "NetworkReconnection.h"

namespace wire {
namespace {

Device::IoResult FromNet(net::Connection::Io result) {
    switch (result) {
        case net::Connection::Io::done:
            return Device::IoResult::done;
        case net::Connection::Io::gone:
            return Device::IoResult::gone;
        case net::Connection::Io::failed:
            return Device::IoResult::failed;
    }
    // Reached only by a value outside the enumeration; with no default above, the compiler can
    // warn about an unhandled enumerator.
    return Device::IoResult::failed;
}

}  // namespace

NetworkDevice::NetworkDevice(std::unique_ptr<net::Connection> connection, std::string name)
    : connection_(std::move(connection)), name_(std::move(name)) {}

// Captures nothing, so it stays usable after this device is destroyed; the reconnection keeps a
// reference to opened, which must outlive it.
Reconnector NetworkDevice::HowToReconnect() const {
    return [](const OpenedAs& opened) { return std::make_unique<NetworkReconnection>(opened); };
}

Device::IoResult NetworkDevice::ReadSome(std::span<std::uint8_t> into, std::size_t& count,
                                         bool hungUp) {
    return FromNet(connection_->Receive(into, count, hungUp));
}

Device::IoResult NetworkDevice::WriteSome(std::span<const std::uint8_t> bytes,
                                          std::size_t& written) {
    return FromNet(connection_->Send(bytes, written));
}

void NetworkDevice::InForce(LineSettings& line) const {
    // A rate of 0 or less leaves the caller's value: 9600 asked stays 9600, while an answer of
    // 19200 replaces it.
    if (const std::int32_t rate = connection_->RateInForce(); rate > 0) {
        line.baud = rate;
    }
}

std::string NetworkDevice::WhyGone() const {
    const std::string& problem = connection_->Problem();
    return problem.empty() ? std::string() : "the server " + problem;
}

Device::IoResult NetworkDevice::WriteHeld() {
    return FromNet(connection_->SendOwn());
}

}  // namespace wire
