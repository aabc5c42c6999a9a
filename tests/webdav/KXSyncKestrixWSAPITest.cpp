#include "webdav/KXSyncKestrixWSAPI.h"

#include <expat.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <utility>
#include <mutex>
#include <string>

#include "corelib/RVException.h"
#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitFor.h"
#include "tests/webdav/WsTestSupport.h"
#include "webdav/KXNotificationClient.h"
#include "webdav/KXServerExceptions.h"

namespace brindle::test {
namespace {

using kx::KXSyncKestrixWSAPI;
using kx::api::KXUserQuota;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A server told to answer slowly holds its replies this long: far longer than any bound below, so a
// client that waited for a reply could never pass one.
constexpr int kSlowReplyMs = 60000;
// A stop takes a few service steps; one that waited for a reply or a connection would take the
// server's delay. The margin is for a machine busy with other builds.
constexpr milliseconds kStopBound{5000};
// A lost connection fails its waiting request at once, long before the delayed reply.
constexpr milliseconds kFailureBound{10000};
// A wait that ends as soon as its condition holds: long enough for TLS handshakes and logins on a
// loaded machine under the sanitizers.
constexpr milliseconds kProgressWait{60000};

void registerSqlite() {
    static std::once_flag once;
    std::call_once(once, [] { rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector); });
}

// What the profile model receives, from the API's job thread.
class RecordingModel {
public:
    void setAvatarBase64(const std::string& image) {
        std::lock_guard<std::mutex> lock(mutex);
        avatar = image;
        ++avatars;
    }
    void setQuota(const KXUserQuota& value) {
        std::lock_guard<std::mutex> lock(mutex);
        quota = value;
        ++quotas;
    }
    int avatarCalls() {
        std::lock_guard<std::mutex> lock(mutex);
        return avatars;
    }
    int quotaCalls() {
        std::lock_guard<std::mutex> lock(mutex);
        return quotas;
    }
    std::string avatarText() {
        std::lock_guard<std::mutex> lock(mutex);
        return avatar;
    }
    KXUserQuota quotaValue() {
        std::lock_guard<std::mutex> lock(mutex);
        return quota;
    }

private:
    std::mutex mutex;
    std::string avatar;
    KXUserQuota quota;
    int avatars = 0;
    int quotas = 0;
};

KXSyncKestrixWSAPI::Options fastApi() {
    KXSyncKestrixWSAPI::Options options;
    options.queue.socket = fastSocket();
    options.queue.userChosePlainHttp = true;
    // No test lets these run out: they only need to outlast a slow handshake on a busy machine.
    options.queue.readyWait = kWaitDeadline;
    options.queue.loginWait = kWaitDeadline;
    return options;
}

// ---- parsers --------------------------------------------------------------------------------

const std::string kRefusal =
    "<iq xmlns=\"http://kestrix.com/api/\"><failure type=\"error\"><status>User not authenticated</status></failure></iq>";

TEST(KXSyncKestrixWSAPIParseTest, RefusalIsRecognisedOnlyInItsExactForm) {
    try {
        KXSyncKestrixWSAPI::checkResponse("prefix " + kRefusal + " suffix");
        FAIL() << "no exception";
    } catch (const KXAuthenticationException& e) {
        EXPECT_STREQ("User not authenticated", e.what());
        EXPECT_EQ(400, e.getCode());
    }
    const std::string notRefusals[] = {
        "<iq xmlns=\"http://other/api/\"><failure type=\"error\"><status>User not authenticated</status></failure></iq>",
        "<iq xmlns=\"http://kestrix.com/api/\"><failure><status>User not authenticated</status></failure></iq>",
        "<iq xmlns=\"http://kestrix.com/api/\"><success/></iq>",
    };
    for (const std::string& text : notRefusals)
        EXPECT_TRUE(KXSyncKestrixWSAPI::checkResponse(text)) << text;
}

TEST(KXSyncKestrixWSAPIParseTest, AvatarReplies) {
    struct Case {
        std::string name;
        std::string text;
        bool parsed;
        std::string image;
    };
    const std::string cls = "<classname>TAccountImage</classname>";
    const Case cases[] = {
        {"image", cls + "<base64data>QUJD</base64data>", true, "QUJD"},
        {"no image", cls + "<base64data/>", true, ""},
        {"without the class name", "<base64data>QUJD</base64data>", false, ""},
        {"greedy within the line", cls + "<base64data>A</base64data><base64data>B</base64data>", true,
         "A</base64data><base64data>B"},
        {"not across a line end", cls + "<base64data>A\n</base64data>", false, ""},
        {"second line matches", cls + "<base64data>A\n<base64data>B</base64data>", true, "B"},
        {"empty element text", cls + "<base64data></base64data>", false, ""},
        {"long image", cls + "<base64data>" + std::string(2000000, 'Q') + "</base64data>", true,
         std::string(2000000, 'Q')},
        {"many openings", cls + [] {
             std::string s;
             for (int i = 0; i < 100000; ++i)
                 s += "<base64data>";
             return s;
         }(),
         false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = "unchanged";
        EXPECT_EQ(c.parsed, KXSyncKestrixWSAPI::parseAvatar(c.text, image));
        if (c.parsed) {
            EXPECT_EQ(c.image, image);
        }
    }
}

TEST(KXSyncKestrixWSAPIParseTest, QuotaReplies) {
    struct Case {
        std::string name;
        std::string text;
        bool parsed;
        int64_t size;
        int64_t quota;
    };
    const std::string cls = "<classname>TAccountQuota</classname>";
    const Case cases[] = {
        {"size first", cls + "<mailboxsize>1024</mailboxsize>\n<mailboxquota>2048</mailboxquota>", true, 1024, 2048},
        {"without the class name", "<mailboxsize>1</mailboxsize><mailboxquota>2</mailboxquota>", false, -1, -1},
        {"quota before size", cls + "<mailboxquota>2</mailboxquota><mailboxsize>1</mailboxsize>", false, -1, -1},
        {"not a number", cls + "<mailboxsize>x</mailboxsize><mailboxquota>2</mailboxquota>", false, -1, -1},
        {"beyond 64 bits", cls + "<mailboxsize>99999999999999999999</mailboxsize><mailboxquota>2</mailboxquota>",
         true, -1, -1},
        {"last quota wins", cls + "<mailboxsize>1</mailboxsize><mailboxquota>2</mailboxquota><mailboxquota>3</mailboxquota>",
         true, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXUserQuota quota;
        EXPECT_EQ(c.parsed, KXSyncKestrixWSAPI::parseQuota(c.text, quota));
        EXPECT_EQ(c.size, quota.size);
        EXPECT_EQ(c.quota, quota.quota);
    }
}

TEST(KXSyncKestrixWSAPIParseTest, QuotaTextForm) {
    const struct {
        std::string text;
        int64_t size;
        int64_t quota;
    } cases[] = {{"1024;2048", 1024, 2048}, {"1;x;2", 1, 2}, {"1;2;3", 7, 8}, {"5", 7, 8}, {"", 7, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        KXUserQuota quota;
        quota.size = 7;
        quota.quota = 8;
        quota.assign(c.text);
        EXPECT_EQ(c.size, quota.size);
        EXPECT_EQ(c.quota, quota.quota);
    }
}

// The e-mail element's text as an XML parser reads it back; "(not well-formed)" otherwise.
std::string emailOf(const std::string& request) {
    struct State {
        bool inside = false;
        std::string text;
    } state;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(
        parser,
        [](void* data, const char* name, const char**) {
            const std::string element = name;
            static_cast<State*>(data)->inside = element == "email" || element == "accountemail";
        },
        [](void* data, const char*) { static_cast<State*>(data)->inside = false; });
    XML_SetCharacterDataHandler(parser, [](void* data, const char* text, int length) {
        State* s = static_cast<State*>(data);
        if (s->inside)
            s->text.append(text, static_cast<size_t>(length));
    });
    const bool ok = XML_Parse(parser, request.data(), static_cast<int>(request.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok ? state.text : "(not well-formed)";
}

TEST(KXSyncKestrixWSAPIParseTest, AddressIsEscapedInBothRequests) {
    const std::string address = "o'b<r&i\"en@example.test";
    EXPECT_EQ(address, emailOf(KXSyncKestrixWSAPI::avatarRequest(address)));
    EXPECT_EQ(address, emailOf(KXSyncKestrixWSAPI::quotaRequest(address)));
}

// ---- cache ----------------------------------------------------------------------------------

class KXSyncKestrixWSAPICacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerSqlite();
        api = std::make_unique<KXSyncKestrixWSAPI>(database(), "ws://127.0.0.1:1/", "alice", "secret", fastApi());
    }
    std::string database() const { return dir.str() + "kxmetadata.db"; }
    void writeAged(const std::string& id, const std::string& key, const std::string& value, const std::string& age) {
        rv::db::RVDBSession raw(rv::db::RVDBSQLiteConnector::NAME, database(), 0);
        raw << "INSERT OR REPLACE INTO kx_cache(id, key, value, modified) VALUES(" << rv::db::use(id) << ", "
            << rv::db::use(key) << ", " << rv::db::use(value) << ", STRFTIME('%Y-%m-%d %H:%M:%S', 'NOW', "
            << rv::db::use(age) << "))" << rv::db::now;
    }
    int rows() {
        rv::db::RVDBSession raw(rv::db::RVDBSQLiteConnector::NAME, database(), 0);
        int count = 0;
        raw << "SELECT COUNT(*) FROM kx_cache"
            << rv::RVSharedPtr<rv::db::RVDBAbstractExtraction>(new rv::db::RVDBExtraction<int>(count)) << rv::db::now;
        return count;
    }

    TempDir dir;
    std::unique_ptr<KXSyncKestrixWSAPI> api;
};

TEST_F(KXSyncKestrixWSAPICacheTest, RowsAreValidForTheLifetime) {
    struct Case {
        std::string name;
        std::string age;  // empty: no row
        bool valid;
        std::string value;
    };
    const Case cases[] = {
        {"written now", "-0 seconds", true, "v"},
        {"thirty minutes old", "-30 minutes", true, "v"},
        {"two hours old", "-2 hours", false, "v"},
        {"no row", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = c.name + "@example.test";
        if (!c.age.empty())
            writeAged(id, "avatar", "v", c.age);
        std::string value = "unchanged";
        EXPECT_EQ(c.valid, api->getFromCache(id, "avatar", value));
        EXPECT_EQ(c.value, value);
    }
}

TEST_F(KXSyncKestrixWSAPICacheTest, OneRowPerIdAndKeyWithValuesKeptAsGiven) {
    const std::string quoted = "it's \"quoted\"; DROP TABLE kx_cache; --";
    api->setToCache("a@x", "avatar", "first");
    api->setToCache("a@x", "avatar", quoted);
    api->setToCache("a@x", "quota", "1;2");
    api->setToCache("b@x", "avatar", "");
    EXPECT_EQ(3, rows());
    std::string value;
    EXPECT_TRUE(api->getFromCache("a@x", "avatar", value));
    EXPECT_EQ(quoted, value);
    EXPECT_TRUE(api->getFromCache("a@x", "quota", value));
    EXPECT_EQ("1;2", value);
    EXPECT_TRUE(api->getFromCache("b@x", "avatar", value));
    EXPECT_EQ("", value);
    // A later write of an aged row makes it valid again.
    writeAged("c@x", "quota", "old", "-3 hours");
    api->setToCache("c@x", "quota", "new");
    EXPECT_TRUE(api->getFromCache("c@x", "quota", value));
    EXPECT_EQ("new", value);
}

TEST(KXSyncKestrixWSAPIConstructTest, DatabaseThatCannotOpenThrows) {
    registerSqlite();
    TempDir dir;
    EXPECT_THROW(KXSyncKestrixWSAPI(dir.str() + "missing/folder/kxmetadata.db", "ws://127.0.0.1:1/", "a", "b"),
                 rv::RVException);
}

// ---- against the test server ----------------------------------------------------------------

class KXSyncKestrixWSAPIServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerSqlite();
        ASSERT_TRUE(server.ready()) << server.readyLine();
    }
    std::unique_ptr<KXSyncKestrixWSAPI> make(KXSyncKestrixWSAPI::Options options = fastApi(),
                                             const std::string& url = std::string()) {
        return std::make_unique<KXSyncKestrixWSAPI>(dir.str() + "kxmetadata.db", url.empty() ? wsUrl(server) : url,
                                                    "alice@example.test", "alice-secret", std::move(options));
    }
    bool loggedIn(KXSyncKestrixWSAPI& api) {
        return waitFor([&] { return api.commands().isAuthenticated(); });
    }
    bool serverHasSeen(const std::string& text) {
        return waitFor([&] { return server.control("GET", "log").body.find(text) != std::string::npos; });
    }
    void delayReplies(int ms) {
        ASSERT_EQ(200, server.control("POST", "ws", "{\"action\": \"delay\", \"ms\": " + std::to_string(ms) + "}").status);
    }
    // The next `count` requests of the command ("auth": plain logins) get no reply.
    void silence(const std::string& command, int count) {
        const nlohmann::json body = {{"action", "silence"}, {"commands", {command}}, {"count", count}};
        ASSERT_EQ(200, server.control("POST", "ws", body.dump()).status);
    }
    void addUserWithAvatar(const std::string& login, const std::string& avatar) {
        const nlohmann::json body = {
            {"login", login}, {"password", "pw"}, {"email", login + "@example.test"}, {"avatar", avatar}};
        ASSERT_EQ(200, server.control("POST", "users", body.dump()).status);
    }
    // The avatar in the form fetchUserAvatar gives it.
    static std::string avatarUri(const std::string& image) { return KXSyncKestrixWSAPI::kAvatarUriPrefix + image; }

    TestServer server;
    TempDir dir;
};

TEST_F(KXSyncKestrixWSAPIServerTest, AvatarAndQuotaReachTheModelAndTheCache) {
    StdoutCapture capture;
    auto api = make();
    RecordingModel model;
    ASSERT_TRUE(api->start());
    EXPECT_TRUE(waitFor([&] { return api->isRunning(); }));
    api->getUserAvatarAsync("alice@example.test", model);
    EXPECT_TRUE(api->getUserQuota("alice@example.test", model));
    ASSERT_TRUE(waitFor([&] { return model.avatarCalls() == 1 && model.quotaCalls() == 1; }));
    EXPECT_FALSE(model.avatarText().empty());
    EXPECT_EQ(1024, model.quotaValue().size);
    EXPECT_EQ(2048, model.quotaValue().quota);
    std::string cached;
    EXPECT_TRUE(api->getFromCache("alice@example.test", "quota", cached));
    EXPECT_EQ("1024;2048", cached);
    EXPECT_TRUE(api->getFromCache("alice@example.test", "avatar", cached));
    EXPECT_EQ(model.avatarText(), cached);
    api->stop(true);
    const std::string log = capture.finish();
    EXPECT_EQ(std::string::npos, log.find("alice-secret"));
    EXPECT_EQ(std::string::npos, log.find(rv::RVString::base64encode("alice@example.test alice-secret")));
}

TEST_F(KXSyncKestrixWSAPIServerTest, EscapedAddressReachesTheServerUnchanged) {
    auto api = make();
    RecordingModel model;
    ASSERT_TRUE(api->start());
    ASSERT_TRUE(loggedIn(*api));
    api->getUserAvatarAsync("o'b<r&i\"en@example.test", model);
    // The server's log holds the text it received (as JSON): the escaped, well-formed address.
    EXPECT_TRUE(serverHasSeen("<email>o&apos;b&lt;r&amp;i&quot;en@example.test</email>"));
}

TEST_F(KXSyncKestrixWSAPIServerTest, LostConnectionFailsTheRequestThenLogsInAgain) {
    auto api = make();
    RecordingModel model;
    ASSERT_TRUE(api->start());
    ASSERT_TRUE(loggedIn(*api));
    delayReplies(kSlowReplyMs);
    std::future<std::string> waiting = api->commands().wsrequest(KXSyncKestrixWSAPI::avatarRequest("alice@example.test"));
    ASSERT_TRUE(waiting.valid());
    ASSERT_TRUE(serverHasSeen("getavatar"));
    delayReplies(0);
    ASSERT_EQ(200, server.control("POST", "ws", R"({"action": "drop"})").status);
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(kFailureBound));
    const std::shared_future<std::string> waitingHeld = waiting.share();  // the service thread may let go last
    EXPECT_THROW(waitingHeld.get(), KXNetworkException);

    // The next request waits for the new connection's login and succeeds.
    EXPECT_TRUE(api->getUserQuota("alice@example.test", model));
    ASSERT_TRUE(waitFor([&] { return model.quotaCalls() == 1; }));
    EXPECT_EQ(2048, model.quotaValue().quota);
    EXPECT_TRUE(api->commands().isAuthenticated());
}

TEST_F(KXSyncKestrixWSAPIServerTest, LateReplyServesTheAvatarWaitButNotTheQuotaWait) {
    KXSyncKestrixWSAPI::Options options = fastApi();
    options.quotaWait = milliseconds(300);
    options.avatarWait = milliseconds(30000);  // far past the server's delay, on any machine
    auto api = make(options);
    RecordingModel model;
    ASSERT_TRUE(api->start());
    ASSERT_TRUE(loggedIn(*api));
    delayReplies(800);
    api->getUserQuota("alice@example.test", model);
    api->getUserAvatarAsync("alice@example.test", model);
    ASSERT_TRUE(waitFor([&] { return model.avatarCalls() == 1; }));
    EXPECT_EQ(0, model.quotaCalls());  // it gave up and closed its connection: the late reply went nowhere
    EXPECT_FALSE(model.avatarText().empty());
    std::string cached;
    EXPECT_FALSE(api->getFromCache("alice@example.test", "quota", cached));

    delayReplies(0);
    api->getUserQuota("alice@example.test", model);
    ASSERT_TRUE(waitFor([&] { return model.quotaCalls() == 1; }));
    EXPECT_EQ(1024, model.quotaValue().size);
    EXPECT_EQ(2048, model.quotaValue().quota);
}

TEST_F(KXSyncKestrixWSAPIServerTest, StopIsPromptWithRequestsWaitingAndFailsThem) {
    auto api = make();
    RecordingModel model;
    ASSERT_TRUE(api->start());
    ASSERT_TRUE(loggedIn(*api));
    delayReplies(kSlowReplyMs);
    std::future<std::string> waiting = api->commands().wsrequest(KXSyncKestrixWSAPI::quotaRequest("alice@example.test"));
    api->getUserAvatarAsync("alice@example.test", model);  // a job blocked on its own reply
    ASSERT_TRUE(serverHasSeen("getaccountproperties"));  // answered only after the delay
    const auto begin = Clock::now();
    api->stop(true);
    EXPECT_LT(Clock::now() - begin, kStopBound);
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(milliseconds(0)));
    const std::shared_future<std::string> waitingHeld = waiting.share();  // the service thread may let go last
    EXPECT_THROW(waitingHeld.get(), rv::RVOperationCanceledException);
    EXPECT_FALSE(api->isRunning());
    EXPECT_EQ(0, model.avatarCalls());
}

TEST_F(KXSyncKestrixWSAPIServerTest, StopIsPromptWhileIdleAndStartRunsAgain) {
    auto api = make();
    ASSERT_TRUE(api->start());
    ASSERT_TRUE(loggedIn(*api));
    const auto begin = Clock::now();
    api->stop(true);
    EXPECT_LT(Clock::now() - begin, kStopBound);
    EXPECT_FALSE(api->isRunning());
    EXPECT_FALSE(api->commands().isAuthenticated());

    ASSERT_TRUE(api->start());
    EXPECT_TRUE(waitFor([&] { return api->isRunning(); }));
    EXPECT_TRUE(loggedIn(*api));
}

TEST_F(KXSyncKestrixWSAPIServerTest, StopIsPromptWhileConnecting) {
    SilentListener listener;
    auto api = make(fastApi(), listener.wsUrl());
    RecordingModel model;
    ASSERT_TRUE(api->start());
    api->getUserQuota("alice@example.test", model);
    ASSERT_TRUE(listener.waitForConnection());  // the login job now waits for the connection
    const auto begin = Clock::now();
    api->stop(true);
    EXPECT_LT(Clock::now() - begin, kStopBound);
    EXPECT_EQ(0, model.quotaCalls());
}

TEST_F(KXSyncKestrixWSAPIServerTest, UnansweredRequestLeavesLaterRequestsTheirOwnReplies) {
    addUserWithAvatar("dave", "ZGF2ZQ==");
    addUserWithAvatar("erin", "ZXJpbg==");
    KXSyncKestrixWSAPI::Options options = fastApi();
    options.avatarWait = milliseconds(1000);  // only the silent request waits it out
    auto api = make(options);
    ASSERT_TRUE(api->start());
    ASSERT_TRUE(loggedIn(*api));
    silence("getavatar", 1);
    std::string avatar = "unchanged";
    EXPECT_EQ(KXSyncKestrixWSAPI::AvatarFetch::NoReplyInTime, api->fetchUserAvatar("dave@example.test", avatar));
    EXPECT_EQ("unchanged", avatar);

    // The later requests go out on a new connection, logged in again, and each gets its own reply.
    struct Case {
        std::string request;
        std::string expected;
    };
    const Case cases[] = {
        {KXSyncKestrixWSAPI::avatarRequest("erin@example.test"), "<base64data>ZXJpbg==</base64data>"},
        {KXSyncKestrixWSAPI::quotaRequest("alice@example.test"), "<mailboxquota>2048</mailboxquota>"},
        {KXSyncKestrixWSAPI::avatarRequest("dave@example.test"), "<base64data>ZGF2ZQ==</base64data>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        std::string reply;
        ASSERT_TRUE(api->commands().ask(c.request, kProgressWait, reply));
        EXPECT_NE(std::string::npos, reply.find(c.expected)) << reply;
    }
}

TEST_F(KXSyncKestrixWSAPIServerTest, TwoThreadsWithRequestsInFlightNeverTakeEachOthersReply) {
    addUserWithAvatar("dave", "ZGF2ZQ==");
    addUserWithAvatar("erin", "ZXJpbg==");
    KXSyncKestrixWSAPI::Options options = fastApi();
    options.avatarWait = milliseconds(2000);
    auto api = make(options);
    ASSERT_TRUE(api->start());
    ASSERT_TRUE(loggedIn(*api));
    silence("getavatar", 1);
    using Outcome = std::pair<KXSyncKestrixWSAPI::AvatarFetch, std::string>;
    const auto fetch = [&api](const std::string& email) {
        std::string avatar;
        const KXSyncKestrixWSAPI::AvatarFetch result = api->fetchUserAvatar(email, avatar);
        return Outcome(result, avatar);
    };
    // Dave's request is out and will get no reply while erin's comes from another thread.
    std::future<Outcome> dave = std::async(std::launch::async, fetch, "dave@example.test");
    ASSERT_TRUE(serverHasSeen("<email>dave@example.test</email>"));
    std::future<Outcome> erin = std::async(std::launch::async, fetch, "erin@example.test");
    ASSERT_EQ(std::future_status::ready, dave.wait_for(kProgressWait));
    ASSERT_EQ(std::future_status::ready, erin.wait_for(kProgressWait));
    const Outcome forDave = dave.get();
    const Outcome forErin = erin.get();
    EXPECT_EQ(KXSyncKestrixWSAPI::AvatarFetch::NoReplyInTime, forDave.first) << forDave.second;
    // Erin's request was never sent on the connection dave's wait gave up: it goes out on the next.
    EXPECT_EQ(KXSyncKestrixWSAPI::AvatarFetch::Obtained, forErin.first) << forErin.second;
    EXPECT_EQ(avatarUri("ZXJpbg=="), forErin.second);
    std::string cached;
    EXPECT_FALSE(api->getFromCache("dave@example.test", "avatar", cached)) << cached;

    // Asked again, each gets its own.
    for (const auto& [email, image] : {std::pair<std::string, std::string>("dave@example.test", "ZGF2ZQ=="),
                                       std::pair<std::string, std::string>("erin@example.test", "ZXJpbg==")}) {
        SCOPED_TRACE(email);
        std::string reply;
        ASSERT_TRUE(api->commands().ask(KXSyncKestrixWSAPI::avatarRequest(email), kProgressWait, reply));
        std::string parsed;
        ASSERT_TRUE(KXSyncKestrixWSAPI::parseAvatar(reply, parsed)) << reply;
        EXPECT_EQ(image, parsed);
    }
}

// The server drops the connection and the request follows at once, while the client may not have
// seen the end yet (then the request is queued on a connection that is gone) or has seen it only in
// part (then the queue is still ready while the client has no connection): either way it waits for
// the next connection and goes out there. Only a request the client wrote before it saw the end may
// fail, as one the server took and never answered.
TEST_F(KXSyncKestrixWSAPIServerTest, RequestMadeJustAfterTheConnectionDropsGoesOutOnTheNextOne) {
    auto api = make();
    ASSERT_TRUE(api->start());
    ASSERT_TRUE(loggedIn(*api));
    constexpr int kRounds = 30;  // the windows are narrow: each round is one more chance to hit them
    int answered = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(200, server.control("POST", "ws", R"({"action": "drop"})").status);
        std::string reply;
        try {
            ASSERT_TRUE(
                api->commands().ask(KXSyncKestrixWSAPI::quotaRequest("alice@example.test"), kProgressWait, reply));
        } catch (const KXNetworkException& e) {
            EXPECT_NE(KXWebsocketClient::kNotSent, e.getCode()) << "a request never sent was not sent again";
            continue;
        }
        EXPECT_NE(std::string::npos, reply.find("<mailboxquota>2048</mailboxquota>")) << reply;
        ++answered;
    }
    // Writing into the dying connection takes a window as narrow as the others: it cannot be every round.
    EXPECT_GT(answered, 0);
}

// The client has seen its connection end, but the queue, still ready, has not yet been told: the
// request finds no connection to go out on and waits for the next one instead of giving up.
TEST_F(KXSyncKestrixWSAPIServerTest, RequestThatMeetsAnEndedConnectionWaitsForTheNextOne) {
    KXSyncKestrixWSAPI::Options options = fastApi();
    std::atomic<bool> armed{false};
    options.queue.beforeQueueForTesting = [&](const KXWebsocketClient& socket) {
        if (!armed.exchange(false))
            return;
        EXPECT_EQ(200, server.control("POST", "ws", R"({"action": "drop"})").status);
        EXPECT_TRUE(waitFor([&] { return !socket.isConnected(); }, kProgressWait));
    };
    auto api = make(options);
    ASSERT_TRUE(api->start());
    ASSERT_TRUE(loggedIn(*api));
    armed = true;
    std::string reply;
    ASSERT_TRUE(api->commands().ask(KXSyncKestrixWSAPI::quotaRequest("alice@example.test"), kProgressWait, reply));
    EXPECT_NE(std::string::npos, reply.find("<mailboxquota>2048</mailboxquota>")) << reply;
    EXPECT_FALSE(armed);
}

TEST_F(KXSyncKestrixWSAPIServerTest, UnansweredLoginIsGivenUpAndTheNextConnectionLogsIn) {
    KXSyncKestrixWSAPI::Options options = fastApi();
    options.queue.loginWait = milliseconds(1000);
    silence("auth", 1);
    auto api = make(options);
    ASSERT_TRUE(api->start());
    ASSERT_TRUE(waitFor([&] { return api->commands().isAuthenticated(); }, kProgressWait));
    std::string reply;
    ASSERT_TRUE(api->commands().ask(KXSyncKestrixWSAPI::quotaRequest("alice@example.test"), kProgressWait, reply));
    EXPECT_NE(std::string::npos, reply.find("<mailboxquota>2048</mailboxquota>")) << reply;
}

TEST_F(KXSyncKestrixWSAPIServerTest, NothingIsSentOverPlainWsUnlessTheUserChoseHttp) {
    KXSyncKestrixWSAPI::Options options = fastApi();
    options.queue.userChosePlainHttp = false;
    auto api = make(options);
    ASSERT_TRUE(api->start());
    // The connection is open: a login would go out now.
    ASSERT_TRUE(waitFor(
        [&] { return server.control("POST", "ws", R"({"action": "sessions"})").body.find("\"user\": null") != std::string::npos; },
        kProgressWait));
    std::string avatar = "unchanged";
    EXPECT_EQ(KXSyncKestrixWSAPI::AvatarFetch::NoReplyInTime, api->fetchUserAvatar("alice@example.test", avatar));
    EXPECT_EQ("unchanged", avatar);
    EXPECT_FALSE(api->commands().isAuthenticated());
    const std::string log = server.control("GET", "log").body;
    EXPECT_EQ(std::string::npos, log.find("<mechanism>plain</mechanism>")) << log;
    EXPECT_EQ(std::string::npos, log.find("getavatar")) << log;
}

TEST_F(KXSyncKestrixWSAPIServerTest, RefusedLoginReconnectsAndTriesAgain) {
    auto api = std::make_unique<KXSyncKestrixWSAPI>(dir.str() + "kxmetadata.db", wsUrl(server), "alice@example.test",
                                                    "wrong", fastApi());
    ASSERT_TRUE(api->start());
    // Each new connection sends one login; the refused ones are answered with a failure.
    EXPECT_TRUE(waitFor([&] {
        const std::string log = server.control("GET", "log").body;
        size_t logins = 0;
        for (size_t at = log.find("<mechanism>plain</mechanism>"); at != std::string::npos;
             at = log.find("<mechanism>plain</mechanism>", at + 1))
            ++logins;
        return logins >= 3;
    }));
    EXPECT_FALSE(api->commands().isAuthenticated());
}

// ---- the two connections of one account together ------------------------------------------

// The notification client and the account API always live side by side, each with a TLS context of
// its own; every cycle creates, starts and stops the pair, and neither leaves anything behind.
TEST(KXWebsocketPairTest, TlsPairLeavesNothingBehindOverFiveCycles) {
    registerSqlite();
    TestServer server;
    ASSERT_TRUE(server.ready()) << server.readyLine();
    ASSERT_TRUE(readPem(server.caFile()));
    TempDir dir;
    KXWebsocketClient::Options socket = fastSocket();
    // Each store gets a certificate object of its own, as the certificate store's roots do.
    socket.addSystemRoots = [path = server.caFile()](X509_STORE* store) {
        X509Ptr root = readPem(path);
        if (root)
            X509_STORE_add_cert(store, root.get());
    };
    for (int cycle = 0; cycle < 5; ++cycle) {
        SCOPED_TRACE(cycle);
        KXNotificationClient::Options notificationOptions;
        notificationOptions.socket = socket;
        KXNotificationClient notifications(wssUrl(server), "alice@example.test", "example.test", "alice-secret",
                                           notificationOptions);
        KXSyncKestrixWSAPI::Options apiOptions = fastApi();
        apiOptions.queue.socket = socket;
        apiOptions.queue.userChosePlainHttp = false;
        KXSyncKestrixWSAPI api(dir.str() + "kxmetadata.db", wssUrl(server), "alice@example.test", "alice-secret",
                               apiOptions);
        ASSERT_TRUE(notifications.start());
        ASSERT_TRUE(api.start());
        ASSERT_TRUE(waitFor([&] { return notifications.isConnected() && api.commands().isAuthenticated(); },
                            kProgressWait));
        api.stop(true);
        notifications.stop(true);
    }
    expectNoLeaks();
}

}  // namespace
}  // namespace brindle::test
