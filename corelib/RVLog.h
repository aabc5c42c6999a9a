// The log front end: one line per call on standard output. Callers put the header in front of their
// own format text (logHeader() makes it) and end the text with a line break; RV_LOG_INFO and
// RV_LOG_ERROR do both. Logging never throws into the caller: a line that cannot be formatted is
// printed as it was given. Texts that may hold braces (paths, server answers) go in as arguments.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "corelib/RVString.h"

namespace rv {

enum class RVLogType : int32_t { Info = 0, Error = 1 };

namespace internal {

// Prints each line with one write, so lines of different threads never interleave.
class RVLogUniversal {
public:
    static void log(RVLogType type, const char* file, int line, const std::string& text) noexcept;
    // Output stays on standard output; the name is accepted for the callers' sake and ignored.
    static void setFile(const std::string& name) noexcept;
};

}  // namespace internal

// The local calendar time of the current second (thread-safe).
std::tm RVDateTimeNow();

// "| [thread] (YYYY-MM-DD HH:MM:SS) :> ", the thread as the decimal value of its native handle.
// `mark` replaces the bar: '=' for the start banner; '/', '|' and '\\' open, continue and close a
// timed step.
std::string logHeader(char mark = '|') noexcept;

class RVLogBase {
public:
    template <class... Args>
    static void info(const char* sourceFile, int line, std::string_view format, Args&&... args) noexcept {
        write(RVLogType::Info, sourceFile, line, format, args...);
    }

    template <class... Args>
    static void error(const char* sourceFile, int line, std::string_view format, Args&&... args) noexcept {
        write(RVLogType::Error, sourceFile, line, format, args...);
    }

private:
    template <class... Args>
    static void write(RVLogType type, const char* sourceFile, int line, std::string_view format,
                      Args&... args) noexcept {
        try {
            internal::RVLogUniversal::log(type, sourceFile, line, RVString::format(format, args...));
        } catch (...) {
            // A log line must not end the calling thread: print what we were given.
            printUnformatted(type, sourceFile, line, format);
        }
    }

    static void printUnformatted(RVLogType type, const char* sourceFile, int line,
                                 std::string_view format) noexcept;
};

}  // namespace rv

#define RV_LOG_INFO(format, ...) \
    ::rv::RVLogBase::info(__FILE__, __LINE__, ::rv::logHeader() + (format), ##__VA_ARGS__)
#define RV_LOG_ERROR(format, ...) \
    ::rv::RVLogBase::error(__FILE__, __LINE__, ::rv::logHeader() + (format), ##__VA_ARGS__)
