// The remote change listener on a real notification client, driven by the test server: other users'
// changes ("act") and crafted notifications ("ws" send: the trash, folders nobody can place, ignored
// folder types) become dirty marks in a real journal, change-list marks and share announcements,
// through a real folder-id mapping.
#include "core/src/modules/KXSyncKestrixWatcherListener.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/src/modules/KXRootMapper.h"
#include "core/src/modules/KXSyncKestrixDirectoryList.h"
#include "tests/corelib/db/DbTestSupport.h"
#include "tests/support/MemoryServerModule.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/SharedTestServer.h"
#include "tests/support/WaitFor.h"
#include "webdav/KXNotificationClient.h"

namespace kx::sync::kestrix::test {
namespace {

using brindle::test::RecordingListener;
using rv::fs::RVPath;

constexpr char kAlice[] = "alice@example.test";
constexpr char kAnna[] = "anna@example.test";
constexpr char kRoot[] = "/webdav/alice@example.test/";
// A path in another user's tree starts with the owner's login and ends with a slash. The journal,
// the change list and the folder-id mapping are all compared in this form.
constexpr char kDocs[] = "anna@example.test/Docs/";
// Every case ends with a change here; once its mark is in, the case's own event was handled.
constexpr char kBeacon[] = "anna@example.test/Beacon/";

// Logins are the e-mail addresses, as the server names the owners in its notifications.
constexpr char kFixture[] = R"({
    "users": [
        {"login": "alice@example.test", "password": "alice-secret", "email": "alice@example.test"},
        {"login": "anna@example.test", "password": "anna-secret", "email": "anna@example.test"}],
    "folders": [{"user": "alice@example.test", "path": "Mine"}, {"user": "anna@example.test", "path": "Docs/Old"},
                {"user": "anna@example.test", "path": "Docs/Sub"}, {"user": "anna@example.test", "path": "Music"},
                {"user": "anna@example.test", "path": "Photos"}],
    "files": [{"user": "anna@example.test", "path": "Docs/d.txt", "text": "d"},
              {"user": "anna@example.test", "path": "Beacon/b.txt", "text": "b"}],
    "shares": [{"owner": "anna@example.test", "path": "Docs", "user": "alice@example.test", "level": "read"},
               {"owner": "anna@example.test", "path": "Beacon", "user": "alice@example.test", "level": "read"},
               {"owner": "anna@example.test", "path": "Photos", "user": "alice@example.test", "level": "read"}]})";

// The change list, with the directories it was given.
class RecordedChanges : public KXDiffDatabase {
public:
    using KXDiffDatabase::KXDiffDatabase;
    // The mutex guards only the recorded paths and is released before the base class runs, so the
    // real update never happens under this lock.
    void update(const RVPath& path, std::chrono::microseconds time) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            paths.push_back(path.toString());
        }
        KXDiffDatabase::update(path, time);
    }
    // Hands over what was recorded and leaves the list empty, so a second call returns only the
    // updates that came in between.
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(paths, {});
    }

private:
    std::mutex mutex;
    std::vector<std::string> paths;
};

// The server module as far as the listener needs it: the folder-id mapping.
class MappedModule : public brindle::test::MemoryServerModule {
public:
    explicit MappedModule(std::shared_ptr<KXIRootMapper> mapper) : mapper(std::move(mapper)) {}
    std::shared_ptr<KXIRootMapper> getRootMapping() override { return mapper; }

private:
    std::shared_ptr<KXIRootMapper> mapper;
};

// A listing made up of the directories of others.
class MergedListing : public KXIDirectoryList {
public:
    // Adds to what earlier calls collected, so one tree can be put together from several listings
    // before it is stored.
    void take(const KXIDirectoryList& listing) { dirs.insert(listing.dirs.begin(), listing.dirs.end()); }
    RVPath getDirectory() const override { return RVPath(); }
    RVPath getRoot() const override { return RVPath(kRoot); }
};

// One event and all it may cause. The three expectations are compared whole, so an extra mark
// fails a case just as a missing one does.
struct EventCase {
    const char* name;
    // An act of anna's, or (starting with "<") a notify element sent as it stands; "{Docs}",
    // "{Old}", "{Sub}", "{Photos}" and "{Mine}" stand for those folders' ids.
    const char* event;
    // Directories marked in the journal, without the beacon's. An empty string is a mark on the
    // empty path, expected where an update or delete names a folder that cannot be placed.
    std::set<std::string> dirty;
    // Directories passed to the change list. As a set it ignores how often or in what order they
    // were passed.
    std::set<std::string> changed;
    // Each text is the shared folder's path, a space and the owner's login. As a vector, order and
    // repeats count here.
    std::vector<std::string> challenges;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EventCase. Failure messages then show the case's name instead of raw bytes.
void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }

// Takes the bare attributes and closes the element itself. The owner's address is fixed, so a
// crafted notification always speaks about anna's folders.
std::string notifyElement(const std::string& attributes) {
    return "<iq xmlns=\"http://kestrix.com/api/\"><notify service=\"GW\" email=\"anna@example.test\" " + attributes +
           "/></iq>";
}

// Additions and deletions are expected both as a mark and in the change list, a changed file only
// as a mark. A move marks both the old and the new parent, but only the old one is in the change
// list. In the trash or an unknown folder an addition leaves nothing behind, while an update or
// delete marks the empty path.
const EventCase kEventCases[] = {
    {"FileAdded", R"({"op": "create", "path": "Docs/new.txt", "text": "n"})", {kDocs}, {kDocs}, {}},
    {"FileChanged", R"({"op": "change", "path": "Docs/d.txt", "text": "e"})", {kDocs}, {}, {}},
    {"FileDeleted", R"({"op": "delete", "path": "Docs/d.txt"})", {kDocs}, {kDocs}, {}},
    // The new folder is not in the table: the server says where it is.
    {"FolderCreated", R"({"op": "mkdir", "path": "Docs/New"})", {kDocs}, {kDocs}, {}},
    {"FolderDeleted", R"({"op": "delete", "path": "Docs/Old"})", {kDocs}, {kDocs}, {}},
    {"FolderMovedIntoASibling", R"({"op": "rename", "path": "Docs/Sub", "to": "Docs/Old/Sub"})",
     {kDocs, "anna@example.test/Docs/Old/"}, {kDocs}, {}},
    {"FolderShared", R"({"op": "share", "path": "Music", "with": "alice@example.test", "level": "read"})",
     {"anna@example.test/Music/"}, {"anna@example.test/Music/"}, {"anna@example.test/Music/ anna@example.test"}},
    {"ShareMissingFromTheTable", "<action=\"add\" type=\"acl\" folder=\"{Photos}\" folder-type=\"F\"",
     {"anna@example.test/Photos/"}, {"anna@example.test/Photos/"}, {"anna@example.test/Photos/ anna@example.test"}},
    {"FileAddedInTheTrash", "<action=\"add\" type=\"item\" item=\"9\" folder=\"@@trash@@\"", {}, {}, {}},
    {"FileChangedInTheTrash", "<action=\"update\" type=\"item\" item=\"9\" folder=\"@@trash@@\"", {""}, {}, {}},
    {"FileAddedInAFolderNobodyKnows", "<action=\"add\" type=\"item\" item=\"9\" folder=\"no-such-id\"", {}, {}, {}},
    {"FileDeletedInAFolderNobodyKnows", "<action=\"delete\" type=\"item\" item=\"9\" folder=\"no-such-id\"", {""},
     {""}, {}},
    {"FolderTypeC", "<action=\"add\" type=\"item\" item=\"9\" folder=\"{Docs}\" folder-type=\"C\"", {}, {}, {}},
};

// Serves both TEST_P and TEST_F. GetParam has a value only in the former, so nothing in the set-up
// or the helpers may call it.
class RemoteChangeListenerTest : public brindle::test::SharedTestServer<rv::db::test::DbTest>,
                                 public ::testing::WithParamInterface<EventCase> {
protected:
    // The order matters: the fixture is loaded before the client lists anything, the app directory
    // exists before the databases in it are opened, and the tree is stored before the listener can
    // receive an event.
    void SetUp() override {
        DbTest::SetUp();
        ASSERT_TRUE(server->ready()) << server->readyLine();
        // The server is shared between tests, and the acts change its folders, so each test first
        // puts the same users, files and shares back.
        ASSERT_EQ(server->control("POST", "reset", kFixture).status, 200);
        std::filesystem::create_directories(dir.path() / "app");
        context = new KXContextInstance(RVPath(dir.str() + "app/"));
        context->setNotificationListener(events);
        ASSERT_TRUE(client.init(server->httpUrl(), kAlice, "alice-secret"));
        client.setRootPath(kRoot);
        mapper = std::make_shared<KXRootMapper>(RVPath(dir.str() + "app/kxmetadata.db"), client);
        storeTree();
        module = new MappedModule(mapper);
        changes = new RecordedChanges(*context->files());
        listener = new KXSyncKestrixWatcherListener(module.get(), changes, context);

        KXNotificationClient::Options options;
        options.userChosePlainHttp = true;
        notifications = std::make_unique<KXNotificationClient>(
            "ws://127.0.0.1:" + std::to_string(server->httpPort()) + "/", kAlice, "example.test", "alice-secret",
            options);
        rv::RVAutoPtr<KXNotificationClientListener> handler(listener);
        notifications->setListener(handler);
        ASSERT_TRUE(notifications->start());
        // An event sent before the server counts this client as subscribed could miss it. The
        // search is for the exact text, including the space after the colon.
        ASSERT_TRUE(brindle::test::waitFor([] {
            return server->control("POST", "ws", R"({"action": "sessions"})").body.find("\"subscribed\": true") !=
                   std::string::npos;
        }));
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when the notification client may
        // not have been made yet.
        if (notifications)
            notifications->stop(true);
        notifications.reset();
        // Released in the reverse order of creation, after the notification client has stopped:
        // the listener was given plain access to the module and uses the change list and the
        // context.
        listener = nullptr;
        changes = nullptr;
        module = nullptr;
        context = nullptr;
    }

    // The tree the module's start stores: alice's folders and the Docs share, not Photos.
    void storeTree() {
        rv::RVAutoPtr<MergedListing> tree(new MergedListing);
        tree->take(*rv::RVAutoPtr<KXIDirectoryList>(new KXSyncKestrixDirectoryList(
            client, RVPath(), RVPath(kRoot), nullptr, true, KXIDirectoryList::LIST_DIRECTORIES, false)));
        rv::RVAutoPtr<KXIDirectoryList> shared(new KXSyncKestrixDirectoryList(
            client, RVPath("anna@example.test/"), RVPath("/webdav/"), nullptr, false, KXIDirectoryList::LIST_DIRECTORIES,
            false));
        // Of the folders anna shares, only the Docs entry is kept. Photos and Beacon are left out
        // of the stored table, which the case about a share missing from the table depends on.
        for (const auto& entry : shared->dirs)
            if (entry.first == kDocs)
                tree->dirs.insert(entry);
        tree->take(*rv::RVAutoPtr<KXIDirectoryList>(new KXSyncKestrixDirectoryList(
            client, RVPath(kDocs), RVPath("/webdav/"), nullptr, true, KXIDirectoryList::LIST_DIRECTORIES, false)));
        mapper->storeTree(tree);
        ASSERT_EQ(mapper->resolveIdToPath(kAnna, id("Docs/Sub")), "anna@example.test/Docs/Sub/");
    }

    // Asks the server for the folder's current id, by its present path. The result is empty if the
    // answer has no item_id. The path goes into the query unescaped, so folder names here must
    // stay plain.
    std::string id(const std::string& folder, const std::string& user = kAnna) {
        return nlohmann::json::parse(server->control("GET", "node?user=" + user + "&path=" + folder).body)
            .value("item_id", std::string());
    }

    std::string withIds(std::string text) {
        struct Named {
            const char* key;
            const char* folder;
            const char* user;
        };
        // The owner is part of each entry because the same lookup serves both accounts: Mine is
        // found in alice's tree, the other two in anna's.
        const Named named[] = {{"{Docs}", "Docs", kAnna}, {"{Photos}", "Photos", kAnna}, {"{Mine}", "Mine", kAlice}};
        for (const Named& n : named) {
            const std::string key = n.key;
            for (size_t at = text.find(key); at != std::string::npos; at = text.find(key))
                text.replace(at, key.size(), id(n.folder, n.user));
        }
        return text;
    }

    // The first character selects the form, so the event must not be empty. After "<" is cut off,
    // the rest becomes the attributes of a notify element; anything else is parsed as JSON.
    void happen(const std::string& event) {
        if (event.front() == '<') {
            const std::string element = notifyElement(withIds(event.substr(1)));
            ASSERT_EQ(server->control("POST", "ws", nlohmann::json{{"action", "send"}, {"text", element}}.dump()).status,
                      200);
            return;
        }
        nlohmann::json act = nlohmann::json::parse(event);
        // The act is carried out as anna, so that for alice's client it is somebody else's change.
        act["user"] = kAnna;
        ASSERT_EQ(server->control("POST", "act", act.dump()).status, 200) << act.dump();
    }

    // Reads from time zero, so it returns every mark since the journal was made, the beacon's
    // included.
    std::set<std::string> dirty() {
        std::set<std::string> marked;
        static_cast<void>(context->files()->deltaMemdb(std::chrono::microseconds(0),
                                                      [&marked](const std::string& d) { marked.insert(d); }));
        return marked;
    }

    // Sends the case's event, then a change in the beacon folder the same way, and waits for the
    // beacon's mark: notifications arrive in order.
    void handle(const std::string& event) {
        happen(event);
        if (event.front() == '<')
            happen("<action=\"update\" type=\"item\" item=\"9\" folder=\"" + id("Beacon") + "\"");
        else
            happen(R"({"op": "change", "path": "Beacon/b.txt", "text": "again"})");
        // The beacon's mark stays in the journal, so this wait works once per test: a second call
        // would find the first mark and return at once. Use marksOfLastMove for a series of
        // events.
        ASSERT_TRUE(brindle::test::waitFor([this] { return dirty().count(kBeacon) != 0; }));
    }

    // Handles each of `moves` (acts) in turn, each until the beacon's mark after it; the directories
    // marked for the last one.
    std::set<std::string> marksOfLastMove(const std::vector<std::string>& moves) {
        std::set<std::string> marked;
        for (size_t i = 0; i < moves.size(); ++i) {
            // The call is made only for the time it returns. Marks are then read from that time
            // on, which keeps those of earlier moves out of the result.
            const std::chrono::microseconds before =
                context->files()->deltaMemdb(std::chrono::microseconds(0), [](const std::string&) {});
            const auto markedSince = [this, before] {
                std::set<std::string> since;
                static_cast<void>(
                    context->files()->deltaMemdb(before, [&since](const std::string& d) { since.insert(d); }));
                return since;
            };
            happen(moves[i]);
            // The number makes the text differ at each step: "after move 0", then "after move 1".
            happen(R"({"op": "change", "path": "Beacon/b.txt", "text": "after move )" + std::to_string(i) + "\"}");
            // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
            // function that returns a set.
            EXPECT_TRUE(brindle::test::waitFor([&markedSince] { return markedSince().count(kBeacon) != 0; }));
            // Overwritten at each step, so only the last move's marks are returned. The beacon's
            // own mark is among them, and callers look for a single directory rather than compare
            // the set.
            marked = markedSince();
        }
        return marked;
    }

    rv::RVAutoPtr<RecordingListener> events{new RecordingListener};
    rv::RVAutoPtr<KXContextInstance> context;
    KXWebdavClient client;
    std::shared_ptr<KXRootMapper> mapper;
    rv::RVAutoPtr<MappedModule> module;
    rv::RVAutoPtr<RecordedChanges> changes;
    rv::RVAutoPtr<KXSyncKestrixWatcherListener> listener;
    std::unique_ptr<KXNotificationClient> notifications;
};

TEST_P(RemoteChangeListenerTest, MarksTheFoldersTheNotificationNames) {
    const EventCase& c = GetParam();
    handle(c.event);
    std::set<std::string> marked = dirty();
    // Only the journal marks need the beacon taken out. Its event is a change to an existing file,
    // which does not reach the change list, as the FileChanged case also expects.
    marked.erase(kBeacon);
    EXPECT_EQ(marked, c.dirty);
    std::vector<std::string> listed = changes->taken();
    std::set<std::string> changedDirs(listed.begin(), listed.end());
    EXPECT_EQ(changedDirs, c.changed);
    EXPECT_EQ(events->texts("newShareChallenge"), c.challenges);
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Notifications, RemoteChangeListenerTest, ::testing::ValuesIn(kEventCases),
                         [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

TEST_F(RemoteChangeListenerTest, AFolderTheUserLeftOutMarksNothing) {
    // The entry has to be in place before the event is handled. The beacon folder is not ignored,
    // so its mark still shows when handling is over.
    context->getBlacklist()->insert(RVPath(kDocs), PathIgnore::IGNORE_BY_USER);
    handle(R"({"op": "create", "path": "Docs/new.txt", "text": "n"})");
    std::set<std::string> marked = dirty();
    marked.erase(kBeacon);
    EXPECT_TRUE(marked.empty());
}

// A folder's later move marks the folder it left, not the one the server would name at that
// event: otherwise a copy made there after the earlier moves is never listed again.
TEST_F(RemoteChangeListenerTest, AFolderMovedTwiceMarksTheFolderItLeft) {
    // Old goes from Docs to Docs/Sub and then to Docs/Again. The second move leaves Docs/Sub, and
    // a mark there from the first move would not be counted.
    const std::set<std::string> marked = marksOfLastMove({R"({"op": "rename", "path": "Docs/Old", "to": "Docs/Sub/Old"})",
                                                          R"({"op": "rename", "path": "Docs/Sub/Old", "to": "Docs/Again"})"});
    EXPECT_TRUE(marked.count("anna@example.test/Docs/Sub/")) << ::testing::PrintToString(marked);
}

TEST_F(RemoteChangeListenerTest, AFolderInsideOneThatMovedMarksTheFolderItLeft) {
    // Sub moves into Old, then Old becomes New, which takes Sub to Docs/New/Sub without an event
    // of its own. The last move therefore leaves Docs/New, a path known only if the rename was
    // carried over to the folders inside.
    const std::set<std::string> marked = marksOfLastMove({R"({"op": "rename", "path": "Docs/Sub", "to": "Docs/Old/Sub"})",
                                                          R"({"op": "rename", "path": "Docs/Old", "to": "Docs/New"})",
                                                          R"({"op": "rename", "path": "Docs/New/Sub", "to": "Docs/Sub"})"});
    EXPECT_TRUE(marked.count("anna@example.test/Docs/New/")) << ::testing::PrintToString(marked);
}

// A folder this client made is in no folder tree the module fetched, and once it moved or went
// the server names only where it is now, or nothing: the folder it left is where the journal
// holds it.
TEST_F(RemoteChangeListenerTest, AFolderOnlyTheJournalPlacesMarksTheFolderItLeft) {
    const struct {
        const char* folder;
        const char* act;
    } cases[] = {{"Moved", R"({"op": "rename", "path": "Docs/Sub/Moved", "to": "Docs/Old/Moved"})"},
                 {"Deleted", R"({"op": "delete", "path": "Docs/Sub/Deleted"})"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.act);
        // Inside the loop this string hides the fixture's server object; the helpers called here
        // still use the object.
        const std::string server = std::string("Docs/Sub/") + c.folder;
        // Waits until the folder's creation has been handled. Otherwise that event could come
        // after the mapping is removed below and bring it back.
        marksOfLastMove({nlohmann::json{{"op", "mkdir"}, {"path", server}}.dump()});
        // Read while the folder still exists at this path; after the act the path no longer leads
        // to it.
        const std::string folderId = id(server);
        // With the mapping gone, the journal row added below is the only local record of where the
        // folder was.
        mapper->removeMapping(kAnna, folderId);
        KXFile row{RVPath("anna@example.test/" + server + "/")};
        row.collectionOwner = kAnna;
        row.collectionId = folderId;
        row.localState = KXFile::ON_LOCAL;
        row.remoteState = KXFile::ON_REMOTE;
        context->files()->add(row);

        // Creating the folder touched Docs/Sub as well, but this call counts only marks made after
        // it starts, so the one found must come from the act.
        const std::set<std::string> marked = marksOfLastMove({c.act});
        EXPECT_TRUE(marked.count("anna@example.test/Docs/Sub/")) << ::testing::PrintToString(marked);
    }
}

TEST_F(RemoteChangeListenerTest, AFolderThatMovedIsAskedForAgainAtItsNextEvent) {
    // The id is fetched under the old name, before the rename, and stays with the folder, so the
    // same id must afterwards resolve to the new path.
    const std::string old = id("Docs/Old");
    handle(R"({"op": "rename", "path": "Docs/Old", "to": "Docs/Renamed"})");
    EXPECT_EQ(mapper->resolveIdToPath(kAnna, old), "anna@example.test/Docs/Renamed/");
}

}  // namespace
}  // namespace kx::sync::kestrix::test
