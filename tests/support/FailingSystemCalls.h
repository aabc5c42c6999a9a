// Puts a failing fsync or rename in place of the real one for one scope, so a test can show that an
// atomic replacement reports the failure and leaves the old file whole. No other thread may do file
// I/O meanwhile; the originals come back when the scope ends.
#pragma once

#include <cerrno>

#include "corelib/fs/internal/RVFdIO.h"

namespace brindle::test {

class FailingSystemCalls {
public:
    enum class Fail { Fsync, Rename };

    explicit FailingSystemCalls(Fail which) : saved(rv::fs::internal::systemCalls()) {
        rv::fs::internal::RVFdSystemCalls planted = saved;
        if (which == Fail::Fsync)
            planted.fsync = [](int) { return errno = EIO, -1; };
        else
            planted.rename = [](const char*, const char*) { return errno = ENOSPC, -1; };
        rv::fs::internal::systemCalls() = planted;
    }
    ~FailingSystemCalls() { rv::fs::internal::systemCalls() = saved; }
    FailingSystemCalls(const FailingSystemCalls&) = delete;
    FailingSystemCalls& operator=(const FailingSystemCalls&) = delete;

private:
    rv::fs::internal::RVFdSystemCalls saved;
};

}  // namespace brindle::test
