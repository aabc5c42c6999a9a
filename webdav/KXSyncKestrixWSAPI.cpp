/*
 * Builds the XML requests for avatars and quotas, sends them through the command queue, picks the
 * values out of the replies by text search and stores them in a SQLite table. fetchUserAvatar
 * works on the caller's thread and looks in the cache first; avatarJob and quotaJob run as queued
 * jobs, go straight to the server and hand the result to a callback. Each of the three passes a
 * reply through checkResponse before parsing it, so a refusal leaves by exception. The threads
 * share one database session under databaseMutex, which is held for a statement and not while a
 * reply is awaited.
 */
#include "webdav/KXSyncKestrixWSAPI.h"

#include <map>
#include <string_view>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVSharedPtr.h"
#include "corelib/RVString.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "webdav/KXApiNamespace.h"
#include "webdav/KXServerExceptions.h"

namespace rv::db {

// Reads two neighbouring columns, the value at pos and the validity flag at pos + 1, so the SELECT
// must list them in that order.
void RVDBTypeMetadata<KXCacheResult>::extract(std::size_t pos, KXCacheResult& target,
                                              const KXCacheResult& defaultValue,
                                              const RVSharedPtr<RVDBAbstractExtractor>& extractor) {
    if (!extractor)
        throw RVNullPointerException(0);
    if (!extractor->extract(pos, target.value))
        target.value = defaultValue.value;
    int valid = 0;
    // A flag that cannot be extracted counts as not valid, the same as 0.
    target.isValid = extractor->extract(pos + 1, valid) && valid != 0;
}

}  // namespace rv::db

namespace kx {

namespace {

using rv::db::now;
using rv::db::use;

const std::map<char, std::string> kXmlEscapes = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};

// The address goes into element text: the server reads back exactly what it was given.
std::string xmlText(const std::string& text) { return rv::RVString::escape(text, kXmlEscapes); }

// The primary key over id and key gives an address one row per kind and is what lets INSERT OR
// REPLACE overwrite it. The time is UTC text in the format DATETIME also produces, so comparing
// the texts compares the times.
constexpr char kCreateCacheTable[] =
    "CREATE TABLE IF NOT EXISTS kx_cache (id VARCHAR NOT NULL,key VARCHAR NOT NULL,value VARCHAR NOT "
    "NULL,modified DATETIME DEFAULT(STRFTIME('%Y-%m-%d %H:%M:%S', 'NOW')),PRIMARY KEY (id, key));";

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// "<open>(.+)</close>" with the dot stopping at a line end and the group greedy within its line:
// searched by hand, since the standard regex recurses per character and a long line would exhaust
// the stack.
bool findWithinLine(const std::string& text, const std::string& open, const std::string& close, std::string& out) {
    std::string::size_type at = text.find(open);
    while (at != std::string::npos) {
        const std::string::size_type start = at + open.size();
        std::string::size_type lineEnd = start;
        while (lineEnd < text.size() && !isLineEnd(text[lineEnd]))
            ++lineEnd;
        if (lineEnd > start) {
            // The group holds at least one character: the closing tag is looked for behind it.
            const std::string_view rest = std::string_view(text).substr(start + 1, lineEnd - start - 1);
            // Searching from the right makes the group greedy. In "<base64data>QUJD</base64data>"
            // start is 12 and rest begins at "UJD", so the tag is found at 3 and the group is 3 +
            // 1 = 4 characters long, "QUJD". An empty pair of tags gives no match.
            const std::string_view::size_type end = rest.rfind(close);
            if (end != std::string_view::npos) {
                out = text.substr(start, end + 1);
                return true;
            }
        }
        // A later opening on the same line sees less of it: go on with the next line.
        at = text.find(open, lineEnd);
    }
    return false;
}

// The digits of "<name>([0-9]+)</name>" starting at `at`, or npos.
std::string::size_type numberElement(const std::string& text, std::string::size_type at, const std::string& name,
                                     std::string& digits) {
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    if (text.compare(at, open.size(), open) != 0)
        return std::string::npos;
    std::string::size_type end = at + open.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    // At least one digit is required and the closing tag must follow directly, so an empty element
    // and "12a" are both refused.
    if (end == at + open.size() || text.compare(end, close.size(), close) != 0)
        return std::string::npos;
    // The digits stay text, so a number of any length passes without overflow.
    digits = text.substr(at + open.size(), end - at - open.size());
    // The position just behind the element lets parseQuota check that it ends before the quota
    // element begins.
    return end + close.size();
}

}  // namespace

const std::string KXSyncKestrixWSAPI::kCacheLifetime = "1 hour";

KXSyncKestrixWSAPI::KXSyncKestrixWSAPI(const std::string& databasePath, const std::string& url,
                                       const std::string& userName, const std::string& password)
    : KXSyncKestrixWSAPI(databasePath, url, userName, password, Options()) {}

// Members are initialised in the order of their declaration, with options before queue. The queue
// must read options.queue, since `given` has been moved from by then.
KXSyncKestrixWSAPI::KXSyncKestrixWSAPI(const std::string& databasePath, const std::string& url,
                                       const std::string& userName, const std::string& password, Options given)
    : options(std::move(given)),
      session(rv::db::RVDBSQLiteConnector::NAME, databasePath, 0),
      queue(url, userName, password, options.queue) {
    if (!session.provider() || !session.provider()->isConnected())
        throw rv::RVException(session.provider() ? session.provider()->connectionString() : databasePath, 0);
    std::lock_guard<std::mutex> lock(databaseMutex);
    session << kCreateCacheTable << now;
}

// Queued jobs hold `this` and write through the session, so the queue is stopped with waiting
// requested while the members still exist.
KXSyncKestrixWSAPI::~KXSyncKestrixWSAPI() { stop(true); }

bool KXSyncKestrixWSAPI::start() { return queue.start(); }

bool KXSyncKestrixWSAPI::stop(bool wait) {
    queue.stop(wait);
    return true;
}

bool KXSyncKestrixWSAPI::checkResponse(const std::string& text) {
    const std::string refusal = std::string("<iq xmlns=\"") + kKestrixApiNamespace +
                                "\"><failure type=\"error\"><status>User not authenticated</status></failure></iq>";
    // The refusal is matched as one literal text. Any other reply passes, including other
    // failures, so true does not mean that a result is present; the parsers decide that.
    if (text.find(refusal) != std::string::npos)
        throw KXAuthenticationException("User not authenticated", 400);
    return true;
}

// The class name is tested first so that a reply of another kind is not taken for an avatar. True
// with an empty text means the user has no picture; on false the output is unchanged.
bool KXSyncKestrixWSAPI::parseAvatar(const std::string& text, std::string& out) {
    if (text.find("<classname>TAccountImage</classname>") == std::string::npos)
        return false;
    if (findWithinLine(text, "<base64data>", "</base64data>", out))
        return true;
    if (text.find("<base64data/>") != std::string::npos) {
        out.clear();
        return true;
    }
    return false;
}

bool KXSyncKestrixWSAPI::parseQuota(const std::string& text, api::KXUserQuota& quota) {
    if (text.find("<classname>TAccountQuota</classname>") == std::string::npos)
        return false;
    // The leftmost size element that some quota element follows; the last such quota element wins.
    std::string::size_type lastQuota = std::string::npos;
    std::string quotaDigits;
    // Goes backwards from the end and skips elements without a proper number. The test for
    // position 0 is needed because at - 1 would wrap to npos and start the search at the end
    // again, without ever finishing.
    for (std::string::size_type at = text.rfind("<mailboxquota>"); at != std::string::npos;
         at = at == 0 ? std::string::npos : text.rfind("<mailboxquota>", at - 1)) {
        std::string digits;
        if (numberElement(text, at, "mailboxquota", digits) != std::string::npos) {
            lastQuota = at;
            quotaDigits = digits;
            break;
        }
    }
    if (lastQuota == std::string::npos)
        return false;
    for (std::string::size_type at = text.find("<mailboxsize>"); at != std::string::npos && at < lastQuota;
         at = text.find("<mailboxsize>", at + 1)) {
        std::string sizeDigits;
        const std::string::size_type end = numberElement(text, at, "mailboxsize", sizeDigits);
        if (end != std::string::npos && end <= lastQuota) {
            // A size of 10 followed by a quota of 500 is handed over as "10;500", size first.
            quota.assign(sizeDigits + ";" + quotaDigits);
            return true;
        }
    }
    return false;
}

std::string KXSyncKestrixWSAPI::avatarRequest(const std::string& email) {
    return std::string("<iq xmlns=\"") + kKestrixApiNamespace +
           "\" id=\"\">\n    <rpc>\n        <commandname>getavatar</commandname>\n        "
           "<commandparams><email>" +
           xmlText(email) + "</email></commandparams>\n    </rpc>\n</iq>";
}

std::string KXSyncKestrixWSAPI::quotaRequest(const std::string& email) {
    return std::string("<iq xmlns=\"") + kKestrixApiNamespace +
           "\" id=\"\">\n    <rpc>\n        <commandname>getaccountproperties</commandname>\n        "
           "<commandparams>\n            <accountemail>" +
           xmlText(email) +
           "</accountemail>\n            <accountpropertylist>\n            <item>\n                "
           "<propname>a_quota</propname>\n            </item>\n            </accountpropertylist>\n        "
           "</commandparams>\n    </rpc>\n</iq>\n";
}

void KXSyncKestrixWSAPI::setToCache(const std::string& id, const std::string& key, const std::string& value) {
    try {
        std::lock_guard<std::mutex> lock(databaseMutex);
        // Replacing a row also sets its time anew, which restarts its hour of validity.
        session << "begin transaction;INSERT OR REPLACE INTO kx_cache(id, key, value, modified) VALUES("
                << use(id) << ", " << use(key) << ", " << use(value)
                << ", STRFTIME('%Y-%m-%d %H:%M:%S', 'NOW'));commit transaction;" << now;
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Ignored exception: {0}:{1} {2}\n", __FILE__, __LINE__, e.what());
    }
}

bool KXSyncKestrixWSAPI::getFromCache(const std::string& id, const std::string& key, std::string& out) {
    KXCacheResult result;
    try {
        std::lock_guard<std::mutex> lock(databaseMutex);
        // At 12:00:00 the limit is 11:00:00: a row written at 11:30:00 is valid, one written at
        // exactly 11:00:00 no longer is. The statement runs at `now`, within this expression,
        // while the temporary "-1 hour" still exists.
        session << "SELECT value, modified > DATETIME('NOW', " << use("-" + kCacheLifetime)
                << ") FROM kx_cache WHERE id = " << use(id) << " AND key = " << use(key)
                << rv::RVSharedPtr<rv::db::RVDBAbstractExtraction>(new rv::db::RVDBExtraction<KXCacheResult>(result))
                << now;
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Ignored exception: {0}:{1} {2}\n", __FILE__, __LINE__, e.what());
        // The failure may have come after part of the result was filled in; resetting it makes the
        // outcome the same as for a missing row.
        result = KXCacheResult();
    }
    // An expired value is passed out too, so callers must go by the returned flag and not by
    // whether the text is empty.
    out = result.value;
    return result.isValid;
}

KXSyncKestrixWSAPI::AvatarFetch KXSyncKestrixWSAPI::fetchUserAvatar(const std::string& email, std::string& avatar,
                                                                    bool askServer) {
    // An empty image stays empty: the prefix alone would look like a picture without data.
    const auto asUri = [](const std::string& image) {
        return image.empty() ? std::string() : std::string(kAvatarUriPrefix) + image;
    };
    try {
        std::string image;
        // A cached empty image is a hit as well, so a user without a picture is not asked for
        // again until the row expires.
        if (getFromCache(email, "avatar", image)) {
            avatar = asUri(image);
            return AvatarFetch::Obtained;
        }
        if (!askServer)
            return AvatarFetch::NotObtained;
        std::string reply;
        if (!queue.ask(avatarRequest(email), options.avatarWait, reply))
            return AvatarFetch::NoReplyInTime;
        // A refusal thrown here ends in the handlers below and comes back as NotObtained, not as
        // NoReplyInTime.
        checkResponse(reply);
        if (!parseAvatar(reply, image))
            return AvatarFetch::NotObtained;
        // The bare Base64 text is stored and the prefix added on reading, which keeps these rows
        // in the form avatarJob writes.
        setToCache(email, "avatar", image);
        avatar = asUri(image);
        return AvatarFetch::Obtained;
    } catch (const rv::RVException& e) {
        RV_LOG_ERROR("Ignored exception: {0}:{1} {2}\n", __FILE__, __LINE__, e.message());
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Ignored exception: {0}:{1} {2}\n", __FILE__, __LINE__, e.what());
    }
    return AvatarFetch::NotObtained;
}

// The callback runs only on success; a missing reply or one without an avatar ends the job without
// telling the model.
void KXSyncKestrixWSAPI::avatarJob(const std::string& email, const std::function<void(const std::string&)>& report) {
    try {
        std::string reply;
        if (!queue.ask(avatarRequest(email), options.avatarWait, reply))
            return;
        checkResponse(reply);
        std::string image;
        if (!parseAvatar(reply, image))
            return;
        setToCache(email, "avatar", image);
        // The model gets the bare Base64 text without the URI prefix that fetchUserAvatar adds. A
        // standard exception thrown by the callback is caught and logged here too.
        report(image);
    } catch (const rv::RVException& e) {
        RV_LOG_ERROR("Ignored exception: {0}:{1} {2}\n", __FILE__, __LINE__, e.message());
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Ignored exception: {0}:{1} {2}\n", __FILE__, __LINE__, e.what());
    }
}

void KXSyncKestrixWSAPI::quotaJob(const std::string& email,
                                  const std::function<void(const api::KXUserQuota&)>& report) {
    try {
        std::string reply;
        if (!queue.ask(quotaRequest(email), options.quotaWait, reply))
            return;
        checkResponse(reply);
        api::KXUserQuota quota;
        if (!parseQuota(reply, quota))
            return;
        // The key "quota" keeps this row apart from the avatar row of the same address.
        setToCache(email, "quota", quota.toString());
        report(quota);
    } catch (const rv::RVException& e) {
        RV_LOG_ERROR("Ignored exception: {0}:{1} {2}\n", __FILE__, __LINE__, e.message());
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Ignored exception: {0}:{1} {2}\n", __FILE__, __LINE__, e.what());
    }
}

}  // namespace kx
