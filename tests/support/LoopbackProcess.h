#pragma once
// The loop-back plug as a child process, with its standard output on a pipe. Started by fork
// and exec, so that the test process needs no toolkit to start it.

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace testsupport {

class LoopbackProcess {
  public:
    LoopbackProcess(const char* program, std::vector<std::string> args) {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv{const_cast<char*>(program)};
            for (auto& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            ::execv(program, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        output_ = out[0];
    }
    ~LoopbackProcess() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }

    pid_t Pid() const { return pid_; }

    // The first line of its output, or "" when none comes within the timeout.
    std::string FirstLine() {
        std::string line;
        char ch = 0;
        while (line.empty() || line.back() != '\n') {
            pollfd ready{output_, POLLIN, 0};
            if (::poll(&ready, 1, 10000) <= 0 || ::read(output_, &ch, 1) != 1) {
                return "";
            }
            line += ch;
        }
        line.pop_back();
        return line;
    }

    // Sends it the signal and goes on.
    void Signal(int signal) const { ::kill(pid_, signal); }

    // The exit status after the signal, -1 when it did not exit normally within 10 s.
    int StopWith(int signal) {
        const int status = End(signal);
        return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The signal that ended it after it was sent the signal, 0 when it exited, -1 when it did
    // not end within 10 s.
    int StopWithSignal(int signal) {
        const int status = End(signal);
        return status < 0 ? -1 : WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

    LoopbackProcess(const LoopbackProcess&) = delete;
    LoopbackProcess& operator=(const LoopbackProcess&) = delete;

  private:
    // Sends the signal (none for 0) and waits up to 10 s for the end; its wait status, or -1.
    int End(int signal) {
        if (signal != 0) {
            ::kill(pid_, signal);
        }
        const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        pollfd ready{exited, POLLIN, 0};
        const bool done = exited >= 0 && ::poll(&ready, 1, 10000) == 1;
        ::close(exited);
        int status = 0;
        if (!done || ::waitpid(pid_, &status, 0) != pid_) {
            return -1;
        }
        reaped_ = true;
        return status;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    bool reaped_ = false;
};

}  // namespace testsupport
