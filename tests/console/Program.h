#pragma once
// The program under test as a child process: its own folder as working directory (for the
// dispatch log), no display of any kind, standard input a pipe the test keeps full, standard
// output and standard error read as they come.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace consoletest {

struct Finished {
    int status = -1;  // the exit status; -1 when it did not exit by itself in time
    int signal = 0;   // the signal that ended it, 0 when it exited or was killed for its time
    std::string out;
    std::string err;
    std::string unreadInput;  // what the program left of its standard input
};

class Program {
  public:
    struct Setup {
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> environment;  // added or replaced
        std::string folder = "/tmp";
        bool outputOnTerminal = false;  // standard output on a pseudo-terminal
        // Standard output on this descriptor (a full device, a pipe that nobody reads or that
        // is closed) instead of one the test reads; the test keeps its own copy.
        int outputDescriptor = -1;
        // Standard error on this descriptor instead of one the test reads, likewise.
        int errorDescriptor = -1;
    };

    Program(const char* program, Setup setup) {
        int out[2] = {-1, -1};
        int err[2] = {-1, -1};
        int in[2] = {-1, -1};
        int terminalSide = -1;
        if (setup.outputDescriptor >= 0) {
            out[1] = ::fcntl(setup.outputDescriptor, F_DUPFD_CLOEXEC, 0);
        } else if (setup.outputOnTerminal) {
            if (::openpty(&out[0], &terminalSide, nullptr, nullptr, nullptr) != 0) {
                return;
            }
            out[1] = terminalSide;
        } else if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        if (setup.errorDescriptor >= 0) {
            err[1] = ::fcntl(setup.errorDescriptor, F_DUPFD_CLOEXEC, 0);
        } else if (::pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        if (::pipe2(in, O_CLOEXEC) != 0) {
            return;
        }
        if (out[0] >= 0) {
            ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
        }
        // Something to read that the program must leave alone.
        (void)!::write(in[1], kInput, sizeof kInput - 1);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            if (::chdir(setup.folder.c_str()) != 0) {
                ::_exit(126);
            }
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
                ::unsetenv(name);
            }
            ::setenv("HOME", setup.folder.c_str(), 1);  // no kept numbers of the user's
            ::unsetenv("XDG_CONFIG_HOME");
            ::unsetenv("NO_COLOR");
            for (const auto& [name, value] : setup.environment) {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
            const rlimit noCore{0, 0};  // a program ended by SIGQUIT leaves no core behind
            ::setrlimit(RLIMIT_CORE, &noCore);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            // As a login shell starts it, whatever the suite inherited (nohup, a background job
            // of a script): the program keeps an ignored signal, so the tests' signals would miss.
            for (const int number :
                 {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE}) {
                ::signal(number, SIG_DFL);
            }
            std::vector<char*> argv{const_cast<char*>(program)};
            for (auto& argument : setup.arguments) {
                argv.push_back(argument.data());
            }
            argv.push_back(nullptr);
            ::execv(program, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        ::close(in[1]);
        out_ = out[0];
        err_ = err[0];
        input_ = in[0];  // kept, so that what the program leaves can be read afterwards
        ::fcntl(input_, F_SETFL, O_NONBLOCK);
    }

    ~Program() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (const int fd : {out_, err_, input_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // Reads standard output until it holds text or the timeout passes; returns whether it did.
    bool WaitForOutput(const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return WaitFor(out_, finished_.out, text, timeout);
    }
    // The same for standard error.
    bool WaitForError(const std::string& text,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return WaitFor(err_, finished_.err, text, timeout);
    }

    void Signal(int signal) const { ::kill(pid_, signal); }

    // The reader of standard output goes away, as head does after its lines.
    void CloseOutput() {
        ::close(out_);
        out_ = -1;
    }

    // Waits for the end, reading both outputs meanwhile; kills it after the timeout.
    Finished Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out_ >= 0 || err_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            ReadSome(static_cast<int>(left.count()));
        }
        const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{exited, POLLIN, 0};
        const bool done = exited >= 0 &&
                          ::poll(&ready, 1, static_cast<int>(std::max<long>(0, left.count()))) == 1;
        if (exited >= 0) {
            ::close(exited);
        }
        int status = 0;
        if (!done) {
            ::kill(pid_, SIGKILL);
        }
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        finished_.status = done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        finished_.signal = done && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        finished_.unreadInput = UnreadInput();
        return finished_;
    }

    static constexpr char kInput[] = "input the program must not read\n";

  private:
    bool WaitFor(const int& fd, const std::string& read, const std::string& text,
                 std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (fd >= 0 && read.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) {
                return read.find(text) != std::string::npos;
            }
        }
        return fd >= 0 || read.find(text) != std::string::npos;
    }

    // Reads what one of the outputs has; false when both are at their end or nothing came.
    bool ReadSome(int timeoutMs) {
        pollfd ready[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (::poll(ready, 2, timeoutMs) <= 0) {
            return false;
        }
        bool any = false;
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out_ : err_;
            if (fd < 0 || ready[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? finished_.out : finished_.err)
                    .append(buffer, static_cast<std::size_t>(n));
                any = true;
            } else {
                ::close(fd);  // the end (a terminal says EIO once the program is gone)
                fd = -1;
            }
        }
        return any || out_ >= 0 || err_ >= 0;
    }

    std::string UnreadInput() const {
        char buffer[256];
        const ssize_t n = ::read(input_, buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int out_ = -1;
    int err_ = -1;
    int input_ = -1;
    Finished finished_;
};

}  // namespace consoletest
