/*
 * Forks children that run a caller's function as a chosen user and turns their exit codes into the
 * result. RunInChild forks directly, or goes through RunInNamespace when a process without root
 * wants to be nobody; there two pipes keep child and parent in step while the ids are mapped. The
 * functions that say why something is unavailable try the same setup in a probe child, once per
 * process, and word its exit code as a reason. DeviceHolder stands apart: its child reports over
 * one pipe and lives until the other is closed.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "posix/ErrorText.h"

namespace porttest {
namespace {

// Nobody's uid and gid, and also the number of subordinate ids needed: the namespace maps ids 1 to
// 65534, so that nobody is the last of them.
constexpr uid_t kNobody = 65534;
// This and kSetupFailed share the exit code with the body's own result and, in the probes, with
// errno values, which are recognised as such below 124. A body should return neither.
constexpr int kNoIdentity = 125;
constexpr int kSetupFailed = 124;

// The order matters: once the uid is given up, the process may no longer change its groups or gid.
// Real, effective and saved ids are all set, so there is no way back to root. After a false return
// the identity may be half changed, and the callers exit without running the body.
bool BecomeNobody(const std::vector<gid_t>& groups) {
    return ::setgroups(groups.size(), groups.data()) == 0 &&
           ::setresgid(kNobody, kNobody, kNobody) == 0 &&
           ::setresuid(kNobody, kNobody, kNobody) == 0;
}

struct IdRange {
    unsigned long first = 0;
    unsigned long count = 0;
};

// The user's subordinate ids in /etc/subuid or /etc/subgid, when they reach nobody.
std::optional<IdRange> SubordinateIds(const char* file, const std::string& name, unsigned long id) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string owner;
        IdRange range;
        char colon = 0;
        // A line such as name:100000:65536 gives first 100000 and count 65536, enough for 65534
        // ids. Lines of other owners, malformed ones and ranges that are too short are passed
        // over; the first that fits wins. A file that cannot be opened yields no lines and so no
        // range.
        if (std::getline(fields, owner, ':') && fields >> range.first >> colon >> range.count &&
            (owner == name || owner == std::to_string(id)) && range.count >= kNobody) {
            return range;
        }
    }
    return std::nullopt;
}

std::string UserName() {
    const passwd* entry = ::getpwuid(::getuid());
    // A uid without a passwd entry goes by its number, a form SubordinateIds accepts as an owner
    // too.
    return entry != nullptr ? entry->pw_name : std::to_string(::getuid());
}

// Gives the program two triples of inside id, outside id and count. The first makes root inside
// this user outside; the second lays ids 1 to 65534 over the subordinate range. With first =
// 100000, nobody inside is 100000 + 65533 = 165533 outside.
bool RunMapper(const char* program, pid_t child, unsigned long own, const IdRange& range) {
    const std::vector<std::string> words = {program,
                                            std::to_string(child),
                                            "0",
                                            std::to_string(own),
                                            "1",
                                            "1",
                                            std::to_string(range.first),
                                            std::to_string(kNobody)};
    // The pointers lead into words, which must stay unchanged until the program is spawned.
    std::vector<char*> argv;
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    pid_t mapper = -1;
    if (::posix_spawnp(&mapper, program, nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    return ::waitpid(mapper, &status, 0) == mapper && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The exit code of a child that ended by itself; one killed by a signal gives -1, which no exit
// code can equal.
int Wait(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Nobody in a new user namespace whose root is this user and whose other ids are the user's
// subordinate ones, so nobody there is neither this user nor root outside.
int RunInNamespace(const std::function<int()>& body, const std::vector<gid_t>& groups,
                   const std::function<int()>& setup, const IdRange& uids, const IdRange& gids) {
    // Two signals between child and parent: over unshared the child says that its namespace
    // exists, over mapped the parent says that the ids are in place. The mapping programs work
    // from outside, after the first and before the second. O_CLOEXEC keeps the pipes out of those
    // programs.
    int unshared[2];
    int mapped[2];
    if (::pipe2(unshared, O_CLOEXEC) != 0) {
        return -1;
    }
    if (::pipe2(mapped, O_CLOEXEC) != 0) {
        ::close(unshared[0]);
        ::close(unshared[1]);
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // errno is taken at once, before the write can change it, since it becomes the exit code
        // that explains the failure.
        const int failure = ::unshare(CLONE_NEWUSER) == 0 ? 0 : errno;
        const char done = failure == 0 ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(unshared[1], &done, 1);
        char answer = 'n';
        if (failure != 0) {
            ::_exit(failure < kSetupFailed ? failure : kNoIdentity);
        }
        if (::read(mapped[0], &answer, 1) != 1 || answer != 'y') {
            ::_exit(kNoIdentity);
        }
        // Setup comes while the child is still root of the namespace; after BecomeNobody it would
        // lack the rights. The child leaves by _exit, so that exit handlers and output buffers
        // inherited from the parent do not run or print twice.
        if (setup && setup() != 0) {
            ::_exit(kSetupFailed);
        }
        ::_exit(BecomeNobody(groups) ? body() : kNoIdentity);
    }
    ::close(unshared[1]);
    ::close(mapped[0]);
    char done = 'n';
    // The parent has closed its own copy of the writing end, so a child that dies before reporting
    // ends this read with 0 instead of blocking it.
    const bool ready = child > 0 && ::read(unshared[0], &done, 1) == 1 && done == 'y';
    // Both mappings must succeed. Otherwise the answer is 'n', and a child waiting for it exits
    // with kNoIdentity.
    const char answer = ready && RunMapper("newuidmap", child, ::getuid(), uids) &&
                                RunMapper("newgidmap", child, ::getgid(), gids)
                            ? 'y'
                            : 'n';
    [[maybe_unused]] auto written = ::write(mapped[1], &answer, 1);
    ::close(unshared[0]);
    ::close(mapped[1]);
    return child > 0 ? Wait(child) : -1;
}

// The text may sit in the stream's buffer until close, so the kernel's refusal of an id map can
// show up only then; hence the check after closing.
bool WriteFile(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.close();
    return !out.fail();
}

// In a child: a mount namespace (and, unless root, a user namespace whose root is this user)
// with a devpts instance of its own over /dev/pts and its ptmx over /dev/ptmx. Returns 0, or
// the errno of the step that failed.
int TakeOwnTerminals() {
    // Read before unshare: in a new user namespace without a map, these calls would return the
    // overflow id instead.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return errno;
        }
        // Without privilege outside, the kernel accepts a gid_map only after setgroups is denied,
        // so that file comes first. For uid 1000 the map reads "0 1000 1": root inside is this
        // user.
        if (!WriteFile("/proc/self/setgroups", "deny") ||
            !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return EPERM;
        }
    } else if (::unshare(CLONE_NEWNS) != 0) {
        return errno;
    }
    // The mounts are made private first, so that the later ones do not spread to the parent
    // namespace. The new devpts must be there before its ptmx can be bound over /dev/ptmx. The
    // chain stops at the first failure, which leaves that step's errno to return.
    const bool mounted =
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") == 0 &&
        ::mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) == 0;
    return mounted ? 0 : errno;
}

// The reason a probe child gave: its exit code is an errno when it is one.
std::string Because(int status) {
    return status > 0 && status < kSetupFailed ? " (" + os::ErrorText(status) + ")" : "";
}

}  // namespace

bool RunWithOwnTerminals(const std::function<void()>& body) {
    const int status = RunInChild([&] {
        if (TakeOwnTerminals() != 0) {
            return kNoIdentity;
        }
        body();
        // The child's failures are printed; its buffers go out before _exit.
        (void)std::fflush(stdout);
        // Assertions fail in the child's copy of the test state, which the parent does not see;
        // the exit code carries the outcome over.
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    return status == 0;
}

std::optional<std::string> OwnTerminalsUnavailable() {
    // Being static, the probe forks a child at the first call and later calls reuse its answer.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        const int status = RunInChild([] { return TakeOwnTerminals(); });
        if (status == 0) {
            return std::nullopt;
        }
        return std::string(::geteuid() == 0 ? "needs a mount namespace"
                                            : "needs root, or a user and a mount namespace") +
               " for pseudo-terminals of its own; this process got none" + Because(status);
    }();
    return reason;
}

std::optional<std::string> StrangerUnavailable() {
    if (::geteuid() == 0) {
        return std::nullopt;
    }
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        const std::string name = UserName();
        if (!SubordinateIds("/etc/subuid", name, ::getuid()) ||
            !SubordinateIds("/etc/subgid", name, ::getgid())) {
            return "needs root, or subordinate ids up to " + std::to_string(kNobody) + " for " +
                   name + " in /etc/subuid and /etc/subgid";
        }
        // Entries in the two files do not prove that the mapping programs exist or that namespaces
        // are allowed, so an empty body goes the whole way once.
        const int status = RunInChild([] { return 0; }, As::Stranger);
        if (status != 0) {
            return "needs root, or a user namespace with newuidmap and newgidmap (package "
                   "uidmap); this process got none as " +
                   name + Because(status);
        }
        return std::nullopt;
    }();
    return reason;
}

int RunInChild(const std::function<int()>& body, As as, const std::vector<gid_t>& groups,
               const std::function<int()>& setup) {
    const bool root = ::geteuid() == 0;
    if (as == As::Stranger && !root) {
        const std::string name = UserName();
        const auto uids = SubordinateIds("/etc/subuid", name, ::getuid());
        const auto gids = SubordinateIds("/etc/subgid", name, ::getgid());
        return uids && gids ? RunInNamespace(body, groups, setup, *uids, *gids) : kNoIdentity;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        if (as == As::Stranger && setup && setup() != 0) {
            ::_exit(kSetupFailed);
        }
        // A Stranger who gets here was asked for by root, the other case having returned above.
        // Unprivileged drops root if there is root to drop, and then without supplementary groups;
        // the caller's groups go to a Stranger alone.
        const bool drop = as == As::Stranger || (as == As::Unprivileged && root);
        if (drop && !BecomeNobody(as == As::Stranger ? groups : std::vector<gid_t>{})) {
            ::_exit(kNoIdentity);
        }
        ::_exit(body());
    }
    return Wait(child);
}

// Returns once the child has reported, so Holding can be asked right away. It stays false when a
// pipe, the fork, the open, the lock or the mark fails.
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
        // LOCK_NB makes a lock held elsewhere an immediate 'n'; waiting for it would block the
        // parent as well, which is reading the answer.
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                          (!markExclusive || ::ioctl(fd, TIOCEXCL) == 0);
        const char answer = held ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(ready[1], &answer, 1);
        char ignored;
        // Nothing is ever written to this pipe: the read returns when the last writing end closes,
        // which is why the child closed its own copy first. Its exit then drops the lock and the
        // device.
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

// The pipe is closed before Reap, which would otherwise wait for a child that is itself waiting
// for the close. Both members go back to -1, so a second call, such as the destructor's, does
// nothing.
void DeviceHolder::Release() {
    if (release_ >= 0) {
        ::close(release_);
        release_ = -1;
    }
    Reap();
}

// The signal goes out before the pipe is closed, so that the child has no chance to end in the
// ordinary way.
void DeviceHolder::Kill() {
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
    }
    Release();
}

void DeviceHolder::Reap() {
    if (child_ > 0) {
        ::waitpid(child_, nullptr, 0);
        // Once reaped, the number may belong to another process, so Kill must not find it here.
        child_ = -1;
    }
    holding_ = false;
}

}  // namespace porttest
