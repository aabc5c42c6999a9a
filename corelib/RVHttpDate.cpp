#include "corelib/RVHttpDate.h"

#include <cstdio>
#include <iterator>

namespace rv {

namespace {

constexpr int kLastHour = 23;
constexpr int kLastMinute = 59;
constexpr int kLastSecond = 60;  // a leap second
constexpr int kDateAndTimeFields = 7;

constexpr int kTmYearBase = 1900;
constexpr int kFebruary = 1;  // months count from 0 in std::tm
constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kLastYear = 9999;
// HTTP dates carry English names whatever the user's language.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int month, int year) {
    if (month < 0 || month >= static_cast<int>(std::size(kDaysInMonth)))
        return 0;
    return kDaysInMonth[month] + (month == kFebruary && isLeapYear(year) ? 1 : 0);
}

bool isUtcZone(const std::string& zone) { return zone.empty() || zone == "GMT" || zone == "+0000"; }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The index of `name` in `names` in any case of ASCII letters (whatever the user's locale), or -1.
template <size_t N>
int indexOf(const char* name, const char* const (&names)[N]) {
    for (size_t i = 0; i < N; ++i) {
        size_t at = 0;
        while (name[at] != '\0' && asciiLower(name[at]) == asciiLower(names[i][at]))
            ++at;
        if (name[at] == '\0' && names[i][at] == '\0')
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

RVHttpDate::Result RVHttpDate::parse(const std::string& text, std::tm& out) {
    char weekday[4] = {};
    char month[4] = {};
    char zone[9] = {};
    int day = 0;
    int year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    // Weekday, day, month, year, hour, minute, second, zone; the zone may be missing.
    const int scanned = std::sscanf(text.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d %8s", weekday, &day, month, &year,
                                    &hour, &minute, &second, zone);
    // Fields that did not scan would stay zero and pass for a date in 1900.
    if (scanned < kDateAndTimeFields)
        return MALFORMED;
    if (hour < 0 || hour > kLastHour || minute < 0 || minute > kLastMinute || second < 0 || second > kLastSecond)
        return MALFORMED;

    // Looked up by hand: a stream and the locale's time parser cost more than the rest of a listing's
    // entry, and the diff reads one date per file.
    const int weekdayIndex = indexOf(weekday, kWeekdays);
    const int monthIndex = indexOf(month, kMonths);
    if (weekdayIndex < 0 || monthIndex < 0 || year < 0 || year > kLastYear)
        return MALFORMED;
    // The calendar would roll 31 Feb into March.
    if (day < 1 || day > daysInMonth(monthIndex, year))
        return MALFORMED;

    std::tm date{};
    date.tm_wday = weekdayIndex;
    date.tm_mon = monthIndex;
    date.tm_mday = day;
    date.tm_year = year - kTmYearBase;
    date.tm_hour = hour;
    date.tm_min = minute;
    date.tm_sec = second;
    date.tm_yday = -1;
    date.tm_isdst = -1;
    out = date;
    return isUtcZone(zone) ? UTC : OTHER_ZONE;
}

}  // namespace rv
