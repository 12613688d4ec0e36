/*
 * Runs getaddrinfo on a detached thread and publishes the result in a Lookup that the thread and
 * the Resolver share. A numeric host is tried first on the caller's thread, since that needs no
 * name server. The result is stored under the mutex and then signalled through an eventfd, so
 * whoever wakes from poll finds Done true.
 */
#include "Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "posix/ErrorText.h"
#include "posix/UniqueFd.h"

namespace net {

// host and service are set before the thread starts and do not change afterwards, so they are read
// without the lock. The mutex guards finished, addresses and problem.
struct Resolver::Lookup {
    std::string host;
    std::string service;
    os::UniqueFd done{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
    mutable std::mutex mutex;
    bool finished = false;
    std::vector<SocketAddress> addresses;
    std::string problem;

    // Returns false when the name is not numeric and needs a real lookup.
    bool Run(int flags) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Without a socket type getaddrinfo would list the same address several times, once for
        // each type.
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV | flags;
        addrinfo* found = nullptr;
        const int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        // In the numeric attempt this error is no result: nothing is published, and the
        // constructor goes on to the real lookup. Other outcomes of that attempt are final.
        if (error == EAI_NONAME && (flags & AI_NUMERICHOST) != 0) {
            return false;
        }
        std::vector<SocketAddress> list;
        for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
            if (entry->ai_addrlen > sizeof(sockaddr_storage)) {
                continue;
            }
            SocketAddress address;
            std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
            address.length = entry->ai_addrlen;
            address.family = entry->ai_family;
            char text[INET6_ADDRSTRLEN] = {};
            // The address bytes sit at different places in the IPv4 and IPv6 structures, and
            // inet_ntop needs a pointer to the bytes themselves.
            const void* raw =
                entry->ai_family == AF_INET6
                    ? static_cast<const void*>(
                          &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr)
                    : static_cast<const void*>(
                          &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
            // If this fails the text stays empty, but the address is still usable for connecting.
            if (::inet_ntop(entry->ai_family, raw, text, sizeof text) != nullptr) {
                address.text = text;
            }
            list.push_back(address);
        }
        if (found != nullptr) {
            ::freeaddrinfo(found);
        }
        std::string why;
        if (error == EAI_SYSTEM) {
            why = "host " + host + " could not be looked up: " + os::ErrorText(errno);
        } else if (error == EAI_AGAIN) {
            why = "host " + host + " could not be looked up now (" + ::gai_strerror(error) + ")";
        } else if (error != 0) {
            why = "host " + host + " not found (" + ::gai_strerror(error) + ")";
        } else if (list.empty()) {
            why = "host " + host + " has no address";
        }
        {
            // All three change under one lock, so a reader that sees finished also sees the
            // matching addresses or problem.
            std::lock_guard lock(mutex);
            addresses = std::move(list);
            problem = std::move(why);
            finished = true;
        }
        const std::uint64_t one = 1;
        // Comes after the result is stored; the other way round, a poller could wake and find the
        // lookup unfinished. The counter is not read back here, so the descriptor stays readable.
        [[maybe_unused]] const auto written = ::write(done.Get(), &one, sizeof one);
        return true;
    }
};

Resolver::Resolver(const std::string& host, const std::string& service)
    : lookup_(std::make_shared<Lookup>()) {
    lookup_->host = host;
    lookup_->service = service;
    if (!lookup_->done.Valid()) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    // On success the result is already published and the descriptor readable, so the caller's
    // first poll returns at once.
    if (lookup_->Run(AI_NUMERICHOST)) {
        return;
    }
    // The thread keeps the lookup alive for as long as it runs, so it may outlive this object.
    std::thread([lookup = lookup_] { lookup->Run(0); }).detach();
}

Resolver::~Resolver() = default;

// The reference is good for as long as this Resolver lives; no lock is needed for a string that no
// longer changes.
const std::string& Resolver::Host() const {
    return lookup_->host;
}

const std::string& Resolver::Service() const {
    return lookup_->service;
}

int Resolver::Descriptor() const {
    return lookup_->done.Get();
}

bool Resolver::Done() const {
    std::lock_guard lock(lookup_->mutex);
    return lookup_->finished;
}

// Returns a copy made under the lock. Before the lookup is done the list is empty, which does not
// mean that the host has no address; check Done first.
std::vector<SocketAddress> Resolver::Addresses() const {
    std::lock_guard lock(lookup_->mutex);
    return lookup_->addresses;
}

std::string Resolver::Problem() const {
    std::lock_guard lock(lookup_->mutex);
    return lookup_->problem;
}

}  // namespace net
