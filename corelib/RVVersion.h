// A major.minor.patch version: parsed from a text with a regular expression, compared, packed into
// one number and printed with a positional pattern. Plain value type, safe to copy between threads.
// An invalid pattern throws std::regex_error and a text longer than kMaxTextLength throws
// RVSyntaxException (code 0); a text that does not match changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "corelib/RVArch.h"

namespace rv {

class RVVersion {
public:
    // For texts that carry a version followed by anything ("13.0.1-beta"). Its dots are unescaped, so
    // any byte separates the numbers; each number has one or two digits.
    static const char* const FormatVersionArch;
    // Longest text assign() reads, in bytes: a version comes from a server reply of any length.
    static constexpr size_t kMaxTextLength = 1024;

    RVVersion() = default;
    RVVersion(int32_t major, int32_t minor, int32_t patch);
    RVVersion(const std::string& text, const std::string& pattern);

    // On a full match, groups 1, 2 and 3 that parse as integers replace major, minor and patch.
    // FormatVersionArch and "([0-9]{1,2}).([0-9]{1,2}).([0-9]{1,2})" are matched by a scan that never
    // backtracks; any other pattern goes to the regular-expression library.
    void assign(const std::string& text, const std::string& pattern);

    // -1, 0 or 1 by major, then minor, then patch; the architecture is not compared.
    int compare(const RVVersion& other) const;
    bool operator<(const RVVersion& other) const { return compare(other) < 0; }
    bool operator>(const RVVersion& other) const { return compare(other) > 0; }
    bool operator<=(const RVVersion& other) const { return compare(other) <= 0; }
    bool operator>=(const RVVersion& other) const { return compare(other) >= 0; }
    bool operator==(const RVVersion& other) const { return compare(other) == 0; }
    bool operator!=(const RVVersion& other) const { return compare(other) != 0; }

    RVArch arch() const { return architecture; }
    // major, minor and patch, eight bits each (the low ones), in one 24-bit number.
    uint32_t toNumber() const;
    // The pattern formatted with major, minor and patch as {0}, {1} and {2}.
    std::string toString(const std::string& pattern) const;

    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;

private:
    RVArch architecture;
};

}  // namespace rv
