#include "webdav/KXWebDavMetadata.h"

#include <ne_auth.h>
#include <ne_socket.h>
#include <ne_string.h>
#include <ne_xml.h>
#include <ne_xmlreq.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVSharedPtr.h"
#include "corelib/RVString.h"
#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "corelib/xml/RVXMLExtraction.h"
#include "corelib/xml/RVXmlNeon.h"
#include "corelib/xml/RVXmlSAX.h"
#include "webdav/KXSSLCertificate.h"
#include "webdav/KXSSLCertificateStore.h"
#include "webdav/KXServerAddress.h"
#include "webdav/KXServerExceptions.h"
#include "webdav/internal/KXNeonHandles.h"
#include "webdav/internal/KXSessionLimits.h"

namespace rv::xml {

template <>
struct RVXMLTypeMetadata<kx::KXAccountProtocol> {
    static bool extract(const std::string& /*path*/, kx::KXAccountProtocol& out, const kx::KXAccountProtocol& defaults,
                        const RVSharedPtr<RVXMLAbstractExtractor>& extractor) {
        out = defaults;
        static_cast<void>(extractor->extract("/Type", out.type));
        static_cast<void>(extractor->extract("/Server", out.server));
        return true;
    }
};

}  // namespace rv::xml

namespace kx {

namespace {

constexpr const char* kVersionPath = "/Autodiscover/Response/Version";
constexpr const char* kErrorPath = "/Autodiscover/Response/Error";
constexpr const char* kProtocolPath = "/Autodiscover/Response/Account/Protocol";
constexpr const char* kDavType = "DAV";
constexpr const char* kMethod = "GET";
// The key under which a session keeps its host for the certificate check.
constexpr const char* kHostKey = "kx-metadata-host";
constexpr int kSuccessClass = 2;

// The protocol entries of an answer, refused beyond KXWebDavMetadata::kMaxProtocols.
class ProtocolEntries : public rv::xml::RVXMLExtraction<std::vector<KXAccountProtocol>> {
public:
    using RVXMLExtraction::RVXMLExtraction;

    bool extract(const std::string& path) override {
        if (target != nullptr && target->size() >= KXWebDavMetadata::kMaxProtocols)
            throw rv::RVSyntaxException(
                rv::RVString::format("Autodiscover answer names more than {0} protocols", KXWebDavMetadata::kMaxProtocols),
                0);
        return RVXMLExtraction::extract(path);
    }
};

// The registrations of one answer; the targets live here for the whole parse.
class AnswerReader {
public:
    AnswerReader(bool readVersion, bool readProtocols) {
        auto& extractions = sax.handler->extractions;
        extractions.emplace(kErrorPath, rv::RVSharedPtr<rv::xml::RVXMLAbstractExtraction>(
                                            new rv::xml::RVXMLExtraction<rv::RVErrorType>(&answer.error)));
        if (readVersion)
            extractions.emplace(kVersionPath, rv::RVSharedPtr<rv::xml::RVXMLAbstractExtraction>(
                                                  new rv::xml::RVXMLExtraction<rv::RVVersion>(&version)));
        if (readProtocols)
            extractions.emplace(kProtocolPath, rv::RVSharedPtr<rv::xml::RVXMLAbstractExtraction>(
                                                   new ProtocolEntries(&answer.protocols)));
    }

    rv::xml::RVXmlSAX sax;
    rv::RVVersion version;
    KXAutodiscoverAnswer answer;
};

// The message of what the extraction threw (cut to an excerpt: it may quote the answer), or the empty
// text when it threw nothing.
std::string keptParseFailure(rv::xml::RVXmlSAX& sax) {
    try {
        sax.rethrowParseException();
    } catch (const rv::RVException& e) {
        return rv::RVString::excerpt(e.message(), kx::kMaxServerMessageBytes);
    } catch (const std::exception& e) {
        return rv::RVString::excerpt(e.what(), kx::kMaxServerMessageBytes);
    }
    return std::string();
}

// Runs one GET of the request path on the session with the reader's extractions; the answer's error
// carries a transport failure, which replaces what the document said.
void runRequest(ne_session* session, AnswerReader& reader) {
    kx::neon::XmlParserPtr parser(ne_xml_create());
    rv::xml::pushSAXHandler(parser.get(), reader.sax);
    kx::neon::RequestPtr request = kx::neon::makeRequest(session, kMethod, KXWebDavMetadata::kRequestPath);
    const int result = ne_xml_dispatch_request(request.get(), parser.get());
    const int statusClass = ne_get_status(request.get())->klass;
    request.reset();
    parser.reset();

    const std::string parseFailure = keptParseFailure(reader.sax);
    if (result != NE_OK || statusClass != kSuccessClass) {
        reader.answer.error = rv::RVErrorType(KXWebDavMetadata::kTransportBase + result, ne_get_error(session));
    } else if (!parseFailure.empty()) {
        // neon reports an aborted parse as a failure; should it not, the answer is still unread.
        reader.answer.error = rv::RVErrorType(KXWebDavMetadata::kGeneralFailure, parseFailure);
    }
    if (!parseFailure.empty())
        RV_LOG_ERROR("Autodiscover answer is unreadable: {0}\n", parseFailure);
}

// Raises per the error's status; returns for status 0. `endreq` has run before. The message is the
// server's own text, cut as every server exception's is.
void raiseFor(const rv::RVErrorType& error) {
    const int32_t status = error.status();
    if (status == 0)
        return;
    const std::string message = rv::RVString::excerpt(error.message(), kx::kMaxServerMessageBytes);
    if (status == KXWebDavMetadata::kServerRefusedCredentials || status == KXWebDavMetadata::kAuthenticationFailure)
        throw rv::RVInvalidCredentialsException(message, status);
    throw rv::RVNetworkException(message, status);
}

// Copies at most NE_ABUFSIZ - 1 bytes and terminates; true when the text had to be cut.
bool copyCredential(const std::string& text, char* buffer) {
    const size_t length = std::min(text.size(), static_cast<size_t>(NE_ABUFSIZ - 1));
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return length < text.size();
}

void wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

// Closes the session on every path out of a question, also when it raises.
class SessionGuard {
public:
    explicit SessionGuard(ne_session* session) : session(session) {}
    ~SessionGuard() { KXWebDavMetadata::endreq(session); }
    SessionGuard(const SessionGuard&) = delete;
    SessionGuard& operator=(const SessionGuard&) = delete;

private:
    ne_session* session;
};

}  // namespace

bool KXWebDavMetadata::beginreq(const std::string& address, const Credentials& credentials, ne_session** session,
                                const Timeouts& timeouts, bool userChosePlainHttp) {
    if (session == nullptr)
        return false;
    *session = nullptr;
    KXServerAddress target;
    if (!KXServerAddress::parse(address, target))
        return false;
    if (ne_sock_init() != 0) {
        RV_LOG_ERROR("Cannot initialise the socket layer\n");
        return false;
    }
    ne_session* created = ne_session_create(target.scheme.c_str(), target.host.c_str(), target.port);
    if (created == nullptr) {
        RV_LOG_ERROR("Cannot create a session for {0}\n", target.host);
        ne_sock_exit();
        return false;
    }
    // The host the certificate must be trusted for, freed by endreq.
    ne_set_session_private(created, kHostKey, new std::string(target.host));

    const bool secure = target.scheme == "https";
    // Basic is the password in clear: over plain http only when the user chose that address.
    const unsigned schemes = secure || userChosePlainHttp ? NE_AUTH_BASIC | NE_AUTH_DIGEST : NE_AUTH_DIGEST;
    kx::neon::limitChallengesPerRequest(created);
    ne_add_server_auth(created, schemes, &KXWebDavMetadata::credentialsCallback,
                       const_cast<Credentials*>(&credentials));
    kx::neon::applyTimeouts(created, timeouts);

    if (secure) {
        ne_ssl_trust_default_ca(created);
        for (const KXSSLCertificate& root : KXSSLCertificateStore::getSystemCertificates()) {
            ne_ssl_certificate* converted = root.getNeSSLCertificate();
            if (converted == nullptr)
                continue;
            ne_ssl_trust_cert(created, converted);
            KXSSLCertificate::freeNeSSLCertificate(converted);
        }
        ne_ssl_set_verify(created, &KXWebDavMetadata::verifyCertificate,
                          ne_get_session_private(created, kHostKey));
    }
    *session = created;
    return true;
}

void KXWebDavMetadata::endreq(ne_session* session) noexcept {
    if (session == nullptr)
        return;
    delete static_cast<std::string*>(ne_get_session_private(session, kHostKey));
    ne_forget_auth(session);
    ne_session_destroy(session);
    ne_sock_exit();
}

KXAutodiscoverAnswer KXWebDavMetadata::autodiscoverreq(ne_session* session) {
    AnswerReader reader(false, true);
    runRequest(session, reader);
    return reader.answer;
}

rv::RVVersion KXWebDavMetadata::version(const std::string& address, const std::string& user,
                                        const std::string& storedPassword, const Timeouts& timeouts,
                                        bool userChosePlainHttp) {
    const Credentials credentials(user, storedPassword);
    ne_session* session = nullptr;
    if (!beginreq(address, credentials, &session, timeouts, userChosePlainHttp))
        return rv::RVVersion();
    AnswerReader reader(true, false);
    {
        const SessionGuard guard(session);
        runRequest(session, reader);
    }
    raiseFor(reader.answer.error);
    return reader.version;
}

std::string KXWebDavMetadata::autodiscover(const std::string& address, const std::string& user,
                                           const std::string& storedPassword, const Timeouts& timeouts) {
    const Credentials credentials(user, storedPassword);
    ne_session* session = nullptr;
    if (!beginreq(address, credentials, &session, timeouts))
        return std::string();
    KXAutodiscoverAnswer answer;
    {
        const SessionGuard guard(session);
        answer = autodiscoverreq(session);
    }
    raiseFor(answer.error);
    return davAddress(answer);
}

std::string KXWebDavMetadata::davAddress(const KXAutodiscoverAnswer& answer) {
    const auto entry = std::find_if(answer.protocols.begin(), answer.protocols.end(),
                                    [](const KXAccountProtocol& protocol) { return protocol.type == kDavType; });
    if (entry == answer.protocols.end())
        return std::string();
    const std::string& scheme = entry->server.getScheme();
    const std::string& host = entry->server.getHost();
    // "://" alone would pass for an address and send the caller nowhere.
    if (scheme.empty() || host.empty()) {
        RV_LOG_ERROR("Autodiscover DAV entry names no server: {0}\n",
                     rv::RVString::excerpt(entry->server.toString()));
        return std::string();
    }
    const bool ipv6 = host.find(':') != std::string::npos;
    return rv::RVString::format(ipv6 ? "{0}://[{1}]" : "{0}://{1}", scheme, host);
}

bool KXWebDavMetadata::parseAnswer(const std::string& body, rv::RVVersion& version, KXAutodiscoverAnswer& answer) {
    AnswerReader reader(true, true);
    kx::neon::XmlParserPtr parser(ne_xml_create());
    rv::xml::pushSAXHandler(parser.get(), reader.sax);
    int result = ne_xml_parse(parser.get(), body.data(), body.size());
    if (result == 0)
        result = ne_xml_parse(parser.get(), "", 0);
    const bool failed = result != 0 || ne_xml_failed(parser.get()) != 0;
    parser.reset();
    const std::string parseFailure = keptParseFailure(reader.sax);
    version = reader.version;
    answer = reader.answer;
    return !failed && parseFailure.empty();
}

int KXWebDavMetadata::credentialsCallback(void* userData, const char* /*realm*/, int attempt, char* username,
                                          char* password) noexcept {
    username[0] = '\0';
    password[0] = '\0';
    const auto* credentials = static_cast<const Credentials*>(userData);
    if (credentials == nullptr)
        return -1;
    // A second challenge of the same request means the credentials were refused.
    if (attempt != 0)
        return attempt;
    std::string clear;
    try {
        clear = rv::crypto::decryptString(credentials->second, rv::crypto::RVPassPhrase::get());
    } catch (const std::exception& e) {
        // Nothing may unwind through neon; without a password the request ends as a refusal.
        RV_LOG_ERROR("Stored password cannot be read, no credentials offered: {0}\n", e.what());
        return -1;
    } catch (...) {
        RV_LOG_ERROR("Stored password cannot be read, no credentials offered\n");
        return -1;
    }
    // neon's buffers hold 255 bytes; a longer text is sent cut and refused, so say why.
    if (copyCredential(credentials->first, username))
        RV_LOG_ERROR("User name is longer than {0} bytes and was cut\n", NE_ABUFSIZ - 1);
    if (copyCredential(clear, password))
        RV_LOG_ERROR("Password is longer than {0} bytes and was cut\n", NE_ABUFSIZ - 1);
    wipe(clear);
    return attempt;
}

int KXWebDavMetadata::verifyCertificate(void* userData, int failures, const ne_ssl_certificate* certificate) noexcept {
    const auto* host = static_cast<const std::string*>(userData);
    if (host == nullptr || certificate == nullptr)
        return -1;
    // A revoked certificate stays refused whatever the user once accepted.
    if ((static_cast<uint32_t>(failures) & NE_SSL_REVOKED) != 0) {
        RV_LOG_ERROR("Server certificate for {0} is revoked\n", *host);
        return -1;
    }
    try {
        if (KXSSLCertificateStore::isUserCertificateTrusted(*host, KXSSLCertificate(certificate)))
            return 0;
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Server certificate for {0} cannot be checked: {1}\n", *host, e.what());
        return -1;
    }
    RV_LOG_ERROR("Server certificate for {0} is not trusted (failures {1:#x})\n", *host, failures);
    return -1;
}

}  // namespace kx
