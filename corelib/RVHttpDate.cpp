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

// The form servers write, "Tue, 05 Mar 2019 10:20:30 GMT", every byte in its place: read by
// position, as a listing reads one per entry and the general scan costs more than the rest of the
// entry's date handling. Fills the fields exactly as the scan below would; false for any other text,
// which the scan then reads.
bool scanUsualForm(const std::string& text, char (&weekday)[4], int& day, char (&month)[4], int& year, int& hour,
                   int& minute, int& second, char (&zone)[9]) {
    static constexpr char kLayout[] = "aaa, 00 aaa 0000 00:00:00 GMT";
    if (text.size() != sizeof(kLayout) - 1)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (kLayout[i]) {
            case 'a':
                if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                    return false;
                break;
            case '0':
                if (c < '0' || c > '9')
                    return false;
                break;
            default:
                if (c != kLayout[i])
                    return false;
        }
    }
    const auto number = [&text](size_t at, size_t digits) {
        int value = 0;
        for (size_t i = at; i < at + digits; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    text.copy(weekday, 3, 0);
    day = number(5, 2);
    text.copy(month, 3, 8);
    year = number(12, 4);
    hour = number(17, 2);
    minute = number(20, 2);
    second = number(23, 2);
    text.copy(zone, 3, 26);
    return true;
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
    const int scanned = scanUsualForm(text, weekday, day, month, year, hour, minute, second, zone)
                            ? kDateAndTimeFields + 1
                            : std::sscanf(text.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d %8s", weekday, &day, month,
                                          &year, &hour, &minute, &second, zone);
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
