// The account API: avatar and mailbox quota requests over the API connection, their reply parsers,
// and a cache of results in the table kx_cache of the metadata database (one row per e-mail address
// and kind, valid for one hour). Request jobs run on the connection's job queue and never throw; the
// model they report to must outlive them. The parsers take any server text and may be called alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "corelib/db/RVDBExtraction.h"
#include "corelib/db/RVDBSession.h"
#include "webdav/KXUserQuota.h"
#include "webdav/WSCommandsQueue.h"

struct KXCacheResult {
    std::string value;
    bool isValid = false;
};

namespace rv::db {

template <>
struct RVDBTypeMetadata<KXCacheResult> {
    static constexpr std::size_t kColumns = 2;
    // A NULL value leaves the value empty.
    static void extract(std::size_t pos, KXCacheResult& target, const KXCacheResult& defaultValue,
                        const RVSharedPtr<RVDBAbstractExtractor>& extractor);
};

}  // namespace rv::db

namespace kx {

class KXSyncKestrixWSAPI {
public:
    struct Options {
        WSCommandsQueue::Options queue;
        std::chrono::milliseconds avatarWait{std::chrono::seconds(15)};
        std::chrono::milliseconds quotaWait{std::chrono::seconds(10)};
    };

    static const std::string kCacheLifetime;

    // Opens the database and creates the table; throws rv::RVException when the database does not
    // open and passes on the database's failure of the CREATE statement.
    KXSyncKestrixWSAPI(const std::string& databasePath, const std::string& url, const std::string& userName,
                       const std::string& password);
    KXSyncKestrixWSAPI(const std::string& databasePath, const std::string& url, const std::string& userName,
                       const std::string& password, Options options);
    KXSyncKestrixWSAPI(const KXSyncKestrixWSAPI&) = delete;
    KXSyncKestrixWSAPI& operator=(const KXSyncKestrixWSAPI&) = delete;
    virtual ~KXSyncKestrixWSAPI();

    bool start();
    bool stop(bool wait);
    bool isRunning() const { return queue.isRunning(); }
    WSCommandsQueue& commands() { return queue; }

    // True unless the text holds the server's refusal; throws KXAuthenticationException
    // "User not authenticated" (code 400) when it does.
    static bool checkResponse(const std::string& text);
    [[nodiscard]] static bool parseAvatar(const std::string& text, std::string& out);
    [[nodiscard]] static bool parseQuota(const std::string& text, api::KXUserQuota& quota);
    static std::string avatarRequest(const std::string& email);
    static std::string quotaRequest(const std::string& email);

    // What the sharing manager's avatar step obtained. NoReplyInTime covers a connection that did not
    // become ready as well as a reply that did not come within the avatar wait.
    enum class AvatarFetch : int32_t { Obtained = 0, NotObtained = 1, NoReplyInTime = 2 };
    static constexpr char kAvatarUriPrefix[] = "data:image/png;base64,";

    // One user's avatar for a share list, run on the caller's thread: the cached value while it is
    // valid, else (unless `askServer` is false) the server's reply within the avatar wait, which is
    // then cached. Obtained sets `avatar` to empty (the user has no picture) or to kAvatarUriPrefix
    // and the Base64 text; every other outcome leaves it unchanged. Never throws: failures are logged.
    AvatarFetch fetchUserAvatar(const std::string& email, std::string& avatar, bool askServer = true);

    // Failures are logged and not passed on.
    void setToCache(const std::string& id, const std::string& key, const std::string& value);
    // Whether the row is younger than the lifetime; out gets its value either way (empty without a row).
    bool getFromCache(const std::string& id, const std::string& key, std::string& out);

    template <class Model>
    void getUserAvatarAsync(const std::string& email, Model& model, bool = false) {
        queue.push([this, email, &model] {
            avatarJob(email, [&model](const std::string& image) { model.setAvatarBase64(image); });
        });
    }
    template <class Model>
    bool getUserQuota(const std::string& email, Model& model, bool = false) {
        queue.push([this, email, &model] {
            quotaJob(email, [&model](const api::KXUserQuota& quota) { model.setQuota(quota); });
        });
        return true;
    }

private:
    void avatarJob(const std::string& email, const std::function<void(const std::string&)>& report);
    void quotaJob(const std::string& email, const std::function<void(const api::KXUserQuota&)>& report);

    const Options options;
    std::mutex databaseMutex;  // the session serves one statement at a time
    rv::db::RVDBSession session;
    WSCommandsQueue queue;
};

}  // namespace kx
