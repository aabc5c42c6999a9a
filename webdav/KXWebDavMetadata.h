// Asks a server's autodiscover endpoint, for given account credentials, the server's version or the
// account's DAV address, over a short-lived session of its own: one session per question, opened,
// used for one request and closed on the calling thread, which blocks until the answer, a failure or
// a time-out. Credentials go only to a certificate the store trusts for the session's host (never a
// revoked one) and, over plain http, only as Digest unless the user chose the http address.
// Failures raise rv::RVInvalidCredentialsException (refused credentials) or rv::RVNetworkException
// (everything else), with the status below as code. Stateless; calls on different threads share
// nothing.
#pragma once

#include <ne_request.h>
#include <ne_session.h>
#include <ne_ssl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "corelib/RVErrorType.h"
#include "corelib/RVURI.h"
#include "corelib/RVVersion.h"
#include "webdav/KXSessionTimeouts.h"

namespace kx {

// One Protocol entry of an autodiscover answer.
struct KXAccountProtocol {
    std::string type;
    rv::RVURI server;
};

// The protocol entries in document order and the answer's error (status 0: none).
struct KXAutodiscoverAnswer {
    std::vector<KXAccountProtocol> protocols;
    rv::RVErrorType error;
};

// How long a question waits to connect and for each read.
using KXMetadataTimeouts = KXSessionTimeouts;

class KXWebDavMetadata {
public:
    // Error statuses besides the server's own: kTransportBase plus neon's request result, or
    // kTransportBase alone for an answer outside 2xx.
    static constexpr int32_t kServerRefusedCredentials = 1;
    static constexpr int32_t kTransportBase = 1000;
    static constexpr int32_t kGeneralFailure = kTransportBase + NE_ERROR;  // also a refused certificate
    static constexpr int32_t kLookupFailure = kTransportBase + NE_LOOKUP;
    static constexpr int32_t kAuthenticationFailure = kTransportBase + NE_AUTH;
    static constexpr int32_t kConnectFailure = kTransportBase + NE_CONNECT;
    static constexpr int32_t kTimeout = kTransportBase + NE_TIMEOUT;

    using Timeouts = KXMetadataTimeouts;

    // User name and stored (protected) password; the caller keeps the pair alive while the session
    // is open.
    using Credentials = std::pair<std::string, std::string>;

    // The fixed request path of every question.
    static constexpr const char* kRequestPath = "/autodiscover/?is_outlook=1";

    // Most Protocol entries an answer may name. An account offers a handful of protocols; each entry
    // kept costs a record of a few hundred bytes however short its text, so an answer naming more is
    // unreadable rather than a heap a thousand times its length.
    static constexpr size_t kMaxProtocols = 256;

    // Opens a session for the address (full URL, URL without scheme, bare host or "host:port"; only
    // scheme, host and port are used). False when the address is unusable or neon cannot set up.
    [[nodiscard]] static bool beginreq(const std::string& address, const Credentials& credentials,
                                       ne_session** session, const Timeouts& timeouts = Timeouts(),
                                       bool userChosePlainHttp = false);
    // Forgets the credentials, destroys the session and releases neon's socket layer.
    static void endreq(ne_session* session) noexcept;
    // One autodiscover request on an open session; transport failures land in the error.
    static KXAutodiscoverAnswer autodiscoverreq(ne_session* session);

    // The server version; 0.0.0 when no session could be opened or the answer names none.
    // `userChosePlainHttp` as for the WebDAV session: only then may Basic go over plain http.
    static rv::RVVersion version(const std::string& address, const std::string& user, const std::string& storedPassword,
                                 const Timeouts& timeouts = Timeouts(), bool userChosePlainHttp = false);
    // "scheme://host" of the answer's first DAV entry; empty when no session could be opened or the
    // answer has no usable DAV entry.
    static std::string autodiscover(const std::string& address, const std::string& user,
                                    const std::string& storedPassword, const Timeouts& timeouts = Timeouts());

    // Reads an answer body the way a request reads it. False when it is no readable answer (a
    // request then fails with kGeneralFailure); the outputs are then unspecified.
    [[nodiscard]] static bool parseAnswer(const std::string& body, rv::RVVersion& version,
                                          KXAutodiscoverAnswer& answer);
    // The result of autodiscover for an answer without error.
    static std::string davAddress(const KXAutodiscoverAnswer& answer);

    // neon callbacks. The credentials callback's data is the Credentials pair; the verification
    // callback's data is the session's host (std::string).
    static int credentialsCallback(void* userData, const char* realm, int attempt, char* username,
                                   char* password) noexcept;
    static int verifyCertificate(void* userData, int failures, const ne_ssl_certificate* certificate) noexcept;
};

}  // namespace kx
