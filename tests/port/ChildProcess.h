#pragma once
// Runs a piece of a test in a child process, optionally as the unprivileged user nobody, since
// root passes checks (exclusive use, file permissions) that bind every other user.

#include <functional>

namespace porttest {

// The child's exit code (the value body returned), or -1 when it did not exit normally.
int RunInChild(const std::function<int()>& body, bool asNobody);

}  // namespace porttest
