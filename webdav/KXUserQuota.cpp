/*
 * Converts a size and quota pair from and to text, so that assign reads back what toString wrote.
 */
#include "webdav/KXUserQuota.h"

#include <vector>

#include "corelib/RVNumber.h"
#include "corelib/RVString.h"

namespace kx::api {

void KXUserQuota::assign(const std::string& text) {
    std::vector<int64_t> numbers;
    rv::RVString::split(text, ";", [&numbers](const std::string& piece) {
        int64_t number = 0;
        if (rv::RVNumber::tryParseLongLong(piece, number))
            numbers.push_back(number);
    });
    // Pieces that are no number were dropped before this count, so "5;x;10" still gives 5 and 10.
    if (numbers.size() != 2)
        return;
    size = numbers[0];
    quota = numbers[1];
}

std::string KXUserQuota::toString() const { return std::to_string(size) + ";" + std::to_string(quota); }

}  // namespace kx::api
