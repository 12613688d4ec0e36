#pragma once
// A network port connected to again: after a pause that grows from FirstPause to LastPause,
// a new connection, negotiated as the first one was (RFC 2217 settings sent again). Each
// attempt has the opening's bound; the worker polls it with its other descriptors, so closing the
// port never waits for one.

#include <optional>

#include "NetworkOpening.h"
#include "Reconnection.h"

namespace wire {

class NetworkReconnection final : public Reconnection {
  public:
    static constexpr std::chrono::milliseconds FirstPause{250};
    static constexpr std::chrono::milliseconds LastPause{4000};

    explicit NetworkReconnection(const OpenedAs& opened);

    int Descriptor() const override;
    short Events() const override;
    Clock::time_point NextLook() const override;
    std::shared_ptr<Device> Attempt(short revents) override;

  private:
    void Pause();

    const OpenedAs& opened_;
    std::optional<NetworkOpening> attempt_;
    std::shared_ptr<net::Resolver> lookup_;  // the last attempt's, which may still run
    std::chrono::milliseconds pause_{FirstPause};
    Clock::time_point nextTry_;
};

}  // namespace wire
