#pragma once
// Runs a piece of a test in a child process, optionally as another user, since root passes
// checks (exclusive use, file permissions) that bind every other user, and an owner passes
// checks that bind everybody else.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace porttest {

// Who runs the body of RunInChild.
enum class As {
    Me,  // this process's user
    // A user whom the exclusive mark binds: nobody when this process is root, else this
    // process's user.
    Unprivileged,
    // Nobody, a user who neither is root nor owns the files this process made, member of the
    // given groups only. As root, the real nobody; as anybody else, nobody in a user namespace
    // over the user's subordinate ids (newuidmap and newgidmap of the uidmap package).
    Stranger,
};

// Why As::Stranger cannot be had here, or nothing when it can; a test skips with the reason.
std::optional<std::string> StrangerUnavailable();

// The child's exit code (the value body returned), or -1 when it did not exit normally; 125
// when it could not become the user asked for. For As::Stranger, setup runs first, with root's
// rights over this process's files (the real root's or the namespace's), and the ids it uses
// are those of the namespace.
int RunInChild(const std::function<int()>& body, As as = As::Me,
               const std::vector<gid_t>& groups = {}, const std::function<int()>& setup = {});

// Runs a test's body in a child process with pseudo-terminals of its own (a devpts instance in
// a mount namespace, in a user namespace unless this process is root): numbers are handed out
// from 0, and no other program can take one. Failures of the body's assertions are printed by
// the child; the result is whether it had any (false also when the child could not be set up).
bool RunWithOwnTerminals(const std::function<void()>& body);

// Why RunWithOwnTerminals cannot work here, or nothing when it can; a test skips with the reason.
std::optional<std::string> OwnTerminalsUnavailable();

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
