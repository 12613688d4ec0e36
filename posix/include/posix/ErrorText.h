#pragma once
// The text of an errno value. strerror may share one buffer between threads; this does not.

#include <string>
#include <system_error>

namespace os {

inline std::string ErrorText(int error) {
    return std::generic_category().message(error);
}

}  // namespace os
