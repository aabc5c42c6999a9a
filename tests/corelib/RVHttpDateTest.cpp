/*
 * Feeds date texts to RVHttpDate::parse and checks both the verdict and the broken-down time it
 * fills in. Each table row goes through the same test: a row expected to be MALFORMED must leave
 * the output alone, while UTC and OTHER_ZONE rows must yield the fields as written in the text.
 * The table covers calendar limits, zones, blanks and letter case, so it records which departures
 * from the usual layout are tolerated.
 */
#include "corelib/RVHttpDate.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace rv {
namespace {

// Names each test after its row. Googletest needs these names to be unique within the suite and
// made of letters and digits, so a new row has to follow that.
auto caseName = [](const auto& info) { return std::string(info.param.name); };

struct DateCase {
    const char* name;
    // A std::string rather than a C string, because one row has a NUL inside its zone. That row
    // passes its length of 29 explicitly; otherwise the text would end after the G.
    std::string text;
    // OTHER_ZONE still means that the fields were read. They are not shifted to UTC: 10:20:30
    // +0100 is expected to give hour 10, so the caller has to deal with the zone.
    RVHttpDate::Result result;
    // year, month (1-12), day, hour, minute, second; checked unless MALFORMED
    int fields[6];
};

class RVHttpDateTest : public ::testing::TestWithParam<DateCase> {};

// Checks the verdict first, since it decides whether the fields mean anything. Rows that are
// MALFORMED give {} for them, which is never compared.
TEST_P(RVHttpDateTest, Parses) {
    std::tm out{};
    // No row expects this year: 77 stands for 1977, so a parser that wrote the year before finding
    // the error would be noticed.
    out.tm_year = 77;  // a malformed date must leave this alone
    EXPECT_EQ(RVHttpDate::parse(GetParam().text, out), GetParam().result);
    if (GetParam().result == RVHttpDate::MALFORMED) {
        EXPECT_EQ(out.tm_year, 77);
        return;
    }
    const int* f = GetParam().fields;
    // std::tm counts years from 1900 and months from 0, while the table holds them as written:
    // March 2019 is stored as 119 and 2. The year 19 is not moved into a century and is stored as
    // -1881.
    EXPECT_EQ(out.tm_year + 1900, f[0]);
    EXPECT_EQ(out.tm_mon + 1, f[1]);
    EXPECT_EQ(out.tm_mday, f[2]);
    EXPECT_EQ(out.tm_hour, f[3]);
    EXPECT_EQ(out.tm_min, f[4]);
    EXPECT_EQ(out.tm_sec, f[5]);
    // The structure started out zeroed, so -1 has to be written by parse. For tm_isdst it means
    // that daylight saving is unknown; tm_yday gets -1 as well, so nobody should take it for a
    // computed day of the year.
    EXPECT_EQ(out.tm_isdst, -1);
    EXPECT_EQ(out.tm_yday, -1);
}

// Days are checked against month and year: 29 February passes in 2020 and 2000 but not in 2019 or
// 1900, as a century year is a leap year only when divisible by 400. The weekday must be a known
// name but need not match the date, so "Mon" is accepted for a Tuesday. Digits stop at the first
// other character: "10:20:3x GMT" gives second 3 and leaves "x GMT" as the zone, hence OTHER_ZONE.
// A missing zone counts as UTC, and "GMT" is matched with its case although month and weekday
// names are not.
INSTANTIATE_TEST_SUITE_P(
    Table, RVHttpDateTest,
    ::testing::Values(
        DateCase{"Gmt", "Tue, 05 Mar 2019 10:20:30 GMT", RVHttpDate::UTC, {2019, 3, 5, 10, 20, 30}},
        DateCase{"ZeroOffset", "Sun, 06 Nov 1994 08:49:37 +0000", RVHttpDate::UTC, {1994, 11, 6, 8, 49, 37}},
        DateCase{"NoZone", "Sun, 06 Nov 1994 08:49:37", RVHttpDate::UTC, {1994, 11, 6, 8, 49, 37}},
        DateCase{"NamesInAnyCase", "tUE, 05 mar 2019 10:20:30 GMT", RVHttpDate::UTC, {2019, 3, 5, 10, 20, 30}},
        DateCase{"SingleDigitDay", "Tue, 5 Mar 2019 10:20:30 GMT", RVHttpDate::UTC, {2019, 3, 5, 10, 20, 30}},
        DateCase{"OtherOffset", "Tue, 05 Mar 2019 10:20:30 +0100", RVHttpDate::OTHER_ZONE, {2019, 3, 5, 10, 20, 30}},
        DateCase{"OtherZoneName", "Tue, 05 Mar 2019 10:20:30 CET", RVHttpDate::OTHER_ZONE, {2019, 3, 5, 10, 20, 30}},
        DateCase{"Empty", "", RVHttpDate::MALFORMED, {}},
        DateCase{"NoSeconds", "Tue, 05 Mar 2019 10:20 GMT", RVHttpDate::MALFORMED, {}},
        DateCase{"OnlyADate", "Tue, 05 Mar 2019", RVHttpDate::MALFORMED, {}},
        DateCase{"UnknownMonth", "Tue, 05 Foo 2019 10:20:30 GMT", RVHttpDate::MALFORMED, {}},
        DateCase{"UnknownWeekday", "Xyz, 05 Mar 2019 10:20:30 GMT", RVHttpDate::MALFORMED, {}},
        DateCase{"DayOutOfRange", "Tue, 32 Mar 2019 10:20:30 GMT", RVHttpDate::MALFORMED, {}},
        // A day the month does not have is no date, not a day of the next month.
        DateCase{"ThirtyFirstOfFebruary", "Sun, 31 Feb 2019 10:20:30 GMT", RVHttpDate::MALFORMED, {}},
        DateCase{"TwentyNinthOfFebruaryNonLeap", "Fri, 29 Feb 2019 10:20:30 GMT", RVHttpDate::MALFORMED, {}},
        DateCase{"TwentyNinthOfFebruary1900", "Thu, 29 Feb 1900 10:20:30 GMT", RVHttpDate::MALFORMED, {}},
        DateCase{"ThirtyFirstOfApril", "Wed, 31 Apr 2019 10:20:30 GMT", RVHttpDate::MALFORMED, {}},
        DateCase{"DayZero", "Tue, 00 Mar 2019 10:20:30 GMT", RVHttpDate::MALFORMED, {}},
        DateCase{"TwentyNinthOfFebruaryLeap", "Sat, 29 Feb 2020 10:20:30 GMT", RVHttpDate::UTC, {2020, 2, 29, 10, 20, 30}},
        DateCase{"TwentyNinthOfFebruary2000", "Tue, 29 Feb 2000 10:20:30 GMT", RVHttpDate::UTC, {2000, 2, 29, 10, 20, 30}},
        DateCase{"ThirtiethOfApril", "Tue, 30 Apr 2019 10:20:30 GMT", RVHttpDate::UTC, {2019, 4, 30, 10, 20, 30}},
        DateCase{"ThirtyFirstOfDecember", "Tue, 31 Dec 2019 23:59:59 GMT", RVHttpDate::UTC, {2019, 12, 31, 23, 59, 59}},
        DateCase{"HourOutOfRange", "Tue, 05 Mar 2019 24:20:30 GMT", RVHttpDate::MALFORMED, {}},
        DateCase{"Rfc850Form", "Sunday, 06-Nov-94 08:49:37 GMT", RVHttpDate::MALFORMED, {}},
        DateCase{"IsoForm", "2019-03-05T10:20:30Z", RVHttpDate::MALFORMED, {}},
        // Texts of the usual length and layout that differ in one place: each reads as it always has.
        DateCase{"LowerCaseGmt", "Tue, 05 Mar 2019 10:20:30 gmt", RVHttpDate::OTHER_ZONE, {2019, 3, 5, 10, 20, 30}},
        DateCase{"GmtAndMore", "Tue, 05 Mar 2019 10:20:30 GMTX", RVHttpDate::OTHER_ZONE, {2019, 3, 5, 10, 20, 30}},
        DateCase{"TrailingBlank", "Tue, 05 Mar 2019 10:20:30 GMT ", RVHttpDate::UTC, {2019, 3, 5, 10, 20, 30}},
        DateCase{"LeadingBlank", " Tue, 05 Mar 2019 10:20:30 GMT", RVHttpDate::UTC, {2019, 3, 5, 10, 20, 30}},
        DateCase{"SignedDay", "Tue, +5 Mar 2019 10:20:30 GMT", RVHttpDate::UTC, {2019, 3, 5, 10, 20, 30}},
        DateCase{"LetterInTheSeconds", "Tue, 05 Mar 2019 10:20:3x GMT", RVHttpDate::OTHER_ZONE, {2019, 3, 5, 10, 20, 3}},
        DateCase{"LeapSecond", "Tue, 05 Mar 2019 10:20:60 GMT", RVHttpDate::UTC, {2019, 3, 5, 10, 20, 60}},
        DateCase{"YearZero", "Tue, 05 Mar 0000 10:20:30 GMT", RVHttpDate::UTC, {0, 3, 5, 10, 20, 30}},
        DateCase{"SemicolonAfterTheWeekday", "Tue;05 Mar 2019 10:20:30 GMT", RVHttpDate::MALFORMED, {}},
        DateCase{"NoBlankAfterTheComma", "Tue,05 Mar 2019 10:20:30 GMT", RVHttpDate::UTC, {2019, 3, 5, 10, 20, 30}},
        DateCase{"TabBeforeTheTime", "Tue, 05 Mar 2019\t10:20:30 GMT", RVHttpDate::UTC, {2019, 3, 5, 10, 20, 30}},
        DateCase{"WrongWeekday", "Mon, 05 Mar 2019 10:20:30 GMT", RVHttpDate::UTC, {2019, 3, 5, 10, 20, 30}},
        DateCase{"MonthBeyondAscii", "Tue, 05 M\xc3\xa4r 2019 10:20:30 GMT", RVHttpDate::MALFORMED, {}},
        DateCase{"ZoneBeyondAscii", "Tue, 05 Mar 2019 10:20:30 G\xc3\x84", RVHttpDate::OTHER_ZONE, {2019, 3, 5, 10, 20, 30}},
        DateCase{"ZoneCut", "Tue, 05 Mar 2019 10:20:30 GM", RVHttpDate::OTHER_ZONE, {2019, 3, 5, 10, 20, 30}},
        DateCase{"DashesInTheTime", "Tue, 05 Mar 2019 10-20-30 GMT", RVHttpDate::MALFORMED, {}},
        DateCase{"NegativeHour", "Tue, 05 Mar 2019 -1:20:30 GMT", RVHttpDate::MALFORMED, {}},
        DateCase{"NulInTheZone", std::string("Tue, 05 Mar 2019 10:20:30 G\0T", 29), RVHttpDate::OTHER_ZONE,
                 {2019, 3, 5, 10, 20, 30}},
        DateCase{"TwoDigitYear", "Tue, 05 Mar 19 10:20:30 GMT  ", RVHttpDate::UTC, {19, 3, 5, 10, 20, 30}},
        DateCase{"UpperCaseNames", "TUE, 05 MAR 2019 10:20:30 GMT", RVHttpDate::UTC, {2019, 3, 5, 10, 20, 30}}),
    caseName);

}  // namespace
}  // namespace rv
