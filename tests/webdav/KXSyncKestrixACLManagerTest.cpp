// The sharing manager against the test server's access lists and account API: what a share dialog
// receives (previews, busy flags, share lists with avatars, errors, and on which thread), what
// reaches the server, and how a failed change leaves the cached list.
#include "webdav/KXSyncKestrixACLManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "tests/support/TempDir.h"
#include "tests/support/SharedTestServer.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitFor.h"
#include "tests/webdav/WsTestSupport.h"
#include "webdav/KXSyncKestrixWSAPI.h"
#include "webdav/KXWebdavClient.h"

namespace brindle::test {
namespace {

using kx::KXACLList;
using kx::KXACLUser;
using kx::KXSyncKestrixACLManager;
using kx::KXSyncKestrixWSAPI;
using std::chrono::milliseconds;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "alice-secret";
constexpr const char* kRoot = "/webdav/alice/";
constexpr const char* kFolder = "Shared";
// A folder that does not exist: its load fails at once and marks the end of what was queued before.
constexpr const char* kFence = "Fence";
constexpr milliseconds kEventWait{20000};
// Long enough for an answered avatar on a busy machine; the one test of a silent server waits it out.
constexpr milliseconds kAvatarWait{10000};
// How long a test watches for something that must not happen.
constexpr milliseconds kQuietWait{500};

void registerSqlite() {
    static std::once_flag once;
    std::call_once(once, [] { rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector); });
}

// Every notification as one line: its kind, busy flag, folder, the rows as user=level (with "+pic"
// when the avatar is the data URI of a picture, "?bad-avatar" for any other non-empty text), the
// server's users when the list carries them, and "@caller" when it came on the test's own thread.
class RecordingHandler : public kx::KXIACLNotification {
public:
    explicit RecordingHandler(std::thread::id callerThread) : caller(callerThread) {}

    void aclChanged(KXACLList& list) override { add("changed " + render(list)); }
    void aclPreview(KXACLList& list, bool busy) override {
        add(std::string("preview ") + (busy ? "busy " : "idle ") + render(list));
    }
    void aclChangeError(const std::string& path) override { add("changeError " + path); }
    void aclLoadError(const std::string& path) override { add("loadError " + path); }

    bool waitForEvent(const std::string& event, milliseconds timeout = kEventWait) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] {
            for (const std::string& e : events)
                if (e == event)
                    return true;
            return false;
        });
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    void erase(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> kept;
        for (const std::string& e : events)
            if (e != event)
                kept.push_back(e);
        events.swap(kept);
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
    }

private:
    static std::string render(const KXACLList& list) {
        std::string text = list.path.toString() + ":";
        for (const KXACLUser& user : list.users) {
            text += " " + user.email + "=" + std::to_string(static_cast<int>(user.permission));
            if (user.avatar == std::string(KXSyncKestrixWSAPI::kAvatarUriPrefix) + "iVBORw0KGgo=")
                text += "+pic";
            else if (!user.avatar.empty())
                text += "?bad-avatar";
        }
        if (!list.allUsers.empty()) {
            text += " all=";
            for (const auto& user : list.allUsers)
                text += user.first + ",";
        }
        return text;
    }

    void add(std::string event) {
        if (std::this_thread::get_id() == caller)
            event += " @caller";
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(event));
        changed.notify_all();
    }

    const std::thread::id caller;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;  // guarded by mutex
};

// Public throughout: the table's steps below drive the fixture.
class KXSyncKestrixACLManagerTest : public brindle::test::SharedTestServer<> {
public:

    void SetUp() override {
        ASSERT_TRUE(server->ready()) << server->readyLine();
        registerSqlite();
        // alice owns Shared and lets bob read it; carol has no access.
        ASSERT_EQ(200, server->control("POST", "reset",
                                       R"({"folders": [{"user": "alice", "path": "Shared"}],
                                           "shares": [{"owner": "alice", "path": "Shared", "user": "bob",
                                                       "level": "read"}]})")
                           .status);
        ASSERT_TRUE(client.init(server->httpUrl(), kUser, kPassword));
        client.setRootPath(kRoot);
        KXSyncKestrixWSAPI::Options options;
        options.queue.socket = fastSocket();
        options.queue.userChosePlainHttp = true;
        // No test lets these run out: they only need to outlast a slow handshake on a busy machine.
        options.queue.readyWait = brindle::test::kWaitDeadline;
        options.queue.loginWait = brindle::test::kWaitDeadline;
        options.avatarWait = kAvatarWait;
        api = KXSyncKestrixACLManager::AccountApi(
            new KXSyncKestrixWSAPI((database.path() / "kxmetadata.db").string(), wsUrl(*server), kUser, kPassword,
                                   options));
        api->start();
        manager = std::make_unique<KXSyncKestrixACLManager>(client, [this] { return apiAvailable ? api : nullptr; });
        handler = new RecordingHandler(std::this_thread::get_id());
        handlerRef = kx::KXIACLManager::Handler(handler);
    }

    void TearDown() override {
        manager.reset();
        if (api)
            api->stop(true);
    }

    void useHandler() { manager->setHandler(handlerRef); }

    // Waits until every job queued so far has run, starting the manager if needed, and drops the
    // fence's own notification.
    void drain() {
        if (!manager->isRunning())
            manager->start();
        manager->getACL(kFence, false);
        ASSERT_TRUE(handler->waitForEvent(std::string("loadError ") + kFence)) << dump();
        handler->erase(std::string("loadError ") + kFence);
    }

    // One load of the folder, its notifications forgotten: the cache then holds the server's list.
    void loadOnce() {
        manager->start();
        manager->getACL(kFolder, false);
        drain();
        handler->clear();
    }

    void control(const std::string& what, const std::string& json) {
        ASSERT_EQ(200, server->control("POST", what, json).status) << what << " " << json;
    }
    std::string log() { return server->control("GET", "log").body; }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
            ++n;
        return n;
    }
    std::string serverAcl() { return server->control("GET", "node?user=alice&path=Shared").body; }
    std::string events() {
        std::string text;
        for (const std::string& e : handler->all())
            text += e + "\n";
        return text;
    }
    std::string dump() {
        std::string text;
        for (const std::string& e : handler->all())
            text += "\n  " + e;
        return text;
    }

    TempDir database;
    KXWebdavClient client;
    KXSyncKestrixACLManager::AccountApi api;
    bool apiAvailable = true;
    std::unique_ptr<KXSyncKestrixACLManager> manager;
    RecordingHandler* handler = nullptr;  // owned by handlerRef
    kx::KXIACLManager::Handler handlerRef;
};

// ---- what the dialog receives ----------------------------------------------------------------

struct ManagerCase {
    std::string name;
    std::function<void(KXSyncKestrixACLManagerTest&)> prepare;  // before the request; may start
    std::function<void(KXSyncKestrixACLManager&)> request;
    std::vector<std::string> expected;
    std::function<void(KXSyncKestrixACLManagerTest&)> check;  // after the events
};

void PrintTo(const ManagerCase& c, std::ostream* out) { *out << c.name; }

class KXSyncKestrixACLManagerCaseTest : public KXSyncKestrixACLManagerTest,
                                        public ::testing::WithParamInterface<ManagerCase> {};

const std::string kLoaded = "Shared: alice=8 bob=1";
const std::string kLoadedWithPictures = "Shared: alice=8+pic bob=1";

std::vector<ManagerCase> managerCases() {
    auto running = [](KXSyncKestrixACLManagerTest& t) { t.loadOnce(); };
    auto nothing = [](KXSyncKestrixACLManagerTest&) {};
    auto aclFault = [](KXSyncKestrixACLManagerTest& t) {
        t.loadOnce();
        t.control("faults", R"({"method": "ACL", "action": "status", "status": 500})");
    };
    return {
        {"FirstOpenPreviewsThenLoadsThenAddsAvatars",
         [](KXSyncKestrixACLManagerTest& t) { t.drain(); },
         [](KXSyncKestrixACLManager& m) { m.getACLUsers(kFolder, true, false); },
         {"preview busy Shared: @caller", "preview busy " + kLoaded, "changed " + kLoadedWithPictures},
         nullptr},
        {"StoppedGivesOneIdlePreviewOnly", nothing,
         [](KXSyncKestrixACLManager& m) { m.getACLUsers(kFolder, true, false); },
         {"preview idle Shared: @caller"},
         nullptr},
        {"WithoutPreviewTheJobStillPreviews", [](KXSyncKestrixACLManagerTest& t) { t.drain(); },
         [](KXSyncKestrixACLManager& m) { m.getACL(kFolder, false); },
         {"preview busy " + kLoaded, "changed " + kLoadedWithPictures},
         nullptr},
        {"AllUsersWhenAsked", [](KXSyncKestrixACLManagerTest& t) { t.drain(); },
         [](KXSyncKestrixACLManager& m) { m.getACLUsers(kFolder, false, true); },
         {"preview busy " + kLoaded, "changed " + kLoadedWithPictures + " all=alice,bob,carol,"},
         nullptr},
        {"OpenedAgainPreviewsTheLastList", running,
         [](KXSyncKestrixACLManager& m) { m.getACL(kFolder, true); },
         {"preview busy " + kLoaded + " @caller", "preview busy " + kLoaded, "changed " + kLoadedWithPictures},
         nullptr},
        {"AddGivesTheServersList", running,
         [](KXSyncKestrixACLManager& m) { m.addACL(kFolder, "carol", kx::KXACL_USER_WRITE); },
         {"changed " + kLoadedWithPictures + " carol=2"},
         [](KXSyncKestrixACLManagerTest& t) {
             EXPECT_NE(std::string::npos, t.serverAcl().find("\"carol\": 315")) << t.serverAcl();
         }},
        {"UpdateIsAnAdd", running,
         [](KXSyncKestrixACLManager& m) { m.updateACL(kFolder, "bob", kx::KXACL_USER_FULL); },
         {"changed Shared: alice=8+pic bob=8"},
         nullptr},
        {"LevelOutsideTheFourSendsAnEmptyGrant", running,
         [](KXSyncKestrixACLManager& m) { m.addACL(kFolder, "bob", static_cast<kx::KXACLUserPermissions>(3)); },
         // The server drops a user whose grant is empty.
         {"changed Shared: alice=8+pic"},
         [](KXSyncKestrixACLManagerTest& t) {
             EXPECT_EQ(std::string::npos, t.serverAcl().find("bob")) << t.serverAcl();
         }},
        {"Remove", running, [](KXSyncKestrixACLManager& m) { m.removeACL(kFolder, "bob"); },
         {"changed Shared: alice=8+pic"},
         nullptr},
        {"TwoRequestsOnOneFolderRunInOrder", running,
         [](KXSyncKestrixACLManager& m) {
             m.addACL(kFolder, "carol", kx::KXACL_USER_READ);
             m.removeACL(kFolder, "carol");
         },
         {"changed " + kLoadedWithPictures + " carol=1", "changed " + kLoadedWithPictures},
         [](KXSyncKestrixACLManagerTest& t) {
             EXPECT_EQ(2u, KXSyncKestrixACLManagerTest::count(t.log(), "\"method\": \"ACL\""));
         }},
        {"FailedLoadKeepsTheLastList",
         [](KXSyncKestrixACLManagerTest& t) {
             t.loadOnce();
             t.control("faults", R"({"method": "PROPFIND", "path": "Shared", "action": "status",
                                                      "status": 500})");
         },
         [](KXSyncKestrixACLManager& m) { m.getACL(kFolder, true); },
         {"preview busy " + kLoaded + " @caller", "loadError Shared"},
         [](KXSyncKestrixACLManagerTest& t) {
             t.manager->stop(true);
             t.manager->getACL(kFolder, true);
             EXPECT_EQ(std::vector<std::string>({"preview busy " + kLoaded + " @caller", "loadError Shared",
                                                 "preview idle " + kLoaded + " @caller"}),
                       t.handler->all());
         }},
        {"FailedUpdateShowsTheGrantTheServerKeeps", aclFault,
         [](KXSyncKestrixACLManager& m) { m.updateACL(kFolder, "bob", kx::KXACL_USER_WRITE); },
         {"changed " + kLoadedWithPictures, "changeError Shared"},
         [](KXSyncKestrixACLManagerTest& t) {
             t.manager->stop(true);
             t.manager->getACL(kFolder, true);
             EXPECT_EQ("preview idle " + kLoaded + " @caller", t.handler->all().back());
         }},
        {"FailedAddOfANewUser", aclFault,
         [](KXSyncKestrixACLManager& m) { m.addACL(kFolder, "carol", kx::KXACL_USER_READ); },
         {"changed " + kLoadedWithPictures, "changeError Shared"},
         nullptr},
        {"FailedRemoveShowsTheUserStillThere", aclFault,
         [](KXSyncKestrixACLManager& m) { m.removeACL(kFolder, "bob"); },
         {"changed " + kLoadedWithPictures, "changeError Shared"},
         nullptr},
        {"FailedUpdateWhoseReloadFailsPutsBackTheEntry",
         [](KXSyncKestrixACLManagerTest& t) {
             t.loadOnce();
             // The server now holds write for bob, which the cache has not seen; the job's first
             // read goes through, its change and its second read fail.
             t.control("act", R"({"user": "alice", "op": "share", "path": "Shared", "with": "bob",
                                                  "level": "write"})");
             t.control("faults", R"([{"method": "ACL", "action": "status", "status": 500},
                                                      {"method": "PROPFIND", "path": "Shared", "action": "status",
                                                       "status": 500, "skip": 1}])");
         },
         [](KXSyncKestrixACLManager& m) { m.updateACL(kFolder, "bob", kx::KXACL_USER_FULL); },
         {"changeError Shared"},
         [](KXSyncKestrixACLManagerTest& t) {
             t.manager->stop(true);
             t.manager->getACL(kFolder, true);
             EXPECT_EQ("preview idle " + kLoaded + " @caller", t.handler->all().back());
         }},
        {"AddWhileStoppedRunsAfterStart", nothing,
         [](KXSyncKestrixACLManager& m) { m.addACL(kFolder, "carol", kx::KXACL_USER_READ); },
         {"changed " + kLoadedWithPictures + " carol=1"},
         nullptr},
        {"CachedEmptyAvatarsAskNothing",
         [](KXSyncKestrixACLManagerTest& t) {
             t.api->setToCache("alice", "avatar", "");
             t.api->setToCache("bob", "avatar", "");
             t.drain();
         },
         [](KXSyncKestrixACLManager& m) { m.getACL(kFolder, false); },
         {"preview busy " + kLoaded, "changed " + kLoaded},
         [](KXSyncKestrixACLManagerTest& t) {
             EXPECT_EQ(0u, KXSyncKestrixACLManagerTest::count(t.log(), "getavatar"));
         }},
        {"NoAccountApiFailsTheLoad",
         [](KXSyncKestrixACLManagerTest& t) {
             t.apiAvailable = false;
             t.drain();
         },
         [](KXSyncKestrixACLManager& m) { m.getACL(kFolder, false); },
         {"preview busy " + kLoaded, "loadError Shared"},
         nullptr},
    };
}

TEST_P(KXSyncKestrixACLManagerCaseTest, Notifications) {
    const ManagerCase& c = GetParam();
    useHandler();
    c.prepare(*this);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(200, server->control("DELETE", "log").status);
    c.request(*manager);
    drain();
    EXPECT_EQ(c.expected, handler->all()) << dump();
    if (c.check)
        c.check(*this);
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, KXSyncKestrixACLManagerCaseTest, ::testing::ValuesIn(managerCases()),
                         [](const ::testing::TestParamInfo<ManagerCase>& info) { return info.param.name; });

// ---- what reaches the server ------------------------------------------------------------------

TEST_F(KXSyncKestrixACLManagerTest, WithoutHandlerNothingReachesTheServer) {
    manager->start();
    ASSERT_EQ(200, server->control("DELETE", "log").status);
    manager->getACLUsers(kFolder, true, true);
    manager->addACL(kFolder, "carol", kx::KXACL_USER_READ);
    manager->removeACL(kFolder, "bob");
    manager->allUsers();
    // Absence has no event to wait for: give the worker ample time to run four jobs that return at
    // once. Were any of them still waiting when the handler is set below, its requests would show.
    const auto anyRequest = [&] { return count(log(), "\"path\": \"/webdav/") > 0; };
    EXPECT_FALSE(waitFor(anyRequest, kQuietWait)) << log();
    useHandler();
    drain();
    EXPECT_EQ(0u, count(log(), "\"path\": \"/webdav/alice/Shared\"")) << log();
    EXPECT_EQ(0u, count(log(), "\"path\": \"/webdav/users/")) << log();
    EXPECT_TRUE(handler->all().empty()) << dump();
    // The entry made on the caller's thread is there, still empty.
    EXPECT_TRUE(manager->initAclForPath(kFolder).users.empty());
    EXPECT_EQ("/webdav/alice/Shared", manager->initAclForPath(kFolder).aclPath);
}

TEST_F(KXSyncKestrixACLManagerTest, ChangesWaitForStart) {
    useHandler();
    ASSERT_EQ(200, server->control("DELETE", "log").status);
    manager->addACL(kFolder, "carol", kx::KXACL_USER_READ);
    manager->removeACL(kFolder, "bob");
    // No worker runs: nothing can have been sent.
    EXPECT_EQ(0u, count(log(), "\"method\": \"ACL\""));
    EXPECT_EQ(0u, count(log(), "\"method\": \"PROPFIND\""));
    drain();
    EXPECT_EQ(std::vector<std::string>(
                  {"changed " + kLoadedWithPictures + " carol=1", "changed Shared: alice=8+pic carol=1"}),
              handler->all())
        << dump();
}

TEST_F(KXSyncKestrixACLManagerTest, SilentAccountApiCostsOneAvatarWaitPerJob) {
    useHandler();
    control("act", R"({"user": "alice", "op": "share", "path": "Shared", "with": "carol", "level": "write"})");
    control("ws", R"({"action": "silence", "commands": ["getavatar"]})");
    manager->start();
    ASSERT_EQ(200, server->control("DELETE", "log").status);
    manager->getACL(kFolder, false);
    drain();
    EXPECT_EQ(std::vector<std::string>(
                  {"preview busy Shared: alice=8 bob=1 carol=2", "changed Shared: alice=8 bob=1 carol=2"}),
              handler->all())
        << dump();
    EXPECT_EQ(1u, count(log(), "getavatar")) << log();
}

TEST_F(KXSyncKestrixACLManagerTest, PathsOutsideTheAccountRootAreNeverAsked) {
    useHandler();
    manager->start();
    ASSERT_EQ(200, server->control("DELETE", "log").status);
    const std::string outside[] = {"../bob/Shared", "Shared/../../bob", "./Shared"};
    for (const std::string& path : outside) {
        SCOPED_TRACE(path);
        EXPECT_EQ("", manager->initAclForPath(path).aclPath);
        manager->getACL(path, false);
        manager->addACL(path, "carol", kx::KXACL_USER_FULL);
        ASSERT_TRUE(handler->waitForEvent("changeError " + path)) << dump();
        EXPECT_EQ(1u, count(events(), "loadError " + path + "\n"));
    }
    EXPECT_EQ(0u, count(log(), "\"method\": \"ACL\"")) << log();
    EXPECT_EQ(0u, count(log(), "\"method\": \"PROPFIND\"")) << log();
    // A leading slash still names a folder below the root.
    EXPECT_EQ("/webdav/alice/Shared", manager->initAclForPath("/Shared").aclPath);
}

// A change writes the whole list back: a list read short or a denial read as a grant would take
// access from the users left out, or give bob what the server denied him.
TEST_F(KXSyncKestrixACLManagerTest, AChangeKeepsEveryUserAndEveryDenialOfALongList) {
    constexpr int kSharers = 300;
    std::string shares = R"({"owner": "alice", "path": "Shared", "user": "bob", "level": "read"})";
    for (int i = 0; i < kSharers; ++i)
        shares += R"(, {"owner": "alice", "path": "Shared", "user": "sharer-)" + std::to_string(1000 + i) +
                  R"(-with-a-name-long-enough-to-fill-the-list", "level": "full"})";
    control("reset", R"({"folders": [{"user": "alice", "path": "Shared"}], "shares": [)" + shares + "]}");
    control("act", R"({"user": "alice", "op": "deny", "path": "Shared", "with": "bob", "privileges": ["bind-item"]})");
    // One unanswered avatar request per job, and the job's other users take cached avatars only.
    control("ws", R"({"action": "silence", "commands": ["getavatar"]})");
    useHandler();
    loadOnce();
    manager->addACL(kFolder, "carol", kx::KXACL_USER_READ);
    drain();
    const std::vector<std::string> events = handler->all();
    ASSERT_EQ(events.size(), 1u) << dump();
    EXPECT_EQ(events[0].rfind("changed Shared: alice=8 bob=1 sharer-1000-", 0), 0u) << events[0].substr(0, 200);
    EXPECT_EQ(count(events[0], "=8 "), static_cast<size_t>(kSharers) + 1) << "the owner and every sharer";
    EXPECT_NE(events[0].find(" carol=1"), std::string::npos);
    const std::string acl = serverAcl();
    EXPECT_EQ(count(acl, "\"sharer-"), static_cast<size_t>(kSharers));
    EXPECT_NE(acl.find("\"deny\": {\"bob\": 32}"), std::string::npos) << acl.substr(acl.find("\"deny\""));
    EXPECT_NE(acl.find("\"carol\": 259"), std::string::npos);
}

}  // namespace
}  // namespace brindle::test
