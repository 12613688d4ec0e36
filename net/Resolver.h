#pragma once
// Looks a host name up with getaddrinfo (IPv4 and IPv6) without making anybody wait for it:
// the lookup runs on a thread of its own and signals a descriptor that poll() watches. One
// that is given up (a deadline passed, the port closed) is left to finish on its own; nothing
// waits for it. A numeric address is taken at once, without a thread.

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

namespace net {

struct SocketAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
    std::string text;  // "127.0.0.1", "::1"
};

class Resolver {
  public:
    // Throws std::system_error when no thread can be started.
    Resolver(const std::string& host, const std::string& service);
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    const std::string& Host() const;
    const std::string& Service() const;
    // Readable once the lookup is done.
    int Descriptor() const;
    bool Done() const;
    // Once done: the addresses found, or why there are none.
    std::vector<SocketAddress> Addresses() const;
    std::string Problem() const;

  private:
    struct Lookup;
    std::shared_ptr<Lookup> lookup_;
};

}  // namespace net
