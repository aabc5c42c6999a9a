#include "corelib/RVVersion.h"

#include "corelib/RVException.h"
#include "corelib/RVNumber.h"
#include "corelib/RVString.h"

#include <array>
#include <regex>
#include <string_view>

namespace rv {

namespace {

constexpr uint32_t kByteMask = 0xFF;
constexpr int kMajorShift = 16;
constexpr int kMinorShift = 8;

constexpr size_t kGroups = 3;
constexpr size_t kMaxGroupDigits = 2;
const char* const kThreeNumbersPattern = "([0-9]{1,2}).([0-9]{1,2}).([0-9]{1,2})";

using Groups = std::array<std::string_view, kGroups>;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// What "." of the ECMAScript grammar matches in a byte text: anything but a line terminator.
bool isAnyCharacter(char c) { return c != '\n' && c != '\r'; }

// Matches "([0-9]{1,2}).([0-9]{1,2}).([0-9]{1,2})", followed by ".*" when `anyTail`, against the
// whole text from group `group` at `position` on. Each group tries two digits before one, the order
// in which the regular-expression library backtracks, so the groups taken are the ones it takes.
// The recursion is at most kGroups deep whatever the text.
bool matchGroups(std::string_view text, size_t position, size_t group, bool anyTail, Groups& groups) {
    if (group == kGroups) {
        const std::string_view tail = text.substr(position);
        return anyTail ? tail.find_first_of("\r\n") == std::string_view::npos : tail.empty();
    }
    for (size_t digits = kMaxGroupDigits; digits > 0; --digits) {
        if (position + digits > text.size())
            continue;
        bool allDigits = true;
        for (size_t i = 0; i < digits; ++i)
            allDigits = allDigits && isDigit(text[position + i]);
        if (!allDigits)
            continue;
        size_t next = position + digits;
        if (group + 1 < kGroups) {
            if (next >= text.size() || !isAnyCharacter(text[next]))
                continue;
            ++next;
        }
        groups[group] = text.substr(position, digits);
        if (matchGroups(text, next, group + 1, anyTail, groups))
            return true;
    }
    return false;
}

// A group that took no part in the match reads as an empty text, which does not parse.
void assignGroup(const std::string& group, int32_t& field) {
    int parsed = 0;
    if (RVNumber::tryParseInt(group, parsed))
        field = parsed;
}

}  // namespace

const char* const RVVersion::FormatVersionArch = "([0-9]{1,2}).([0-9]{1,2}).([0-9]{1,2}).*";

RVVersion::RVVersion(int32_t major, int32_t minor, int32_t patch) : major(major), minor(minor), patch(patch) {}

RVVersion::RVVersion(const std::string& text, const std::string& pattern) { assign(text, pattern); }

void RVVersion::assign(const std::string& text, const std::string& pattern) {
    // The regular-expression library recurses once per byte: a long enough text overflows the stack.
    if (text.size() > kMaxTextLength)
        throw RVSyntaxException(
            RVString::format("version text of {0} bytes is longer than {1}", text.size(), kMaxTextLength), 0);
    const bool anyTail = pattern == FormatVersionArch;
    if (anyTail || pattern == kThreeNumbersPattern) {
        Groups groups;
        if (!matchGroups(text, 0, 0, anyTail, groups))
            return;
        assignGroup(std::string(groups[0]), major);
        assignGroup(std::string(groups[1]), minor);
        assignGroup(std::string(groups[2]), patch);
        return;
    }
    const std::regex expression(pattern, std::regex::ECMAScript);
    std::smatch match;
    if (!std::regex_match(text, match, expression))
        return;
    for (size_t group = 1; group <= kGroups; ++group) {
        int32_t& field = group == 1 ? major : group == 2 ? minor : patch;
        assignGroup(group < match.size() ? match[group].str() : std::string(), field);
    }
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
