// The exceptions the server-access layer throws, and the two helpers that turn a failed WebDAV
// request into one of them. Each derives from the matching core exception, so a caller catching the
// core class (credentials, network, timeout) also catches the server's; KXACLException is a
// KXException and carries the access list of the folder where a write was refused. Includes nothing
// of the sync engine, so every layer above can catch these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "corelib/RVException.h"
#include "webdav/KXWebDavACL.h"

namespace kx {

// Most bytes of a server exception's message; a longer one is cut to an excerpt. Room for two
// escaped paths of the longest local path (4,096 bytes, up to three bytes each once escaped) and
// neon's error text, where a server's own text once made messages of megabytes.
constexpr size_t kMaxServerMessageBytes = size_t{32} << 10;

}  // namespace kx

// Each class below keeps at most kx::kMaxServerMessageBytes of its message.
class KXException : public rv::RVExceptionImpl<KXException, rv::RVException> {
public:
    KXException(std::string message, int32_t code);

protected:
    KXException(const char* className, std::string message, int32_t code);
};

class KXAuthenticationException
    : public rv::RVExceptionImpl<KXAuthenticationException, rv::RVInvalidCredentialsException> {
public:
    KXAuthenticationException(std::string message, int32_t code);
};

class KXTimeoutException : public rv::RVExceptionImpl<KXTimeoutException, rv::RVTimeoutException> {
public:
    KXTimeoutException(std::string message, int32_t code);
};

class KXNetworkException : public rv::RVExceptionImpl<KXNetworkException, rv::RVNetworkException> {
public:
    KXNetworkException(std::string message, int32_t code);
};

// The server refused a write by its access list. User and list are empty unless setAcl gave them.
class KXACLException : public rv::RVExceptionImpl<KXACLException, KXException> {
public:
    KXACLException(std::string message, int32_t code);
    // The message is the class name.
    explicit KXACLException(int32_t code);

    void setAcl(const KXWebDavACL& list, const std::string& userName);
    const KXWebDavACL& getAcl() const { return acl; }
    // The login whose permission was found insufficient.
    const std::string& getUser() const { return user; }

private:
    std::string user;
    KXWebDavACL acl;
};

// The server's copy no longer is the version a conditional write named (HTTP 412): the caller lists
// again and decides anew instead of overwriting or deleting a change it has not seen.
class KXPreconditionException : public rv::RVExceptionImpl<KXPreconditionException, KXException> {
public:
    KXPreconditionException(std::string message, int32_t code);
};

namespace kx {

// Discovery found a server only at an address outside the e-mail address's domain, which a forged
// DNS answer could have chosen; no credentials were sent there. address() is the first such address,
// for the user to confirm by setting the server up by hand.
class KXOutsideDomainException : public rv::RVExceptionImpl<KXOutsideDomainException, rv::RVException> {
public:
    KXOutsideDomainException(std::string message, std::string address);

    const std::string& address() const noexcept { return outsideAddress; }

private:
    std::string outsideAddress;
};

}  // namespace kx

// The HTTP library's dispatch results the helpers tell apart.
enum KXRequestResult : int32_t {
    KXREQUEST_OK = 0,
    KXREQUEST_ERROR = 1,
    KXREQUEST_LOOKUP = 2,
    KXREQUEST_AUTH = 3,
    KXREQUEST_PROXYAUTH = 4,
    KXREQUEST_CONNECT = 5,
    KXREQUEST_TIMEOUT = 6,
    KXREQUEST_FAILED = 7,
    KXREQUEST_RETRY = 8,
    KXREQUEST_REDIRECT = 9,
};

// Returns on success; throws KXAuthenticationException (code 3) for a refused login and KXException
// (the result as code) for anything else. `errorText` is the session's last error text.
void throwRequestError(const std::string& operation, const std::string& path, int32_t result,
                       const std::string& errorText);

// True on success; false when the server answered with the `tolerated` HTTP status (such as 404).
// Throws KXAuthenticationException (3), KXNetworkException (host lookup, 2), KXTimeoutException (6),
// KXACLException(0) for a 403 answer, and KXException (the result as code) otherwise. The answer is
// judged by `status`, the HTTP status code the request received (0 when none was): the error text
// holds server-chosen words (a reason phrase, a parser's line number) and only goes into messages.
[[nodiscard]] bool checkRequestError(const std::string& operation, const std::string& path, int32_t result,
                                     int status, const std::string& errorText, int tolerated);
