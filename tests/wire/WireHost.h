#pragma once
// A host with one loop and no thread of its own, as the wire's tests play it: poll() on the
// wire's descriptor (or, when the host reads, on what Watch() gives), take what waits.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "wire/Wire.h"

namespace wiretest {

using Clock = std::chrono::steady_clock;
using Kind = wire::Crossing::Kind;

struct Seen {
    Kind kind;
    wire::Stamp stamp;
    Clock::time_point due;
    std::string bytes;
    std::string text;
    std::uint32_t tag;
};

inline Seen SeenOf(const wire::Crossing& crossing) {
    return {crossing.kind,
            crossing.stamp,
            crossing.due,
            std::string(crossing.bytes.begin(), crossing.bytes.end()),
            std::string(crossing.text),
            crossing.tag};
}

class PollingHost {
  public:
    // reads: the wire was told HostReads(); the host polls what Watch() gives.
    explicit PollingHost(wire::Wire& wire, bool reads = false) : wire_(wire), reads_(reads) {}

    // Polls and takes until the crossings seen so far satisfy done, or 10 s pass.
    bool Until(const std::function<bool(const std::vector<Seen>&)>& done) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!done(seen)) {
            if (Clock::now() >= deadline) {
                return false;
            }
            reads_ ? LookWatching(deadline) : Look(deadline);
        }
        return true;
    }

    void TakeAll() {
        wire_.Take([this](const wire::Crossing& crossing) { seen.push_back(SeenOf(crossing)); });
    }

    std::string All(Kind kind) const {
        std::string all;
        for (const Seen& one : seen) {
            all += one.kind == kind ? one.bytes : "";
        }
        return all;
    }

    std::vector<Seen> seen;
    // Host reads: what the last Watch() gave for the device.
    pollfd watched{-1, 0, 0};

  private:
    static int Left(Clock::time_point until) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 10'000));
    }

    void Look(Clock::time_point deadline) {
        pollfd ready{wire_.Descriptor(), POLLIN, 0};
        if (::poll(&ready, 1, Left(deadline)) > 0) {
            TakeAll();
        }
    }

    void LookWatching(Clock::time_point deadline) {
        pollfd ready[2];
        const auto until = std::min(deadline, wire_.Watch(ready));
        watched = ready[1];
        if (::poll(ready, 2, Left(until)) >= 0) {
            wire_.Take(ready, [this](const wire::Crossing& crossing) {
                seen.push_back(SeenOf(crossing));
            });
        }
    }

    wire::Wire& wire_;
    bool reads_;
};

inline std::function<bool(const std::vector<Seen>&)> Got(Kind kind, const std::string& bytes) {
    return [kind, bytes](const std::vector<Seen>& seen) {
        std::string all;
        for (const Seen& one : seen) {
            all += one.kind == kind ? one.bytes : "";
        }
        return all.find(bytes) != std::string::npos;
    };
}

inline std::function<bool(const std::vector<Seen>&)> Told(Kind kind) {
    return [kind](const std::vector<Seen>& seen) {
        return std::any_of(seen.begin(), seen.end(),
                           [kind](const Seen& one) { return one.kind == kind; });
    };
}

inline std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline wire::Settings On(const std::string& path) {
    return {path, "COM1", {9600, line::pNone, 8, 1, {}}};
}

}  // namespace wiretest
