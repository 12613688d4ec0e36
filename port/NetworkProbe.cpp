#include "port/NetworkProbe.h"

#include "wire/Opening.h"

namespace port {

std::string ProbeNetworkPort(const std::string& path, std::int32_t baud, TParity parity,
                             std::uint16_t dataBits, std::uint16_t stopBits) {
    const std::string text = wire::Probe({path, {}, {baud, parity, dataBits, stopBits, {}}});
    // Said without the path, which the caller shows beside it.
    const std::string named = path + ": ";
    return text.starts_with(named) ? text.substr(named.size()) : text;
}

}  // namespace port
