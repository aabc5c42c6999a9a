/*
 * Builds the exceptions with their messages cut to a limit, and maps a failed request to one of
 * them. checkRequestError looks at the dispatch result first, then at the HTTP status and last at
 * the tolerated status; throwRequestError has only the result and tells a refused login from the
 * rest. Both return at once on success, before a message is formatted.
 */
#include "webdav/KXServerExceptions.h"

#include <utility>

#include "corelib/RVString.h"

namespace {

constexpr int kStatusForbidden = 403;

// The limit is 32 << 10 = 32,768 bytes: a message of exactly that size passes unchanged, one byte
// more goes through excerpt.
std::string cutMessage(std::string message) {
    return message.size() <= kx::kMaxServerMessageBytes ? std::move(message)
                                                         : rv::RVString::excerpt(message, kx::kMaxServerMessageBytes);
}

// Each form string starts with its own ErrMsg number, so the message shows which branch it came
// from.
std::string requestMessage(const char* form, const std::string& operation, const std::string& path, int32_t result,
                           const std::string& errorText) {
    return rv::RVString::format(form, operation, path, result, errorText);
}

}  // namespace

KXException::KXException(std::string message, int32_t code)
    : RVExceptionImpl("KXException", cutMessage(std::move(message)), code) {}

// For derived classes, which pass their own class name through; their messages are cut here and
// not a second time in the derived constructor.
KXException::KXException(const char* className, std::string message, int32_t code)
    : RVExceptionImpl(className, cutMessage(std::move(message)), code) {}

KXAuthenticationException::KXAuthenticationException(std::string message, int32_t code)
    : RVExceptionImpl("KXAuthenticationException", cutMessage(std::move(message)), code) {}

KXTimeoutException::KXTimeoutException(std::string message, int32_t code)
    : RVExceptionImpl("KXTimeoutException", cutMessage(std::move(message)), code) {}

KXNetworkException::KXNetworkException(std::string message, int32_t code)
    : RVExceptionImpl("KXNetworkException", cutMessage(std::move(message)), code) {}

KXACLException::KXACLException(std::string message, int32_t code)
    : RVExceptionImpl("KXACLException", std::move(message), code) {}  // KXException cuts it

KXACLException::KXACLException(int32_t code) : KXACLException("KXACLException", code) {}

KXPreconditionException::KXPreconditionException(std::string message, int32_t code)
    : RVExceptionImpl("KXPreconditionException", std::move(message), code) {}  // KXException cuts it

kx::KXOutsideDomainException::KXOutsideDomainException(std::string message, std::string address)
    : RVExceptionImpl("KXOutsideDomainException", cutMessage(std::move(message)), 0),
      outsideAddress(std::move(address)) {}

void KXACLException::setAcl(const KXWebDavACL& list, const std::string& userName) {
    acl = list;
    user = userName;
}

void throwRequestError(const std::string& operation, const std::string& path, int32_t result,
                       const std::string& errorText) {
    if (result == KXREQUEST_OK)
        return;
    // Lookup failures and timeouts get no class of their own here; callers tell them apart by the
    // code, 2 or 6.
    if (result == KXREQUEST_AUTH)
        throw KXAuthenticationException(
            requestMessage("ErrMsg3: {0}({1}): [{2}] {3}", operation, path, result, errorText), KXREQUEST_AUTH);
    throw KXException(requestMessage("ErrMsg4: {0}({1}): [{2}] {3}", operation, path, result, errorText), result);
}

bool checkRequestError(const std::string& operation, const std::string& path, int32_t result, int status,
                       const std::string& errorText, int tolerated) {
    if (result == KXREQUEST_OK)
        return true;
    const std::string message = requestMessage("ErrMsg5: {0}({1}): [{2}] {3}", operation, path, result, errorText);
    switch (result) {
        case KXREQUEST_AUTH:
            throw KXAuthenticationException(message, KXREQUEST_AUTH);
        case KXREQUEST_LOOKUP:
            throw KXNetworkException(message, KXREQUEST_LOOKUP);
        case KXREQUEST_TIMEOUT:
            throw KXTimeoutException(message, KXREQUEST_TIMEOUT);
        default:
            break;
    }
    // Comes before the tolerated check, so passing 403 as tolerated still throws.
    if (status == kStatusForbidden)
        throw KXACLException(0);
    // Status 0 means no answer came, and tolerated 0 means nothing is tolerated. Without the first
    // test the two would match, and a failed connection would return false like an accepted 404.
    if (tolerated != 0 && status == tolerated)
        return false;
    throw KXException(requestMessage("ErrMsg6: {0}({1}): [{2}] {3}", operation, path, result, errorText), result);
}
