/*
 * Builds server errors and, on a move, exchanges both fields with defaults, because moving an int
 * would leave the source's status unchanged.
 */
#include "corelib/RVErrorType.h"

#include <utility>

namespace rv {

RVErrorType::RVErrorType(int status, const std::string& message) : statusCode(status), text(message) {}

RVErrorType::RVErrorType(RVErrorType&& other) noexcept
    : statusCode(std::exchange(other.statusCode, 0)), text(std::exchange(other.text, std::string())) {}

}  // namespace rv
