// Runs part of a test in a forked child, for what must not touch the test process itself: a
// permission check as an unprivileged user (CI runs as root, whom permissions do not bind) or a
// file-size limit that makes writes fail.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace brindle::test {

constexpr uid_t kNobody = 65534;
// The exit status of a child that could not drop its privileges.
constexpr int kCannotDropPrivileges = 99;

// Runs `body` in a child process and returns its exit status (or -1 when it did not exit).
inline int inChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// As inChild; under root the child first becomes "nobody", so that permissions count.
inline int asUnprivileged(const std::function<int()>& body) {
    return inChild([&] {
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
            return kCannotDropPrivileges;
        return body();
    });
}

// Writes past this limit fail with EFBIG instead of ending the process. Call it in a child only.
inline void limitFileSize(rlim_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace brindle::test
