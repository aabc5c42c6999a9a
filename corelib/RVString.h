// Text helpers on byte strings (UTF-8 by convention). All operations are static and keep no state.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/std.h>

namespace rv {

class RVString {
public:
    // Positional formatting: "{0}", "{1:%Y-%m-%d}". Literal braces are doubled. A malformed format
    // text or a missing argument throws fmt::format_error (a std::runtime_error).
    template <class... Args>
    static std::string format(std::string_view formatText, Args&&... args) {
        return fmt::vformat(formatText, fmt::make_format_args(args...));
    }
};

}  // namespace rv
