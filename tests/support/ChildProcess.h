// A helper program that a test starts (a private bus, a keyring service, a runtime of its own):
// started without a shell with the test's current environment, its standard input fed from a text
// and its standard output readable line by line. Its standard error goes nowhere or to a file the
// test names; given a report folder, what the sanitizers report goes to a file there instead, for
// the test to require empty, since a child that a test ends by a signal can tell it no other way.
// The destructor ends it by its own pid and reaps it; nothing else is killed.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace brindle::test {

class ChildProcess {
public:
    // Starts argv[0] found on PATH; stdin receives `input` and is then closed.
    // With `reportFolder` (an existing folder the child may write to), the sanitizers write their
    // reports to "sanitizer.<pid>" there; the file exists only when they reported something.
    // Its stderr is appended to `errorFile`, or discarded when that is empty.
    explicit ChildProcess(const std::vector<std::string>& argv, const std::string& input = std::string(),
                          const std::string& reportFolder = std::string(),
                          const std::string& errorFile = std::string())
        : reportFolder_(reportFolder) {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (errorFile.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        else
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> environment = childEnvironment();
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (rc != 0) {
            pid_ = -1;
            close(in[1]);
            close(out[0]);
            return;
        }
        if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
            ADD_FAILURE() << "cannot feed " << argv[0];
        close(in[1]);
        out_ = out[0];
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    ~ChildProcess() {
        stop();
        if (out_ >= 0)
            close(out_);
    }

    bool started() const { return pid_ > 0; }
    // Its process id while it runs (a test may signal it), else -1.
    pid_t pid() const { return pid_; }

    // One line of its standard output (without the line feed), or "" when none came in time.
    std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string line;
        while (out_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::string();
            pollfd entry{out_, POLLIN, 0};
            if (poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                return std::string();
            char c;
            if (read(out_, &c, 1) != 1)
                return std::string();
            if (c == '\n')
                return line;
            line += c;
        }
        return std::string();
    }

    // Waits for it to end by itself; its exit status, or -1.
    int wait() {
        if (pid_ <= 0)
            return -1;
        int status = 0;
        const pid_t done = waitpid(pid_, &status, 0);
        pid_ = -1;
        return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits for it to end by itself; the signal that ended it, 0 when it exited, or -1.
    int waitSignal() {
        if (pid_ <= 0)
            return -1;
        int status = 0;
        const pid_t done = waitpid(pid_, &status, 0);
        pid_ = -1;
        if (done <= 0)
            return -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

    void stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            pollfd none{-1, 0, 0};
            poll(&none, 0, 10);
        }
        pid_ = -1;
    }

private:
    static constexpr char kReportName[] = "sanitizer";

    // The test's environment, with the sanitizers' reports sent to the report folder.
    std::vector<std::string> childEnvironment() const {
        std::vector<std::string> out;
        std::vector<std::string> unset = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"};
        const std::string logPath = "log_path=" + reportFolder_ + "/" + kReportName;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::string text(*entry);
            for (auto name = unset.begin(); !reportFolder_.empty() && name != unset.end(); ++name) {
                if (text.rfind(*name + "=", 0) == 0) {
                    text += (text.size() == name->size() + 1 ? "" : ":") + logPath;
                    unset.erase(name);
                    break;
                }
            }
            out.push_back(text);
        }
        for (const std::string& name : unset)
            if (!reportFolder_.empty())
                out.push_back(name + "=" + logPath);
        return out;
    }

    std::string reportFolder_;
    pid_t pid_ = -1;
    int out_ = -1;
};

}  // namespace brindle::test
