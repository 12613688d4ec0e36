#include "ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace porttest {

int RunInChild(const std::function<int()>& body, bool asNobody, const std::vector<gid_t>& groups) {
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        if (asNobody && (::setgroups(groups.size(), groups.data()) != 0 ||
                         ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                         ::setresuid(kNobody, kNobody, kNobody) != 0)) {
            ::_exit(125);
        }
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

DeviceHolder::DeviceHolder(const std::string& path, bool markExclusive) {
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(release, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    child_ = ::fork();
    if (child_ == 0) {
        ::close(release[1]);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                          (!markExclusive || ::ioctl(fd, TIOCEXCL) == 0);
        const char answer = held ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(ready[1], &answer, 1);
        char ignored;
        [[maybe_unused]] auto read = ::read(release[0], &ignored, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char answer = 'n';
    holding_ = child_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
}

DeviceHolder::~DeviceHolder() {
    Release();
}

void DeviceHolder::Release() {
    if (release_ >= 0) {
        ::close(release_);
        release_ = -1;
    }
    Reap();
}

void DeviceHolder::Kill() {
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
    }
    Release();
}

void DeviceHolder::Reap() {
    if (child_ > 0) {
        ::waitpid(child_, nullptr, 0);
        child_ = -1;
    }
    holding_ = false;
}

}  // namespace porttest
