/*
 * Runs net/'s opening and wraps the finished connection in a NetworkDevice, either in steps driven
 * by the caller's poll or in one blocking call. On both paths a net::OpenError leaves as the
 * port's own error, so callers handle one family of exceptions.
 */
#include "NetworkOpening.h"

#include "NetworkDevice.h"
#include "Reconnection.h"
#include "net/OpenError.h"
#include "wire/OpenError.h"

namespace wire {
namespace {

[[noreturn]] void Rethrow(const net::OpenError& error) {
    if (error.kind() == net::OpenError::Kind::refused) {
        throw Refused(error.what());
    }
    throw Unavailable(error.what());
}

std::string NameOf(const OpenedAs& opened) {
    return opened.portName.empty() ? opened.path : opened.path + " (" + opened.portName + ")";
}

}  // namespace

NetworkOpening::NetworkOpening(const OpenedAs& opened, Clock::time_point deadline,
                               std::shared_ptr<net::Resolver> running)
    : name_(NameOf(opened)) {
    try {
        // Built here rather than in the initializer list so that the try block covers it; name_ is
        // already set by then.
        opening_.emplace(opened.path, name_, opened.line, deadline, std::move(running));
    } catch (const net::OpenError& error) {
        Rethrow(error);
    }
}

std::shared_ptr<Device> NetworkOpening::Step(short revents) {
    try {
        if (auto connection = opening_->Step(revents)) {
            return std::make_shared<NetworkDevice>(std::move(connection), name_);
        }
        return nullptr;
    } catch (const net::OpenError& error) {
        Rethrow(error);
    }
}

std::shared_ptr<Device> NetworkOpening::Wait(const OpenedAs& opened) {
    try {
        const std::string name = NameOf(opened);
        auto connection = net::Opening::Wait(opened.path, name, opened.line, Clock::now() + Bound);
        return std::make_shared<NetworkDevice>(std::move(connection), name);
    } catch (const net::OpenError& error) {
        Rethrow(error);
    }
}

}  // namespace wire
