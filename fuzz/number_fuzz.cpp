// Numbers, versions and HTTP dates as server replies and stored values carry them. Invariants:
// printed numbers parse back to the same value; a version either matches as a whole (three fields
// in 0..99) or leaves the value alone, and prints and parses back to itself; an HTTP date that
// parses is a real calendar date whose printed form parses back to the same fields.
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "corelib/RVException.h"
#include "corelib/RVHttpDate.h"
#include "corelib/RVNumber.h"
#include "corelib/RVVersion.h"
#include "fuzz/FuzzCheck.h"

namespace {

using brindle::fuzz::printable;
using rv::RVNumber;
using rv::RVVersion;

// Since 99 fits in eight bits, the three fields of a version in range never overlap when toNumber
// packs them.
constexpr int kLargestVersionField = 99;
// Three capture groups with nothing allowed for a suffix, used as a second format that must read a
// printed version just as FormatVersionArch does.
constexpr char kPlainVersion[] = "([0-9]+)\\.([0-9]+)\\.([0-9]+)";
// Indexed by tm_wday, which counts from Sunday as 0; kMonths is indexed by tm_mon, with January as
// 0.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void checkNumbers(const std::string& text) {
    int asInt = 0;
    if (RVNumber::tryParseInt(text, asInt)) {
        int again = 0;
        FUZZ_CHECK(RVNumber::tryParseInt(RVNumber::to_string(asInt), again) && again == asInt, printable(text));
        int64_t wide = 0;
        FUZZ_CHECK(RVNumber::tryParseLongLong(text, wide) && wide == asInt,
                   printable(text) + ": the int and the 64-bit parsers disagree");
    }
    int64_t asLong = 0;
    if (RVNumber::tryParseLongLong(text, asLong)) {
        // Width 20 exceeds the 16 hex digits a 64-bit value can need, so it forces padding; 0 and
        // 1 leave the digits as they come.
        for (const int width : {0, 1, 20}) {
            const std::string hex = RVNumber::formatHex(asLong, width, true);
            const bool negative = hex.front() == '-';
            FUZZ_CHECK(hex.compare(negative ? 1 : 0, 2, "0x") == 0, hex);
            // Skips the sign and prefix: "-0x1f" is read from index 3, "0x1f" from index 2. The
            // magnitude is unsigned because that of INT64_MIN, 2^63, does not fit in int64_t.
            const uint64_t magnitude = std::strtoull(hex.c_str() + (negative ? 3 : 2), nullptr, 16);
            // Negates in unsigned arithmetic, which wraps: -5 becomes 5 and INT64_MIN becomes
            // 2^63, where negating the signed value would overflow.
            const uint64_t expected =
                asLong < 0 ? uint64_t{0} - static_cast<uint64_t>(asLong) : static_cast<uint64_t>(asLong);
            FUZZ_CHECK(negative == (asLong < 0) && magnitude == expected, printable(text) + " as hex is " + hex);
            // The width counts digits only, so the two characters of "0x" come on top of it.
            FUZZ_CHECK(hex.size() >= static_cast<size_t>(width) + 2, hex);
        }
    }
    double asDouble = 0;
    // NaN is left out because it never equals itself, and infinities along with it.
    if (RVNumber::tryParseDouble(text, asDouble) && std::isfinite(asDouble)) {
        char printed[64];
        // Seventeen significant digits are enough to identify any double exactly, so the
        // comparison below can be exact.
        std::snprintf(printed, sizeof printed, "%.17g", asDouble);
        double again = 0;
        FUZZ_CHECK(RVNumber::tryParseDouble(printed, again) && again == asDouble,
                   printable(text) + " reads as " + printed + ", which does not read back the same");
    }
}

void checkVersion(const std::string& text) {
    // -1 lies outside the range of a field, so an untouched version can be told from a parsed one.
    RVVersion version(-1, -1, -1);
    try {
        version.assign(text, RVVersion::FormatVersionArch);
    } catch (const rv::RVSyntaxException&) {
        FUZZ_CHECK(version == RVVersion(-1, -1, -1), printable(text) + ": a refused text changed the version");
        return;
    }
    // A text can also fail to match without an exception; the value is then untouched and there is
    // nothing more to check.
    if (version == RVVersion(-1, -1, -1))
        return;
    // A half-done assignment is caught here too, as a field still at -1 is out of range.
    for (const int32_t field : {version.major, version.minor, version.patch})
        FUZZ_CHECK(field >= 0 && field <= kLargestVersionField,
                   printable(text) + " gives " + version.toString("{0}.{1}.{2}"));
    const std::string printed = version.toString("{0}.{1}.{2}");
    FUZZ_CHECK(RVVersion(printed, RVVersion::FormatVersionArch) == version, printed);
    FUZZ_CHECK(RVVersion(printed, kPlainVersion) == version, printed);
    // A suffix after the third field must not change the numbers read.
    FUZZ_CHECK(RVVersion(printed + "-beta", RVVersion::FormatVersionArch) == version, printed);
    // Major sits above bit 16, minor above bit 8: 1.2.3 gives 65536 + 512 + 3 = 66051.
    FUZZ_CHECK(version.toNumber() == (static_cast<uint32_t>(version.major) << 16 |
                                      static_cast<uint32_t>(version.minor) << 8 |
                                      static_cast<uint32_t>(version.patch)),
               printed);
}

// Takes the month from 0 and the full year, not the offset from 1900. The month must already be in
// 0..11, as it indexes the table. February has 29 days in 2000 but 28 in 1900.
int daysInMonth(int month, int year) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 1 && leap ? 29 : kDays[month];
}

void checkHttpDate(const std::string& text) {
    std::tm date{};
    // No valid date has day -7, so a refused parse that wrote the day shows up below.
    date.tm_mday = -7;
    const rv::RVHttpDate::Result result = rv::RVHttpDate::parse(text, date);
    if (result == rv::RVHttpDate::MALFORMED) {
        FUZZ_CHECK(date.tm_mday == -7, printable(text) + ": a malformed date changed the time");
        return;
    }
    const std::string fields = printable(text) + " gives day " + std::to_string(date.tm_mday) + " month " +
                               std::to_string(date.tm_mon) + " year " + std::to_string(date.tm_year + 1900);
    // Month and weekday are checked before they serve as indexes, the month in daysInMonth and
    // both in the name tables.
    FUZZ_CHECK(date.tm_mon >= 0 && date.tm_mon <= 11, fields);
    FUZZ_CHECK(date.tm_wday >= 0 && date.tm_wday <= 6, fields);
    FUZZ_CHECK(date.tm_mday >= 1 && date.tm_mday <= daysInMonth(date.tm_mon, date.tm_year + 1900), fields);
    // Second 60 is allowed for a leap second.
    FUZZ_CHECK(date.tm_hour >= 0 && date.tm_hour <= 23 && date.tm_min >= 0 && date.tm_min <= 59 &&
                   date.tm_sec >= 0 && date.tm_sec <= 60,
               fields);
    // The struct started zeroed, so these -1 values must have been set by parse.
    FUZZ_CHECK(date.tm_yday == -1 && date.tm_isdst == -1, fields);

    char printed[64];
    std::snprintf(printed, sizeof printed, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[date.tm_wday],
                  date.tm_mday, kMonths[date.tm_mon], date.tm_year + 1900, date.tm_hour, date.tm_min, date.tm_sec);
    std::tm again{};
    // The printed form ends in GMT, so it must read as UTC whichever accepted result the first
    // text gave.
    FUZZ_CHECK(rv::RVHttpDate::parse(printed, again) == rv::RVHttpDate::UTC, fields + ", printed " + printed);
    FUZZ_CHECK(again.tm_year == date.tm_year && again.tm_mon == date.tm_mon && again.tm_mday == date.tm_mday &&
                   again.tm_hour == date.tm_hour && again.tm_min == date.tm_min && again.tm_sec == date.tm_sec &&
                   again.tm_wday == date.tm_wday,
               fields + ", printed " + printed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built with the explicit size because the input has no terminator and may hold NUL bytes.
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkNumbers(text);
    checkVersion(text);
    checkHttpDate(text);
    return 0;
}
