#include "corelib/RVVersion.h"

#include "corelib/RVNumber.h"
#include "corelib/RVString.h"

#include <regex>

namespace rv {

namespace {

constexpr uint32_t kByteMask = 0xFF;
constexpr int kMajorShift = 16;
constexpr int kMinorShift = 8;

// A group that took no part in the match reads as an empty text, which does not parse.
void assignGroup(const std::smatch& match, size_t group, int32_t& field) {
    int parsed = 0;
    if (group < match.size() && RVNumber::tryParseInt(match[group].str(), parsed))
        field = parsed;
}

}  // namespace

const char* const RVVersion::FormatVersionArch = "([0-9]{1,2}).([0-9]{1,2}).([0-9]{1,2}).*";

RVVersion::RVVersion(int32_t major, int32_t minor, int32_t patch) : major(major), minor(minor), patch(patch) {}

RVVersion::RVVersion(const std::string& text, const std::string& pattern) { assign(text, pattern); }

void RVVersion::assign(const std::string& text, const std::string& pattern) {
    const std::regex expression(pattern, std::regex::ECMAScript);
    std::smatch match;
    if (!std::regex_match(text, match, expression))
        return;
    assignGroup(match, 1, major);
    assignGroup(match, 2, minor);
    assignGroup(match, 3, patch);
}

int RVVersion::compare(const RVVersion& other) const {
    if (major != other.major)
        return major < other.major ? -1 : 1;
    if (minor != other.minor)
        return minor < other.minor ? -1 : 1;
    if (patch != other.patch)
        return patch < other.patch ? -1 : 1;
    return 0;
}

uint32_t RVVersion::toNumber() const {
    return ((static_cast<uint32_t>(major) & kByteMask) << kMajorShift) |
           ((static_cast<uint32_t>(minor) & kByteMask) << kMinorShift) | (static_cast<uint32_t>(patch) & kByteMask);
}

std::string RVVersion::toString(const std::string& pattern) const {
    return RVString::format(pattern, major, minor, patch);
}

}  // namespace rv
