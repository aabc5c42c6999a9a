// The failures of the runtime instance that the application shell tells apart: a start, stop or
// re-binding that failed (with the failure that caused it as the nested exception), a sync folder
// whose marker names another user, and a sync folder that is not the journal's folder (its journal
// holds rows, its marker carries another journal's identity or none). Thrown by value, code 0.
#pragma once

#include <cstdint>
#include <string>

#include "corelib/RVException.h"

namespace kx {

class KXRuntimeException : public rv::RVExceptionImpl<KXRuntimeException> {
public:
    KXRuntimeException(std::string message, int32_t code);
    KXRuntimeException(std::string message, const rv::RVException& cause, int32_t code);
};

class KXMismatchUserException : public rv::RVExceptionImpl<KXMismatchUserException> {
public:
    explicit KXMismatchUserException(int32_t code);
};

class KXMismatchUUIDException : public rv::RVExceptionImpl<KXMismatchUUIDException> {
public:
    explicit KXMismatchUUIDException(int32_t code);
};

}  // namespace kx
