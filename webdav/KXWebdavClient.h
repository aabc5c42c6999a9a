// One HTTP/1.1 session to the account's server, on which every WebDAV request is sent: address and
// credentials, authentication, certificate trust and check, the no-cache and cookie headers, the
// User-Agent, the login probe and the transfer-speed meters. One thread at a time uses a client
// (the speed queries excepted, which any thread may ask). Credentials go in clear (Basic) only over
// TLS or when the user chose a plain http address; a certificate that fails neon's own check is
// accepted only when the user trusted exactly it for this host and it is not revoked.
#pragma once

#include <ne_request.h>
#include <ne_session.h>
#include <ne_string.h>

#include <cstdint>
#include <string>

#include "corelib/RVRef.h"
#include "webdav/KXSSLCertificate.h"
#include "webdav/KXTransferMeter.h"

class KXWebdavClient : public rv::RVObjectRef {
public:
    enum AuthState : int32_t {
        AuthOk = 0,
        AuthHostNotFound = 1,
        AuthRefused = 2,
        AuthFailed = 3,
        AuthTimeout = 4,
        AuthCertificateRefused = 5,
    };

    struct LoginParams {
        std::string login;
        std::string password;
        std::string serverUri;
    };

    using TransferMeter = KXTransferMeter;

    KXWebdavClient();
    // A new, independent session to the same server with the same credentials, root path and
    // installation UUID; no cookie, no User-Agent, fresh meters and certificate record.
    KXWebdavClient(const KXWebdavClient& other);
    KXWebdavClient& operator=(const KXWebdavClient&) = delete;
    ~KXWebdavClient() override;

    using rv::RVObjectRef::init;
    // Opens the session. A text without scheme is https; a bare "host" or "host:port" is the host.
    // `userChosePlainHttp` is true only when the user typed an http address: only then does an http
    // session answer Basic challenges. False when the address is malformed or not http(s), or the
    // socket layer or session cannot be set up.
    [[nodiscard]] bool init(const std::string& serverUri, const std::string& login, const std::string& password,
                            bool userChosePlainHttp = false);

    void setRootPath(const std::string& path) { rootPath = path; }
    std::string getRootPath() const { return rootPath; }
    void setInstanceUUID(const std::string& uuid) { instanceUUID = uuid; }
    void setCookies(const std::string& cookies) { cookie = cookies; }
    std::string getCookies() const { return cookie; }
    KXSSLCertificate getLastServerCertificate() const { return lastServerCertificate; }
    KXSSLCertificate::KXSSLCertificateFailure getLastServerCertificateFailure() const;

    // Formats the pattern with {0} a token unique to the session ("0x" and hex digits) and {1} the
    // installation UUID; sent on every later request. Before init or without a UUID it only logs.
    void setUserAgent(const std::string& pattern);
    std::string getUserAgent() const { return userAgent; }

    // HEAD on "/webdav/". False without a session (state untouched) and for every state but AuthOk.
    [[nodiscard]] bool isAuthenticated(AuthState& state);

    // KiB/s, smoothed; safe from any thread.
    double getDownloadSpeed() { return downloadMeter.speed(); }
    double getUploadSpeed() { return uploadMeter.speed(); }
    TransferMeter& getDownloadMeter() { return downloadMeter; }
    TransferMeter& getUploadMeter() { return uploadMeter; }

    // Null before init. Owned by the client.
    ne_session* getSession() const { return session; }
    // The host certificates are checked for (port split off a bare "host:port").
    const std::string& getServerHost() const { return serverHost; }

    // neon callbacks; the user data is the client's LoginParams (setLogin) or the client.
    static int setLogin(void* userData, const char* realm, int attempt, char* username, char* password);
    static int verifyCert(void* userData, int failures, const ne_ssl_certificate* certificate);
    static void preSendHook(ne_request* request, void* userData, ne_buffer* header);
    static void postHeadersHook(ne_request* request, void* userData, const ne_status* status);

private:
    void closeSession() noexcept;

    ne_session* session = nullptr;
    bool socketLayerHeld = false;
    KXSSLCertificate lastServerCertificate;
    uint32_t lastServerCertificateFailure = 0;
    LoginParams credentials;
    bool userChosePlainHttp = false;
    std::string serverHost;
    TransferMeter uploadMeter;
    TransferMeter downloadMeter;
    std::string rootPath;
    std::string cookie;
    std::string instanceUUID = "randomstring";
    std::string userAgent;
};
