#include "corelib/RVHttpDate.h"

#include <cstdio>
#include <iomanip>
#include <iterator>
#include <locale>
#include <sstream>

namespace rv {

namespace {

constexpr int kLastHour = 23;
constexpr int kLastMinute = 59;
constexpr int kLastSecond = 60;  // a leap second
constexpr int kDateAndTimeFields = 7;

constexpr int kTmYearBase = 1900;
constexpr int kFebruary = 1;  // months count from 0 in std::tm
constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int month, int year) {
    if (month < 0 || month >= static_cast<int>(std::size(kDaysInMonth)))
        return 0;
    return kDaysInMonth[month] + (month == kFebruary && isLeapYear(year) ? 1 : 0);
}

bool isUtcZone(const std::string& zone) { return zone.empty() || zone == "GMT" || zone == "+0000"; }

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

    std::istringstream names(std::string(weekday) + " " + month + " " + std::to_string(day) + " " +
                             std::to_string(year));
    // HTTP dates carry English names whatever the user's language.
    names.imbue(std::locale::classic());
    std::tm date{};
    names >> std::get_time(&date, "%a %b %d %Y");
    if (names.fail())
        return MALFORMED;

    // The name parser takes any day up to 31 for any month; the calendar would roll 31 Feb into March.
    if (date.tm_mday < 1 || date.tm_mday > daysInMonth(date.tm_mon, date.tm_year + kTmYearBase))
        return MALFORMED;

    date.tm_hour = hour;
    date.tm_min = minute;
    date.tm_sec = second;
    date.tm_yday = -1;
    date.tm_isdst = -1;
    out = date;
    return isUtcZone(zone) ? UTC : OTHER_ZONE;
}

}  // namespace rv
