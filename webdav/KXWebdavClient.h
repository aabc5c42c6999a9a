// One HTTP/1.1 session to the account's server, on which every WebDAV request is sent: address and
// credentials, authentication, certificate trust and check, the no-cache and cookie headers, the
// User-Agent, the login probe and the transfer-speed meters. One thread at a time uses a client
// (the speed queries excepted, which any thread may ask). Credentials go in clear (Basic) only over
// TLS or when the user chose a plain http address; a certificate that fails neon's own check is
// accepted only when the user trusted exactly it for this host and it is not revoked. The WebDAV
// requests (listings, searches, access lists, transfers and changes) block the calling thread for
// one request each and raise the server exceptions of KXServerExceptions.h.
#pragma once

#include <ne_props.h>
#include <ne_request.h>
#include <ne_session.h>
#include <ne_string.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "corelib/RVRef.h"
#include "corelib/fs/RVStream.h"
#include "webdav/KXSSLCertificate.h"
#include "webdav/KXSessionTimeouts.h"
#include "webdav/KXTransferMeter.h"
#include "webdav/KXWebDavACL.h"
#include "webdav/KXWebdavPrecondition.h"
#include "webdav/KXWebdavResource.h"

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
    using InputStream = rv::RVIInputStreamBase<unsigned char>;
    using OutputStream = rv::RVIOutputStreamBase<unsigned char>;

    // (namespace, name) -> href path (decoded) -> value.
    using PropertyName = std::pair<std::string, std::string>;
    using PropertyMap = std::map<PropertyName, std::map<std::string, std::string>>;

    using Precondition = KXWebdavPrecondition;
    using Timeouts = kx::KXSessionTimeouts;

    KXWebdavClient();
    // A new, independent session to the same server with the same credentials, root path,
    // installation UUID, time-outs and User-Agent pattern (with a token of the new session); no
    // cookie, fresh meters and certificate record.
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

    // Production keeps the defaults (10 s to connect, 30 s per read); tests shorten them. Applies to
    // the open session and to every later init and copy.
    void setTimeoutsForTesting(const Timeouts& shorter);

    // The account as the server's access lists name it: the server's own spelling of the login,
    // which may differ from the typed one in letter case (whoever read it from the server sets it).
    // The login's own rights (getUserPermission, the refusals of put and rm) are looked up under
    // it. The login until set; init forgets it, a copy keeps it. Nothing sent changes.
    void setAccountName(const std::string& name) { accountName = name; }
    std::string getAccountName() const { return accountName.empty() ? credentials.login : accountName; }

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

    // Reading operations. Paths are unescaped server paths ("/webdav/..."). An answer never comes
    // back short: a body cut off, malformed or refused by its reader throws, and so does a 2xx answer
    // without a response for the path asked for (whatever its Content-Type). Only responses of this
    // server whose href decodes to safe names inside the path asked for are read (the others are
    // dropped with a log line); the path's own response is told apart by its path wherever it
    // stands, and of two responses for one path the later one counts. Missing (404) and refused
    // (403) are judged by the status code received, never by the text of an error.
    [[nodiscard]] bool exist(const std::string& path);
    // True and `out` replaced when the answer holds the path's own resource and nothing else; false
    // for 404 and when it holds other responses as well (`out` unchanged).
    [[nodiscard]] bool metadata(const std::string& path, KXWebdavResource& out);
    // Depth 1; a missing collection is an empty list. Without `withoutSelf` the collection itself
    // comes first, then its members in answer order.
    std::vector<KXWebdavResource> ls(const std::string& path, bool withoutSelf);
    // Depth infinity; a missing collection throws.
    std::vector<KXWebdavResource> tree(const std::string& path, bool withoutSelf);
    // Fills `properties` with the values of its keys (plus DAV:displayname), or of all properties
    // when it is empty, per decoded href path. A missing path leaves the map as the request found it.
    void propfind(const std::string& path, PropertyMap& properties);
    // The file hash of the path itself.
    std::string getHash(const std::string& path);
    // Collections below the path, by SEARCH; the same rules as `ls`.
    std::vector<KXWebdavResource> dirTree(const std::string& path, bool withoutSelf);
    // The resource with this item id directly in `scope`; an empty record when there is none.
    KXWebdavResource getResourcePathFromServerId(const std::string& itemId, const std::string& scope);
    KXWebdavResource getResourcePathFromServerIdObsolete(const std::string& owner, const std::string& collectionId,
                                                         const std::string& subPath);
    // The account's default folders, from its principal collection asked at the login as typed; the
    // answer may name the principal with the server's own letter case of the login.
    std::unordered_set<std::string> getDefaultRoots();
    // (user, display name) of every server user, in answer order.
    std::vector<std::pair<std::string, std::string>> getAllUsers();
    // The public link of the path itself; empty when it has none.
    std::string getShareLink(const std::string& path);
    // The folder's access list, read by element (KXWebDavACLReader). An answer that cannot be read
    // whole throws KXException and leaves `acl` of loadACL unchanged: a list read in part must never
    // reach setACL, which replaces the server's list with it.
    KXWebDavACL getACL(const std::string& path);
    // The account's permission on the folder holding `path`, under getAccountName.
    KXACLUserPermission getUserPermission(const std::string& path);
    void loadACL(KXWebDavACL& acl, bool clear);

    // Transfers and changes. `get` writes the body of a 200 answer to `out` and throws otherwise
    // (what was written by then is the caller's to discard). `put` sends nothing for an invalid
    // stream; a failed read, a cancelled token or a refusal throws, never storing a short body.
    // A precondition the server's copy does not meet throws KXPreconditionException, also when the
    // server refused it before reading the body and hung up (its copy is then read again to tell).
    void get(const std::string& path, OutputStream& out);
    void put(InputStream& stream, const std::string& path, const Precondition& precondition = Precondition());
    // A 403 throws KXACLException (the login may not create the folder there), a refused login
    // KXAuthenticationException, anything else (a folder already there among them) KXException.
    [[nodiscard]] bool mkdir(const std::string& path);
    [[nodiscard]] bool mkdir(const std::string& path, const std::string& resourceType);
    // A resource already gone counts as deleted when the account may write in its folder. With
    // `ifMatch` (a tag without quotes) only that version is deleted.
    [[nodiscard]] bool rm(const std::string& path, const std::string& ifMatch = std::string());
    [[nodiscard]] bool copy(const std::string& from, const std::string& to, bool overwrite);
    [[nodiscard]] bool mv(const std::string& from, const std::string& to, bool overwrite);
    // Never throws: false for any failure.
    [[nodiscard]] bool touch(const std::string& path) noexcept;
    void setHash(const std::string& path, const std::string& hash);
    [[nodiscard]] bool setACL(const KXWebDavACL& acl);

    // The server's private namespace of properties.
    static constexpr const char* kPrivateNamespace = KXWebDavACL::kPrivateNamespace;

    // Null before init. Owned by the client.
    ne_session* getSession() const { return session; }
    // The host certificates are checked for (port split off a bare "host:port").
    const std::string& getServerHost() const { return serverHost; }

    // neon callbacks; the user data is the client's LoginParams (setLogin) or the client.
    static int setLogin(void* userData, const char* realm, int attempt, char* username, char* password);
    static int verifyCert(void* userData, int failures, const ne_ssl_certificate* certificate);
    static void preSendHook(ne_request* request, void* userData, ne_buffer* header);
    static void postHeadersHook(ne_request* request, void* userData, const ne_status* status);
    static int getRequestBlockReader(void* userData, const char* block, size_t length);
    static ssize_t putRequestBodyProvider(void* userData, char* buffer, size_t length);

private:
    void closeSession() noexcept;
    std::string errorText() const;
    std::vector<KXWebdavResource> listing(const char* operation, const std::string& path, int depth,
                                          bool withoutSelf);
    std::string searchBody(const std::string& escapedPath, bool byItemId, const std::string& itemId) const;
    // After an upload cut before any status came: whether the server's copy, read again, no longer
    // meets the condition. False also when it cannot be read (logged).
    bool preconditionFailedOnServer(const std::string& path, const Precondition& precondition);

    ne_session* session = nullptr;
    bool socketLayerHeld = false;
    KXSSLCertificate lastServerCertificate;
    uint32_t lastServerCertificateFailure = 0;
    LoginParams credentials;
    std::string accountName;  // empty: the login
    bool userChosePlainHttp = false;
    Timeouts timeouts;
    std::string serverHost;
    TransferMeter uploadMeter;
    TransferMeter downloadMeter;
    std::string rootPath;
    std::string cookie;
    std::string instanceUUID = "randomstring";
    std::string userAgentPattern;  // the last pattern that formatted; a copy formats it anew
    std::string userAgent;
};
