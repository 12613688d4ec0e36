/*
 * Tries a network port by opening it and discarding the result, blocks until that ends, and
 * returns the problem as text, empty on success.
 */
#include "port/NetworkProbe.h"

#include "NetworkOpening.h"
#include "Reconnection.h"

namespace port {

std::string ProbeNetworkPort(const std::string& path, std::int32_t baud, TParity parity,
                             std::uint16_t dataBits, std::uint16_t stopBits) {
    try {
        NetworkOpening::Wait({path, {}, {}, {baud, parity, dataBits, stopBits, {}}, {}});
        return {};
    } catch (const std::exception& problem) {
        // Said without the path, which the caller shows beside it.
        const std::string text = problem.what();
        const std::string named = path + ": ";
        // With path "h:1", "h:1: refused" comes back as "refused".
        return text.starts_with(named) ? text.substr(named.size()) : text;
    }
}

}  // namespace port
