#pragma once
// The opening of a network port (net/'s Opening) in the port's terms: its device and its
// errors. Polled by whoever opens: the host thread, or the worker reconnecting.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "Device.h"
#include "TermiosMapping.h"
#include "net/Opening.h"

namespace wire {

struct OpenedAs;

class NetworkOpening {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds Bound = net::Opening::Bound;

    // Throws OpenError (unavailable) for a malformed path or when no thread or socket can be had.
    // running: an earlier attempt's lookup, waited for while it runs (see net::Opening).
    NetworkOpening(const OpenedAs& opened, Clock::time_point deadline,
                   std::shared_ptr<net::Resolver> running = {});

    int Descriptor() const { return opening_->Descriptor(); }
    short Events() const { return opening_->Events(); }
    Clock::time_point Deadline() const { return opening_->Deadline(); }
    std::shared_ptr<net::Resolver> Lookup() const { return opening_->Lookup(); }
    // The device once it is open, else null. Throws OpenError (unavailable) when the port cannot be
    // reached, is in use or gave no answer in time, refused when the server refused a setting.
    std::shared_ptr<Device> Step(short revents);

    // The whole opening on this thread, within Bound.
    static std::shared_ptr<Device> Wait(const OpenedAs& opened);

  private:
    std::string name_;
    std::optional<net::Opening> opening_;
};

}  // namespace wire
