// Puts a failing fsync, rename, read or inotify call in place of the real one for one scope, so a
// test can show that an atomic replacement reports the failure and leaves the old file whole, that
// a file read with an error or an early end is never taken for the whole file, and that a watcher
// that cannot watch says so. No other thread may do file I/O meanwhile (a watcher under test is
// started and stopped inside the scope); the originals come back when the scope ends.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "corelib/fs/internal/RVFdIO.h"

namespace brindle::test {

class FailingSystemCalls {
public:
    enum class Fail {
        Fsync,
        Rename,
        Read,       // every read fails with EIO
        ShortRead,  // every read finds the end of the file, as if it had been cut since it was opened
        InotifyInit,  // no inotify instance is left for the user (EMFILE)
        WatchLimit,   // every directory is refused a watch, as at the user's watch limit (ENOSPC)
    };

    explicit FailingSystemCalls(Fail which) : saved(rv::fs::internal::systemCalls()) {
        rv::fs::internal::RVFdSystemCalls planted = saved;
        switch (which) {
            case Fail::Fsync:
                planted.fsync = [](int) { return errno = EIO, -1; };
                break;
            case Fail::Rename:
                planted.rename = [](const char*, const char*) { return errno = ENOSPC, -1; };
                break;
            case Fail::Read:
                planted.read = [](int, void*, size_t) -> ssize_t { return errno = EIO, -1; };
                break;
            case Fail::ShortRead:
                planted.read = [](int, void*, size_t) -> ssize_t { return 0; };
                break;
            case Fail::InotifyInit:
                planted.inotifyInit = [](int) { return errno = EMFILE, -1; };
                break;
            case Fail::WatchLimit:
                planted.inotifyAddWatch = [](int, const char*, uint32_t) { return errno = ENOSPC, -1; };
                break;
        }
        rv::fs::internal::systemCalls() = planted;
    }
    ~FailingSystemCalls() { rv::fs::internal::systemCalls() = saved; }
    FailingSystemCalls(const FailingSystemCalls&) = delete;
    FailingSystemCalls& operator=(const FailingSystemCalls&) = delete;

private:
    rv::fs::internal::RVFdSystemCalls saved;
};

}  // namespace brindle::test
