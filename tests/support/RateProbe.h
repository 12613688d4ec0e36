#pragma once
// The test's own reading of a terminal's rate through TCGETS2, independent of the component's.

#include <cstdint>

namespace testsupport {

// The output rate in force on fd; 0 when the call fails.
std::uint32_t OutputRateOf(int fd);

}  // namespace testsupport
