#pragma once
// Serial ports that another machine serves: "rfc2217://HOST:PORT" (telnet with the serial
// port options) and "tcp://HOST:PORT" (raw bytes, no line settings). HOST is a name, an IPv4
// address or an IPv6 address in brackets; PORT a number.

#include <optional>
#include <string>
#include <string_view>

namespace os {

struct NetworkPath {
    enum class Protocol { rfc2217, tcp };
    Protocol protocol = Protocol::rfc2217;
    std::string host;     // without the brackets of an IPv6 address
    std::string service;  // the port number
};

// True when the path names a network port at all (by its scheme), well formed or not: such a
// path is never a file.
bool IsNetworkPath(std::string_view path);

// True when the path names a raw tcp:// port, which carries bytes and no line settings.
bool IsRawNetworkPath(std::string_view path);

// The parts of a network path; nothing, with problem saying why, when it is malformed or not a
// network path.
std::optional<NetworkPath> ParseNetworkPath(std::string_view path, std::string& problem);

}  // namespace os
