// Reads the RFC 1123 dates of HTTP ("Tue, 05 Mar 2019 10:20:30 GMT") into a broken-down time, as the
// server's last-modified property writes them. One parser for every caller, so a server date means
// the same wherever it is read. No state, no locale dependence: any thread may call it; nothing is
// thrown.
#pragma once

#include <ctime>
#include <string>

namespace rv {

class RVHttpDate {
public:
    enum Result : int {
        // Not every date and time field scanned, a name did not parse, a field is out of range or the
        // day is one the month does not have (31 Feb, 29 Feb of a common year):
        // the out value is left alone.
        MALFORMED = 0,
        // The zone is empty, "GMT" or "+0000": the fields are UTC.
        UTC = 1,
        // Another zone: the fields are filled as written, but they are not UTC.
        OTHER_ZONE = 2,
    };

    // Fills the calendar date and the time as written, without zone conversion; tm_yday and tm_isdst
    // are -1.
    static Result parse(const std::string& text, std::tm& out);
};

}  // namespace rv
