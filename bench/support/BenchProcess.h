// Runs a program the benchmarks compare with (curl, Debian's Python) to its end: started without a
// shell from an argument list, its output discarded, reaped by its own pid.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern char** environ;

namespace brindle::bench {

// Starts argv[0] (an absolute path) with standard input from /dev/null and standard error
// discarded; standard output goes to `outputFd` when given, else is discarded. -1 when it cannot
// start, else its pid.
inline pid_t spawnProgram(const std::vector<std::string>& argv, int outputFd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// True when the program started and ended with status 0.
[[nodiscard]] inline bool runProgram(const std::vector<std::string>& argv) {
    const pid_t pid = spawnProgram(argv);
    if (pid < 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Its standard output, in `output`; true when it ended with status 0.
[[nodiscard]] inline bool runProgramOutput(const std::vector<std::string>& argv, std::string& output) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = spawnProgram(argv, out[1]);
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return false;
    }
    output.clear();
    char block[4096];
    for (ssize_t got; (got = read(out[0], block, sizeof block)) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        output.append(block, static_cast<size_t>(got));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs a reference program that prints the seconds its own requests took, so that its
// interpreter's start is not counted, into `seconds`; a failure or no time printed skips the
// benchmark.
[[nodiscard]] inline bool readTimedReference(benchmark::State& state, const std::vector<std::string>& argv,
                                             double& seconds) {
    std::string output;
    if (!runProgramOutput(argv, output)) {
        state.SkipWithError("the Python reference failed");
        return false;
    }
    try {
        seconds = std::stod(output);
    } catch (const std::exception&) {
        state.SkipWithError(("the Python reference printed no time: " + output).c_str());
        return false;
    }
    return true;
}

// The same, with that time as the iteration's.
[[nodiscard]] inline bool runTimedReference(benchmark::State& state, const std::vector<std::string>& argv) {
    double seconds = 0;
    if (!readTimedReference(state, argv, seconds))
        return false;
    state.SetIterationTime(seconds);
    return true;
}

}  // namespace brindle::bench
