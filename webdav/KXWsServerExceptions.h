// The server exceptions the WebSocket clients throw. The server-access layer defines them in
// KXServerExceptions.h; until that header is part of the tree the same classes are declared here, so
// callers catch one family either way.
#pragma once

#if __has_include("webdav/KXServerExceptions.h")
#include "webdav/KXServerExceptions.h"
#else
#include <cstdint>
#include <string>
#include <utility>

#include "corelib/RVException.h"

class KXException : public rv::RVExceptionImpl<KXException, rv::RVException> {
public:
    KXException(std::string message, int32_t code) : RVExceptionImpl("KXException", std::move(message), code) {}
};

class KXAuthenticationException
    : public rv::RVExceptionImpl<KXAuthenticationException, rv::RVInvalidCredentialsException> {
public:
    KXAuthenticationException(std::string message, int32_t code)
        : RVExceptionImpl("KXAuthenticationException", std::move(message), code) {}
};

class KXNetworkException : public rv::RVExceptionImpl<KXNetworkException, rv::RVNetworkException> {
public:
    KXNetworkException(std::string message, int32_t code)
        : RVExceptionImpl("KXNetworkException", std::move(message), code) {}
};
#endif
