#pragma once
// Programs a benchmark starts and reaps: its figures are the child's own rusage from wait4.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace benchsupport {

struct Ended {
    int status = -1;      // the exit status, -1 when it did not exit
    double cpu = 0;       // user and system seconds
    double switches = 0;  // context switches, voluntary or not
};

// command started in /tmp (where morvik's dispatch log goes) with its standard output into
// output (or /dev/null), its input and standard error on /dev/null.
inline pid_t Start(const std::vector<std::string>& command, int output = -1) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(output >= 0 ? output : null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (::chdir("/tmp") != 0) {
            ::_exit(126);
        }
        std::vector<char*> argv;
        for (const auto& part : command) {
            argv.push_back(const_cast<char*>(part.c_str()));
        }
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

inline Ended Reap(pid_t pid) {
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            seconds(usage.ru_utime) + seconds(usage.ru_stime),
            double(usage.ru_nvcsw) + double(usage.ru_nivcsw)};
}

// command (a master polling until it is stopped) run until it printed count lines that start
// with prefix, then stopped with SIGINT; its status is 0 when it printed them all.
inline Ended PollUntil(const std::vector<std::string>& command, std::string_view prefix,
                       int count) {
    int out[2];
    if (::pipe(out) != 0) {
        return {};
    }
    const pid_t pid = Start(command, out[1]);
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    char* line = nullptr;
    std::size_t size = 0;
    int seen = 0;
    while (seen<count&& ::getline(&line, &size, lines)> 0) {
        seen += std::string_view(line).starts_with(prefix) ? 1 : 0;
    }
    std::free(line);
    ::kill(pid, SIGINT);
    std::fclose(lines);
    Ended ended = Reap(pid);
    ended.status = seen == count ? 0 : 1;
    return ended;
}

}  // namespace benchsupport
