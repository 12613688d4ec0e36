#pragma once
// Why a line could not be opened, with the text the user reads.

#include <stdexcept>
#include <string>

namespace wire {

class OpenError : public std::runtime_error {
  public:
    enum class Kind {
        unavailable,  // does not exist, in use by another program or client, no room for it
        refused,      // anything else: no access, a setting the driver or server refused
    };

    OpenError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind WhatKind() const { return kind_; }

  private:
    Kind kind_;
};

inline OpenError Unavailable(const std::string& text) {
    return {OpenError::Kind::unavailable, text};
}
inline OpenError Refused(const std::string& text) {
    return {OpenError::Kind::refused, text};
}

}  // namespace wire
