/*
 * Parses decimal integers and floating-point text and formats hex. The three parsers share one
 * helper for calling the strto functions and write the caller's value only on success, so a
 * default placed there beforehand survives a failed parse.
 */
#include "corelib/RVNumber.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <locale.h>

namespace rv {

namespace {

constexpr int kDecimal = 10;

// The "C" locale, made once: strtod_l reads "." as the decimal point whatever locale the desktop set.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// The strto functions leave end at begin when they find no number and report a range error through
// errno; they never reset errno, so it is cleared first.
template <class Parsed, class Parse>
bool parseWhole(const std::string& text, Parsed& parsed, Parse parse) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    parsed = parse(begin, &end);
    return end != begin && errno != ERANGE;
}

}  // namespace

std::string RVNumber::to_string(int value) { return std::to_string(value); }

bool RVNumber::tryParseInt(const std::string& text, int& value) {
    long long parsed = 0;
    if (!parseWhole(text, parsed, [](const char* b, char** e) { return std::strtoll(b, e, kDecimal); }))
        return false;
    // strtoll accepts a wider range: "3000000000" parses, but exceeds INT_MAX.
    if (parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

bool RVNumber::tryParseLongLong(const std::string& text, int64_t& value) {
    long long parsed = 0;
    if (!parseWhole(text, parsed, [](const char* b, char** e) { return std::strtoll(b, e, kDecimal); }))
        return false;
    value = static_cast<int64_t>(parsed);
    return true;
}

bool RVNumber::tryParseDouble(const std::string& text, double& value) {
    const locale_t locale = cLocale();
    // newlocale can fail, and strtod_l must not be given a null locale.
    if (locale == static_cast<locale_t>(nullptr))
        return false;
    double parsed = 0;
    if (!parseWhole(text, parsed, [locale](const char* b, char** e) { return strtod_l(b, e, locale); }))
        return false;
    value = parsed;
    return true;
}

std::string RVNumber::formatHex(int64_t value, int width, bool prefix) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Negating as unsigned also covers INT64_MIN, whose magnitude 2^63 does not fit int64_t.
    uint64_t magnitude = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits;
    // Runs at least once, so that 0 gives "0".
    do {
        digits.insert(digits.begin(), kDigits[magnitude & 0x0F]);
        magnitude >>= 4;
    } while (magnitude != 0);
    // width counts digits only, without sign or prefix: -255 with width 4 and prefix gives
    // "-0x00ff".
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    std::string out = value < 0 ? "-" : "";
    if (prefix)
        out += "0x";
    return out + digits;
}

}  // namespace rv
