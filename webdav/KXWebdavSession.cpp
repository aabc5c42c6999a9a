// The session half of the WebDAV client: address and credentials, authentication, certificate
// trust and check, the headers every request carries, and the login probe.
#include "webdav/KXWebdavClient.h"

#include <ne_auth.h>
#include <ne_basic.h>
#include <ne_socket.h>
#include <ne_ssl.h>
#include <ne_uri.h>
#include <ne_xml.h>
#include <ne_xmlreq.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <random>
#include <regex>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVNumber.h"
#include "corelib/RVString.h"
#include "corelib/RVURI.h"
#include "corelib/fs/RVPath.h"
#include "corelib/xml/RVXMLExtraction.h"
#include "corelib/xml/RVXmlNeon.h"
#include "corelib/xml/RVXmlSAX.h"
#include "webdav/KXSSLCertificateStore.h"
#include "webdav/KXServerAddress.h"
#include "webdav/KXServerExceptions.h"
#include "webdav/internal/KXNeonHandles.h"
#include "webdav/internal/KXSessionLimits.h"

namespace {

// A HEAD answer carries no body, so the login probe needs no response reader and its status line
// alone decides the outcome.
constexpr const char* kProbeMethod = "HEAD";
constexpr const char* kProbePath = "/webdav/";
// preSendHook appends this text raw to the header block, so it has to bring its own CRLF; without
// it the Cookie line that follows would run into this one.
constexpr const char* kCacheControlHeader =
    "Cache-Control: no-store, no-cache, must-revalidate, post-check=0, pre-check=0\r\n";
// The bits getLastServerCertificateFailure can translate; a failure value made up of other bits
// only is reported there as None.
constexpr uint32_t kKnownFailureBits =
    NE_SSL_NOTYETVALID | NE_SSL_EXPIRED | NE_SSL_IDMISMATCH | NE_SSL_UNTRUSTED | NE_SSL_BADCHAIN | NE_SSL_REVOKED;

// The session token of the User-Agent: unique within the process, unlikely to repeat across
// processes, and never the address of anything.
std::string nextSessionToken() {
    // The seed is drawn once, on the first call, and the initialisation of a local static is
    // thread-safe. Each later call only counts up: halves 0x1 and 0x2 give 0x100000002 first, then
    // 0x100000003.
    static std::atomic<uint64_t> next{[] {
        std::random_device device;
        return (static_cast<uint64_t>(device()) << 32) | device();
    }()};
    return rv::RVString::format("0x{0:x}", next.fetch_add(1));
}

// Copies at most NE_ABUFSIZ - 1 bytes and terminates; true when the text had to be cut.
bool copyCredential(const std::string& text, char* buffer) {
    // One byte is kept back for the terminator. With neon's 256-byte buffers a text of 255 bytes
    // fits whole and gives false; one of 256 loses its last byte and gives true.
    const size_t length = std::min(text.size(), static_cast<size_t>(NE_ABUFSIZ - 1));
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return length < text.size();
}

}  // namespace

KXWebdavClient::KXWebdavClient() = default;

// The copy shares no neon handle with its source: it opens a session of its own from the stored
// credentials. The timeouts are copied first because init applies them to the new session.
KXWebdavClient::KXWebdavClient(const KXWebdavClient& other) : rv::RVObjectRef(other), timeouts(other.timeouts) {
    if (!init(other.credentials.serverUri, other.credentials.login, other.credentials.password,
              other.userChosePlainHttp))
        RV_LOG_ERROR("Cannot open the session of a copied WebDAV client\n");
    // These have to follow init, which clears the account name. The instance UUID must be set
    // before setUserAgent below, which refuses to work without it.
    setAccountName(other.accountName);
    setRootPath(other.rootPath);
    setInstanceUUID(other.instanceUUID);
    // The copy works in the same role and says so to the server, with a token of its own session.
    if (!other.userAgentPattern.empty())
        setUserAgent(other.userAgentPattern);
}

KXWebdavClient::~KXWebdavClient() { closeSession(); }

// May be called repeatedly and on a half-built client: the null check and the flag make each
// release happen once. init relies on this both to drop an earlier session and to clean up after
// its own failures.
void KXWebdavClient::closeSession() noexcept {
    if (session != nullptr) {
        ne_forget_auth(session);
        ne_session_destroy(session);
        session = nullptr;
    }
    if (socketLayerHeld) {
        // Comes after the session is destroyed, since closing its connection still uses the socket
        // layer. neon counts initialisations, so the flag keeps exactly one exit for each
        // successful init.
        ne_sock_exit();
        socketLayerHeld = false;
    }
}

// Can be called again to change server or login. After a false return no session is open, while
// serverHost and the credentials still hold what the last successful call stored.
bool KXWebdavClient::init(const std::string& serverUri, const std::string& login, const std::string& password,
                          bool userChosePlainHttpAddress) {
    closeSession();
    // Findings about the previous server's certificate must not be taken for those of the new one.
    lastServerCertificate = KXSSLCertificate();
    lastServerCertificateFailure = 0;

    if (ne_sock_init() != 0) {
        RV_LOG_ERROR("Cannot initialise the socket layer\n");
        return false;
    }
    // Set before the first step that can fail, so that the closeSession calls below give the
    // socket layer back.
    socketLayerHeld = true;

    KXServerAddress address;
    if (!KXServerAddress::parse(serverUri, address)) {
        closeSession();
        return false;
    }
    session = ne_session_create(address.scheme.c_str(), address.host.c_str(), address.port);
    if (session == nullptr) {
        RV_LOG_ERROR("Cannot create a session for {0}\n", address.host);
        closeSession();
        return false;
    }
    serverHost = address.host;
    credentials = LoginParams{login, password, serverUri};
    accountName.clear();
    userChosePlainHttp = userChosePlainHttpAddress;

    kx::neon::applyTimeouts(session, timeouts);
    kx::neon::limitChallengesPerRequest(session);
    const bool secure = address.scheme == "https";
    // Basic sends the password in clear: over plain http only when the user asked for plain http.
    const unsigned schemes = secure || userChosePlainHttp ? NE_AUTH_BASIC | NE_AUTH_DIGEST : NE_AUTH_DIGEST;
    // neon keeps the pointer to the credentials member and hands it to setLogin at each challenge,
    // so the member has to outlive the session and is read as it stands at that moment.
    ne_add_server_auth(session, schemes, &KXWebdavClient::setLogin, &credentials);

    if (secure) {
        ne_ssl_trust_default_ca(session);
        for (const KXSSLCertificate& root : KXSSLCertificateStore::getSystemCertificates()) {
            ne_ssl_certificate* converted = root.getNeSSLCertificate();
            if (converted == nullptr)
                continue;
            ne_ssl_trust_cert(session, converted);
            // The converted certificate belongs to this loop; the session keeps its own hold on
            // it, so it is released here on every pass that got one.
            KXSSLCertificate::freeNeSSLCertificate(converted);
        }
    }
    // The hooks receive this object as a raw pointer, which is why the session must be destroyed
    // before the client is gone and why a copy needs a session with its own registrations.
    ne_ssl_set_verify(session, &KXWebdavClient::verifyCert, this);
    ne_hook_pre_send(session, &KXWebdavClient::preSendHook, this);
    ne_hook_post_headers(session, &KXWebdavClient::postHeadersHook, this);
    return true;
}

void KXWebdavClient::setTimeoutsForTesting(const Timeouts& shorter) {
    // Stored as well as applied, so a later init or a copy uses the same values.
    timeouts = shorter;
    if (session != nullptr)
        kx::neon::applyTimeouts(session, timeouts);
}

// Several bits may be set at once and the first match in the order below wins: expired together
// with untrusted gives Expired. Revoked is reported only when no other known bit is set.
KXSSLCertificate::KXSSLCertificateFailure KXWebdavClient::getLastServerCertificateFailure() const {
    const uint32_t bits = lastServerCertificateFailure;
    if ((bits & kKnownFailureBits) == 0)
        return KXSSLCertificate::None;
    if (bits & NE_SSL_NOTYETVALID)
        return KXSSLCertificate::NotYetValid;
    if (bits & NE_SSL_EXPIRED)
        return KXSSLCertificate::Expired;
    if (bits & NE_SSL_IDMISMATCH)
        return KXSSLCertificate::IdentityMismatch;
    if (bits & NE_SSL_UNTRUSTED)
        return KXSSLCertificate::NotTrusted;
    if (bits & NE_SSL_BADCHAIN)
        return KXSSLCertificate::BadChain;
    return KXSSLCertificate::Revoked;
}

void KXWebdavClient::setUserAgent(const std::string& pattern) {
    if (session == nullptr || instanceUUID.empty()) {
        RV_LOG_ERROR("Setting user agent before init and uuid set\n");
        return;
    }
    try {
        // Argument 0 is a fresh session token and argument 1 the instance UUID. If formatting
        // throws, neither member has been assigned, so the previous agent and pattern stay in
        // force.
        userAgent = rv::RVString::format(pattern, nextSessionToken(), instanceUUID);
        userAgentPattern = pattern;
    } catch (const std::exception& e) {
        RV_LOG_ERROR("User agent pattern does not format: {0}\n", e.what());
    }
}

// Without a session the result is false and `state` is left untouched; otherwise `state` is set on
// every path. The call blocks until the server answers or the request fails.
bool KXWebdavClient::isAuthenticated(AuthState& state) {
    if (session == nullptr)
        return false;
    const kx::neon::RequestPtr request = kx::neon::makeRequest(session, kProbeMethod, kProbePath);
    const int result = ne_request_dispatch(request.get());
    // The status belongs to the request, so the class is copied out. It counts only under NE_OK,
    // which means that some answer arrived: a 404 has class 4 and ends as AuthFailed.
    const int statusClass = ne_get_status(request.get())->klass;

    switch (result) {
    case NE_OK:
        state = statusClass == 2 ? AuthOk : AuthFailed;
        break;
    case NE_LOOKUP:
        state = AuthHostNotFound;
        break;
    case NE_AUTH:
    case NE_PROXYAUTH:
        state = AuthRefused;
        break;
    case NE_TIMEOUT:
        state = AuthTimeout;
        break;
    case NE_ERROR:
        // neon has no result code of its own for a refused certificate and returns the general
        // NE_ERROR, so the failure bits recorded by verifyCert choose the state.
        state = getLastServerCertificateFailure() != KXSSLCertificate::None ? AuthCertificateRefused : AuthFailed;
        break;
    default:
        state = AuthFailed;
        break;
    }
    if (state != AuthOk)
        RV_LOG_ERROR("Authentication check failed ({0}): {1}\n", static_cast<int>(state), ne_get_error(session));
    return state == AuthOk;
}

// Called by neon while a request is being dispatched. Zero tells it to use the filled buffers, any
// other value to give up; attempts count from 0.
int KXWebdavClient::setLogin(void* userData, const char* /*realm*/, int attempt, char* username, char* password) {
    const auto* params = static_cast<const LoginParams*>(userData);
    if (params == nullptr)
        return -1;
    // neon's buffers hold 255 bytes; a longer text is sent cut and refused, so say why.
    if (copyCredential(params->login, username))
        RV_LOG_ERROR("User name is longer than {0} bytes and was cut\n", NE_ABUFSIZ - 1);
    if (copyCredential(params->password, password))
        RV_LOG_ERROR("Password is longer than {0} bytes and was cut\n", NE_ABUFSIZ - 1);
    // The first challenge is answered; a second one means the credentials were refused.
    return attempt;
}

// neon calls this only when its own verification found failures. Returning 0 accepts the
// certificate all the same, any other value ends the handshake.
int KXWebdavClient::verifyCert(void* userData, int failures, const ne_ssl_certificate* certificate) {
    auto* client = static_cast<KXWebdavClient*>(userData);
    if (client == nullptr)
        return -1;
    // Recorded before any decision, so that a refused certificate can still be examined after the
    // request has failed.
    client->lastServerCertificate = KXSSLCertificate(certificate);
    client->lastServerCertificateFailure = static_cast<uint32_t>(failures);
    // A revoked certificate stays refused whatever the user once accepted.
    if ((static_cast<uint32_t>(failures) & NE_SSL_REVOKED) != 0) {
        RV_LOG_ERROR("Server certificate for {0} is revoked\n", client->serverHost);
        return -1;
    }
    if (KXSSLCertificateStore::isUserCertificateTrusted(client->serverHost, client->lastServerCertificate))
        return 0;
    RV_LOG_ERROR("Server certificate for {0} is not trusted (failures {1:#x})\n", client->serverHost, failures);
    return -1;
}

// Runs each time a request is sent, including the repeat after an authentication challenge, so it
// picks up the current cookie and agent.
void KXWebdavClient::preSendHook(ne_request* /*request*/, void* userData, ne_buffer* header) {
    const auto* client = static_cast<const KXWebdavClient*>(userData);
    if (client == nullptr)
        return;
    ne_buffer_zappend(header, kCacheControlHeader);
    // The argument list is variadic and ends at the null pointer; without it neon would read past
    // the last argument.
    ne_buffer_concat(header, "Cookie: ", client->cookie.c_str(), "\r\n", nullptr);
    if (!client->userAgent.empty())
        ne_buffer_concat(header, "User-Agent: ", client->userAgent.c_str(), "\r\n", nullptr);
}

void KXWebdavClient::postHeadersHook(ne_request* request, void* userData, const ne_status* /*status*/) {
    auto* client = static_cast<KXWebdavClient*>(userData);
    if (client == nullptr)
        return;
    // An answer without the header keeps the earlier cookie; a new value replaces it whole and
    // goes out with the next preSendHook.
    if (const char* value = ne_get_response_header(request, "Set-Cookie"))
        client->cookie = value;
}
