#pragma once
// Why a network connection could not be opened, with a text that names host, port and reason.

#include <stdexcept>
#include <string>

namespace net {

class OpenError : public std::runtime_error {
  public:
    enum class Kind {
        unreachable,  // no address, refused, in use, no answer in time, no resources
        refused,      // the server answered a setting with another value
    };

    OpenError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

}  // namespace net
