#pragma once
// Runs a piece of a test in a child process, optionally as the unprivileged user nobody, since
// root passes checks (exclusive use, file permissions) that bind every other user.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace porttest {

// The child's exit code (the value body returned), or -1 when it did not exit normally. With
// asNobody, the child runs as nobody, member of the given groups only.
int RunInChild(const std::function<int()>& body, bool asNobody,
               const std::vector<gid_t>& groups = {});

// Another program holding a device: a child process that opens it and takes the advisory lock
// (and with markExclusive the exclusive mark as well), then waits until it is released or
// killed. Releases it when destroyed.
class DeviceHolder {
  public:
    DeviceHolder(const std::string& path, bool markExclusive = false);
    ~DeviceHolder();
    DeviceHolder(const DeviceHolder&) = delete;
    DeviceHolder& operator=(const DeviceHolder&) = delete;

    bool Holding() const { return holding_; }
    void Release();  // the child lets go and ends
    void Kill();     // SIGKILL, as when the program crashes

  private:
    void Reap();

    pid_t child_ = -1;
    int release_ = -1;
    bool holding_ = false;
};

}  // namespace porttest
