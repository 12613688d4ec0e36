#pragma once
// A system call interrupted by a signal handler installed without SA_RESTART fails with EINTR
// having done nothing; it is simply made again. (Not for close(), which must not be retried.)

#include <cerrno>

namespace os {

template <typename Call>
auto RetryInterrupted(Call call) {
    for (;;) {
        const auto result = call();
        if (!(result == -1 && errno == EINTR)) {
            return result;
        }
    }
}

}  // namespace os
