// The timed lines of the runtime's long steps: a step opens with a "/" line and closes with a "\"
// line that gives its time in seconds, so a slow login or walk shows in the log.
#pragma once

#include <chrono>
#include <cstdint>

#include "corelib/RVLog.h"

namespace kx::timed {

using Clock = std::chrono::steady_clock;

inline int64_t millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

inline double seconds(int64_t milliseconds) { return static_cast<double>(milliseconds) / 1000.0; }

template <class... Args>
void log(char mark, const char* format, const Args&... args) {
    rv::RVLogBase::info(__FILE__, __LINE__, rv::logHeader(mark) + format, args...);
}

}  // namespace kx::timed
