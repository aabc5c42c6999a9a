#include "corelib/RVLog.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

namespace rv {

namespace internal {

void RVLogUniversal::log(RVLogType, const char*, int, const std::string& text) noexcept {
    // Up to the first NUL, like a C-string print; a failed write to stdout has nowhere to be reported.
    const size_t length = std::strlen(text.c_str());
    (void)std::fwrite(text.data(), 1, length, stdout);
}

void RVLogUniversal::setFile(const std::string&) noexcept {}

}  // namespace internal

std::tm RVDateTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string logHeader(char mark) noexcept {
    try {
        return RVString::format("{0} [{1}] ({2:%Y-%m-%d %H:%M:%S}) :> ", mark,
                                static_cast<unsigned long>(pthread_self()), RVDateTimeNow());
    } catch (...) {
        // Only an allocation can fail here; a line without its header is better than none.
        return std::string(1, mark) + " ";
    }
}

void RVLogBase::printUnformatted(RVLogType type, const char* sourceFile, int line,
                                 std::string_view format) noexcept {
    try {
        internal::RVLogUniversal::log(type, sourceFile, line, std::string(format));
    } catch (...) {
        // Out of memory while logging: there is no channel left to report it on.
    }
}

}  // namespace rv
