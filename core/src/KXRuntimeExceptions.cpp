/*
 * Each constructor only forwards to its RVExceptionImpl base and passes the class name as a
 * literal, so renaming a class means changing its string too.
 */
#include "core/src/KXRuntimeExceptions.h"

#include <utility>

namespace kx {

KXRuntimeException::KXRuntimeException(std::string message, int32_t code)
    : RVExceptionImpl("KXRuntimeException", std::move(message), code) {}

KXRuntimeException::KXRuntimeException(std::string message, const rv::RVException& cause, int32_t code)
    : RVExceptionImpl("KXRuntimeException", std::move(message), cause, code) {}

// The name fills the message slot as well, since callers supply only a code.
KXMismatchUserException::KXMismatchUserException(int32_t code)
    : RVExceptionImpl("KXMismatchUserException", "KXMismatchUserException", code) {}

KXMismatchUUIDException::KXMismatchUUIDException(int32_t code)
    : RVExceptionImpl("KXMismatchUUIDException", "KXMismatchUUIDException", code) {}

}  // namespace kx
