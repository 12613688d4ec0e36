/*
 * Splits a path made of a scheme, a host and a port number into its parts by looking at the text
 * alone; no name is looked up here. The same two prefixes serve the quick tests and the full
 * parse, so a path those tests accept gets past the parse's first step. A refusal comes back as an
 * empty optional with the reason in problem, which a successful parse leaves untouched.
 */
#include "posix/NetworkPath.h"

#include <algorithm>
#include <cctype>

namespace os {
namespace {

constexpr std::string_view kRfc2217 = "rfc2217://";
constexpr std::string_view kTcp = "tcp://";

bool IsPortNumber(std::string_view text) {
    // With at most five digits, no more than 99999, std::stoi below can neither throw nor
    // overflow. Leading zeros pass: "00080" counts as 80.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const int number = std::stoi(std::string(text));
    return number >= 1 && number <= 65535;
}

}  // namespace

bool IsNetworkPath(std::string_view path) {
    return path.starts_with(kRfc2217) || path.starts_with(kTcp);
}

bool IsRawNetworkPath(std::string_view path) {
    return path.starts_with(kTcp);
}

std::optional<NetworkPath> ParseNetworkPath(std::string_view path, std::string& problem) {
    NetworkPath parts;
    std::string_view rest;
    if (path.starts_with(kRfc2217)) {
        rest = path.substr(kRfc2217.size());
    } else if (path.starts_with(kTcp)) {
        parts.protocol = NetworkPath::Protocol::tcp;
        rest = path.substr(kTcp.size());
    } else {
        problem = "not a network port";
        return std::nullopt;
    }
    const std::string scheme(path.substr(0, path.size() - rest.size()));
    const std::string form = "the form is " + scheme + "HOST:PORT";
    std::string_view host;
    std::string_view service;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        // When the bracket ends the text, substr gives an empty string rather than throwing. In
        // "[::1]:23" close is 4, so the host is "::1" and the service starts at 6.
        if (close == std::string_view::npos || rest.substr(close + 1, 1) != ":") {
            problem = form + ", an IPv6 address in brackets";
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        service = rest.substr(close + 2);
    } else {
        // Splitting at the last colon turns "::1:23" into host "::1", and the colon left in the
        // host gives away the missing brackets.
        const auto colon = rest.rfind(':');
        if (colon == std::string_view::npos) {
            problem = form + "; the port number is missing";
            return std::nullopt;
        }
        host = rest.substr(0, colon);
        service = rest.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) {
            problem = form + "; an IPv6 address goes in brackets, [::1]";
            return std::nullopt;
        }
    }
    const bool blank = std::any_of(host.begin(), host.end(), [](char c) {
        return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '/';
    });
    if (host.empty() || blank) {
        problem = form + "; the host is missing or not a host name";
        return std::nullopt;
    }
    if (!IsPortNumber(service)) {
        problem = form + "; the port is a number from 1 to 65535";
        return std::nullopt;
    }
    parts.host = std::string(host);
    parts.service = std::string(service);
    return parts;
}

}  // namespace os
