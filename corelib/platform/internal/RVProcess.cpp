/*
 * Finds programs on PATH and runs them in one of two ways. runForOutput spawns a child, drains its
 * standard output through a pipe and then collects its exit status. startDetached forks twice and
 * uses a pipe only to learn whether the exec worked. In both, the parent must close its own write
 * end before reading, or the end of the data would never arrive.
 */
#include "corelib/platform/internal/RVProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "corelib/RVLog.h"
#include "corelib/RVString.h"

extern char** environ;

namespace rv::platform::internal {

namespace {

constexpr char kDefaultSearchPath[] = "/usr/local/bin:/usr/bin:/bin";
constexpr size_t kReadChunk = 4096;                 // bytes
constexpr size_t kMaxOutput = 1024 * 1024;          // bytes kept of a command's output
constexpr int kExecFailedStatus = 127;

// Directories usually carry the execute bit too, so the regular-file test is needed besides
// access. stat follows links, so a link to a program counts.
bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The pointers borrow the strings' storage, so argv must outlive the result and stay unchanged.
// The closing null is what ends the list for exec.
std::vector<char*> argumentVector(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    return args;
}

// A signal can interrupt waitpid, and giving up then would leave the child unreaped. On other
// errors the result is -1 and status keeps the caller's value.
pid_t waitForChild(pid_t pid, int& status) {
    pid_t done;
    do {
        done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    return done;
}

// Closes a descriptor when the scope ends; -1 is nothing.
struct Descriptor {
    int fd = -1;
    ~Descriptor() { reset(); }
    void reset() {
        if (fd >= 0)
            close(fd);
        // Forgetting the number prevents a second close from the destructor, which could hit a
        // descriptor opened since under the same number.
        fd = -1;
    }
};

}  // namespace

std::string findProgram(const std::string& name) {
    if (name.empty())
        return std::string();
    if (name.find('/') != std::string::npos)
        return isExecutableFile(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string found;
    // The callback cannot end the split early, so once a match is found it skips the remaining
    // directories; that keeps the first match. An entry "/opt/x/" gives "/opt/x/name", without a
    // doubled slash.
    RVString::split(path != nullptr ? path : kDefaultSearchPath, ":", [&](const std::string& dir) {
        // A relative PATH entry would make the program depend on the current directory.
        if (!found.empty() || dir.empty() || dir[0] != '/')
            return;
        const std::string candidate = dir.back() == '/' ? dir + name : dir + "/" + name;
        if (isExecutableFile(candidate))
            found = candidate;
    });
    return found;
}

RVCommandResult runForOutput(const std::vector<std::string>& argv) {
    RVCommandResult result;
    if (argv.empty())
        return result;
    const std::string program = findProgram(argv[0]);
    if (program.empty())
        return result;

    int fds[2];
    // Close-on-exec keeps the pipe out of programs that other threads start meanwhile. The copy
    // that adddup2 puts on standard output does not carry the flag, so the child can write to it.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    Descriptor readEnd{fds[0]};
    Descriptor writeEnd{fds[1]};

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return result;
    const bool prepared = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
                          posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDOUT_FILENO) == 0 &&
                          posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0;
    std::vector<char*> args = argumentVector(argv);
    pid_t pid = -1;
    const int spawned = prepared ? posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ) : -1;
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.reset();
    // posix_spawn returns its error number directly, so any value but 0 means that there is no
    // child to wait for.
    if (spawned != 0)
        return result;
    result.started = true;

    char buffer[kReadChunk];
    for (;;) {
        const ssize_t got = read(readEnd.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // Keep reading past the cap, so the child is never blocked on a full pipe.
        const size_t room = kMaxOutput - std::min(kMaxOutput, result.output.size());
        // With 1,046,528 bytes already kept, room is 2,048, so a read of 4,096 bytes adds only its
        // first half and later reads add nothing.
        result.output.append(buffer, std::min(room, static_cast<size_t>(got)));
    }
    int status = 0;
    if (waitForChild(pid, status) == pid && WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    return result;
}

bool startDetached(const std::vector<std::string>& argv) {
    if (argv.empty())
        return false;
    const std::string program = findProgram(argv[0]);
    if (program.empty()) {
        RV_LOG_ERROR("Cannot find program {0}\n", argv[0]);
        return false;
    }
    // Everything the children need is made here: between fork and exec only async-signal-safe calls.
    std::vector<char*> args = argumentVector(argv);
    Descriptor devNull{open("/dev/null", O_RDWR | O_CLOEXEC)};
    int fds[2];
    if (devNull.fd < 0 || pipe2(fds, O_CLOEXEC) != 0)
        return false;
    Descriptor readEnd{fds[0]};
    Descriptor writeEnd{fds[1]};

    // The first child exits at once and is reaped below; the orphaned grandchild is then adopted
    // and reaped by the system, not by us.
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const pid_t grandchild = fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                const int error = errno;
                (void)!write(writeEnd.fd, &error, sizeof error);
            }
            // _exit skips the exit handlers and stdio buffers copied from the parent, which would
            // otherwise run or be flushed twice.
            _exit(0);
        }
        // A session of its own separates the program from our controlling terminal and its
        // signals.
        setsid();
        dup2(devNull.fd, STDIN_FILENO);
        dup2(devNull.fd, STDOUT_FILENO);
        dup2(devNull.fd, STDERR_FILENO);
        execv(program.c_str(), args.data());
        const int error = errno;
        (void)!write(writeEnd.fd, &error, sizeof error);
        _exit(kExecFailedStatus);
    }
    writeEnd.reset();
    int status = 0;
    waitForChild(child, status);

    // The pipe closes on a successful exec; a failure sends its errno first.
    int error = 0;
    ssize_t got;
    do {
        got = read(readEnd.fd, &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    // Zero bytes mean that exec closed the last write end. An exec failing with ENOENT delivers 2
    // instead, and a failed read also counts as not started, with error still 0.
    if (got != 0) {
        RV_LOG_ERROR("Cannot start {0}: error {1}\n", program, error);
        return false;
    }
    return true;
}

}  // namespace rv::platform::internal
