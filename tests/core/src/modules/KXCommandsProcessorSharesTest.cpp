// The shared-folder part of the server command executor against the test server: which server path
// a local path gets (and which it is refused), the lists a refresh installs, the account's own
// collection in any letter case, a refresh that fails, and two refreshes that finish in reverse
// order; getAllSharedAddr on the test server and, for an owner that shows no folder, on a canned
// answer.
#include "core/src/modules/KXCommandsProcessor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/src/KXContextInstance.h"
#include "corelib/RVAny.h"
#include "corelib/RVException.h"
#include "tests/corelib/db/DbTestSupport.h"
#include "tests/support/CannedServer.h"
#include "tests/support/RefusingPort.h"
#include "tests/support/SharedTestServer.h"
#include "tests/support/WaitFor.h"

namespace kx::module::test {
namespace {

using rv::fs::RVPath;

// The account's own collection and the root given to the processor. Relative paths outside the
// owner folders are appended to it, so it needs its closing slash.
constexpr char kRoot[] = "/webdav/alice/";
// How long one refresh may wait for the other; far beyond a loaded machine's listing time.
constexpr std::chrono::seconds kDeadline{120};

// alice's shares from anna (two folders) and bob (one); alice has folders of her own.
constexpr char kFixture[] = R"({
    "users": [
        {"login": "alice", "password": "alice-secret", "email": "alice@example.test",
         "default_files": "/webdav/alice/Documents/"},
        {"login": "anna", "password": "anna-secret", "email": "anna@example.test"},
        {"login": "bob", "password": "bob-secret", "email": "bob@example.test"}],
    "folders": [{"user": "alice", "path": "Mine"}, {"user": "anna", "path": "Docs/sub"},
                {"user": "anna", "path": "Photos"}, {"user": "anna", "path": "Notes"},
                {"user": "bob", "path": "Docs"}],
    "shares": [{"owner": "anna", "path": "Docs", "user": "alice", "level": "read"},
               {"owner": "anna", "path": "Photos", "user": "alice", "level": "write"},
               {"owner": "bob", "path": "Docs", "user": "alice", "level": "read"}]})";

// Holds just the one key these tests vary; the refresh reads the account name from it.
KXSettingsSection settingsFor(const std::string& userName) {
    return KXSettingsSection{{"userName", rv::RVAny(userName)}};
}

// Plain strings compare simply and are readable in a failure message.
std::vector<std::string> texts(const std::vector<RVPath>& paths) {
    std::vector<std::string> out;
    for (const RVPath& path : paths)
        out.push_back(path.toString());
    return out;
}

// Logs in as alice against a test server loaded with kFixture. The processor starts without any
// shares: each test decides when the first refresh runs and which client it uses.
class SharedFoldersTest : public brindle::test::SharedTestServer<rv::db::test::DbTest> {
protected:
    // If an ASSERT fails here, googletest skips the test body but still runs TearDown, which can
    // then find both pointers unset.
    void SetUp() override {
        DbTest::SetUp();
        ASSERT_TRUE(server->ready()) << server->readyLine();
        // Loads the accounts, folders and shares anew, so a test that changes a share does not
        // affect the next one.
        ASSERT_EQ(server->control("POST", "reset", kFixture).status, 200);
        std::filesystem::create_directories(dir.path() / "app");
        context = new KXContextInstance(RVPath(dir.str() + "app/"));
        ASSERT_TRUE(uploadClient.init(server->httpUrl(), "alice", "alice-secret"));
        ASSERT_TRUE(listingClient.init(server->httpUrl(), "alice", "alice-secret"));
        // The processor is built on one client while refreshes are given another, so a test can
        // hand in a client that fails without touching this one.
        processor = new KXCommandsProcessor(uploadClient, RVPath(kRoot));
        processor->setContext(context);
    }
    void TearDown() override {
        // The reverse of SetUp: the processor was given the context, so it is let go first.
        processor = nullptr;
        context = nullptr;
    }

    // Acts as the owner and sets what alice may do; level "none" takes the share back. The
    // arguments are pasted into the JSON unescaped, so they must not contain quotes or
    // backslashes. An ASSERT that fails in here leaves only this helper, not the calling test.
    void share(const std::string& owner, const std::string& path, const std::string& level) {
        ASSERT_EQ(server->control("POST", "act",
                                  R"({"user": ")" + owner + R"(", "op": "share", "path": ")" + path +
                                      R"(", "with": "alice", "level": ")" + level + R"("})")
                      .status,
                  200);
    }

    rv::RVAutoPtr<KXContextInstance> context;
    KXWebdavClient uploadClient;
    KXWebdavClient listingClient;
    rv::RVAutoPtr<KXCommandsProcessor> processor;
};

// ---- server paths ----

struct ResolutionCase {
    const char* name;
    // Relative to the sync folder. Shares appear under a first folder named after the owner's
    // login.
    const char* path;
    const char* resolved;  // nullptr: refused
    const char* shared;    // what isPathShared says; "" for none
};

void PrintTo(const ResolutionCase& c, std::ostream* out) { *out << c.name; }

// Inside a share the path follows "/webdav/" unchanged. Elsewhere in an owner folder it is
// refused, yet isPathShared still answers with that owner's first share, so a non-empty answer
// does not promise that the path resolves. Owner names are compared as whole components: "annabel"
// is not anna's.
const ResolutionCase kResolutionCases[] = {
    {"FileInASharedFolder", "anna/Photos/x.jpg", "/webdav/anna/Photos/x.jpg", "/webdav/anna/Photos/"},
    {"DeepInASharedFolder", "anna/Docs/sub/f", "/webdav/anna/Docs/sub/f", "/webdav/anna/Docs/"},
    {"TheSharedFolderItself", "anna/Docs/", "/webdav/anna/Docs/", "/webdav/anna/Docs/"},
    {"SecondOwnersShare", "bob/Docs/b.txt", "/webdav/bob/Docs/b.txt", "/webdav/bob/Docs/"},
    // The owner folder stands for anna: no server folder of hers may be guessed for it.
    {"TheOwnerFolder", "anna/", nullptr, "/webdav/anna/Docs/"},
    {"FolderInTheOwnerFolderOutsideTheShares", "anna/Notes/y.txt", nullptr, "/webdav/anna/Docs/"},
    {"FileInTheOwnerFolder", "anna/y.txt", nullptr, "/webdav/anna/Docs/"},
    {"SharedFolderNameAsAFile", "anna/Docs", nullptr, "/webdav/anna/Docs/"},
    {"OutsideEveryOwnerFolder", "Mine/a.txt", "/webdav/alice/Mine/a.txt", ""},
    {"NameThatOnlyStartsLikeAnOwner", "annabel/x", "/webdav/alice/annabel/x", ""},
    {"TheSyncRoot", "", "/webdav/alice/", ""},
};

class ResolutionTest : public SharedFoldersTest, public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(ResolutionTest, RelativePathGivesServerPathOrRefusal) {
    const ResolutionCase& c = GetParam();
    // Has to come first: with empty lists, "anna/..." would resolve inside alice's own collection.
    processor->refreshSharedAddr(settingsFor("alice"), listingClient);
    EXPECT_EQ(processor->isPathShared(RVPath(c.path)).toString(), c.shared);
    if (c.resolved == nullptr) {
        // A refusal is an exception and not an empty path, so a caller cannot go on with a wrong
        // address by accident.
        EXPECT_THROW(processor->resolveSharePath(RVPath(c.path)), KXSharePathRefusedException);
    } else {
        EXPECT_EQ(processor->resolveSharePath(RVPath(c.path)).toString(), c.resolved);
    }
}

INSTANTIATE_TEST_SUITE_P(Shares, ResolutionTest, ::testing::ValuesIn(kResolutionCases),
                         [](const ::testing::TestParamInfo<ResolutionCase>& info) { return std::string(info.param.name); });

TEST_F(SharedFoldersTest, PathsThatLeaveTheirRootAreRefused) {
    processor->refreshSharedAddr(settingsFor("alice"), listingClient);
    EXPECT_THROW(processor->resolveSharePath(RVPath("../bob/x.txt")), rv::RVInvalidArgumentException);
    // Two of the three steps up use up "anna/Docs" and the third leaves the sync root. Only the
    // general exception type is asked for, so the exact kind of refusal stays open.
    EXPECT_THROW(processor->resolveSharePath(RVPath("anna/Docs/../../../bob/x")), rv::RVException);
}

// An entry of alice's own named like anna, whose shares would be kept in a folder of that name: it
// stays alice's, and anna's shares are left out rather than hide it (or be hidden by it).
struct OwnNameCase {
    const char* name;
    const char* act;       // made in alice's own folder
    const char* path;      // a path at or below it
    const char* resolved;  // its server path
};

void PrintTo(const OwnNameCase& c, std::ostream* out) { *out << c.name; }

// The second row differs from the login in letter case, and anna's shares must give way there too,
// so the names are compared without regard to case. The server path still keeps the spelling
// "Anna".
const OwnNameCase kOwnNameCases[] = {
    {"Folder", R"({"user": "alice", "op": "create", "path": "anna/mine.txt", "text": "mine"})", "anna/mine.txt",
     "/webdav/alice/anna/mine.txt"},
    {"FolderInAnotherLetterCase", R"({"user": "alice", "op": "mkdir", "path": "Anna"})", "Anna/x.txt",
     "/webdav/alice/Anna/x.txt"},
    {"File", R"({"user": "alice", "op": "create", "path": "anna", "text": "mine"})", "anna", "/webdav/alice/anna"},
};

class OwnNameTest : public SharedFoldersTest, public ::testing::WithParamInterface<OwnNameCase> {};

TEST_P(OwnNameTest, StaysTheAccountsAndTheOwnersSharesAreLeftOut) {
    const OwnNameCase& c = GetParam();
    // Made before the refresh, because the refresh is what compares alice's own entries with the
    // owners' names.
    ASSERT_EQ(server->control("POST", "act", c.act).status, 200) << c.act;
    processor->refreshSharedAddr(settingsFor("alice"), listingClient);
    // Leaving out works per owner: both of anna's shares go, bob's stays.
    EXPECT_EQ(texts(processor->getSharedAddr()), std::vector<std::string>{"/webdav/bob/Docs/"});
    EXPECT_EQ(processor->getSharedAddrData().size(), 1u);
    // Empty means not shared, so the path falls through to alice's own collection instead of being
    // refused.
    EXPECT_EQ(processor->isPathShared(RVPath(c.path)).toString(), "");
    EXPECT_EQ(processor->resolveSharePath(RVPath(c.path)).toString(), c.resolved);
    EXPECT_EQ(processor->resolveSharePath(RVPath("bob/Docs/b.txt")).toString(), "/webdav/bob/Docs/b.txt");
}

INSTANTIATE_TEST_SUITE_P(Shares, OwnNameTest, ::testing::ValuesIn(kOwnNameCases),
                         [](const ::testing::TestParamInfo<OwnNameCase>& info) { return std::string(info.param.name); });

// ---- refreshes ----

TEST_F(SharedFoldersTest, BeforeTheFirstRefreshNothingIsShared) {
    EXPECT_TRUE(processor->getSharedAddr().empty());
    // Until a refresh has worked, an owner's name is taken for an ordinary folder of alice's. Code
    // that needs shared paths therefore has to refresh first.
    EXPECT_EQ(processor->resolveSharePath(RVPath("anna/Docs/a")).toString(), "/webdav/alice/anna/Docs/a");
}

TEST_F(SharedFoldersTest, RefreshListsEveryShareInOrderWithItsRecord) {
    processor->refreshSharedAddr(settingsFor("alice"), listingClient);
    // The order is by owner, then by folder. anna's "Notes" exists on the server but is not shared
    // with alice, so it does not appear.
    EXPECT_EQ(texts(processor->getSharedAddr()),
              (std::vector<std::string>{"/webdav/anna/Docs/", "/webdav/anna/Photos/", "/webdav/bob/Docs/"}));
    const std::vector<KXFile> records = processor->getSharedAddrData();
    // An ASSERT, because the lines below index up to the third record.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].path, "anna/Docs/");
    // The record names the owner by e-mail address, while its path begins with the login.
    EXPECT_EQ(records[0].collectionOwner, "anna@example.test");
    EXPECT_TRUE(records[0].isFileCollection);
    // The fixture gives no ids, so the test can only require that one is present.
    EXPECT_FALSE(records[0].collectionId.empty());
    EXPECT_EQ(records[2].path, "bob/Docs/");

    // A share taken back goes with the next refresh.
    share("anna", "Photos", "none");
    processor->refreshSharedAddr(settingsFor("alice"), listingClient);
    EXPECT_EQ(texts(processor->getSharedAddr()), (std::vector<std::string>{"/webdav/anna/Docs/", "/webdav/bob/Docs/"}));
    // anna still shares "Docs", so "anna/" remains an owner folder and the path is refused. It
    // must not fall back to a folder of that name in alice's collection.
    EXPECT_THROW(processor->resolveSharePath(RVPath("anna/Photos/x.jpg")), KXSharePathRefusedException);
}

TEST_F(SharedFoldersTest, RefreshWithoutAUsableUserNameKeepsTheLists) {
    processor->refreshSharedAddr(settingsFor("alice"), listingClient);
    // An absent name and one of the wrong type raise different exceptions, and both must be raised
    // before the lists are touched: the three shares are still there afterwards.
    EXPECT_THROW(processor->refreshSharedAddr(KXSettingsSection{}, listingClient), rv::RVInvalidArgumentException);
    EXPECT_THROW(processor->refreshSharedAddr(KXSettingsSection{{"userName", rv::RVAny(int64_t{7})}}, listingClient),
                 rv::RVBadCastException);
    EXPECT_EQ(processor->getSharedAddr().size(), 3u);
}

// The server may spell the account's collection or address in another case than the settings.
class OwnCollectionTest : public SharedFoldersTest, public ::testing::WithParamInterface<const char*> {};

// The account name may be the login or the e-mail address, in any letter case. If the comparison
// failed, alice's own folders would be listed as shares from a stranger.
TEST_P(OwnCollectionTest, TheAccountsOwnCollectionIsNeverAShare) {
    processor->refreshSharedAddr(settingsFor(GetParam()), listingClient);
    EXPECT_EQ(texts(processor->getSharedAddr()),
              (std::vector<std::string>{"/webdav/anna/Docs/", "/webdav/anna/Photos/", "/webdav/bob/Docs/"}));
    // alice's own folder resolves under the root's spelling, whatever spelling the settings use.
    EXPECT_EQ(processor->resolveSharePath(RVPath("Documents/a.txt")).toString(), "/webdav/alice/Documents/a.txt");
    // Unlike the refreshed list, this one also contains the owners' collections, each ahead of its
    // folders.
    EXPECT_EQ(texts(processor->getAllSharedAddr(listingClient)),
              (std::vector<std::string>{"/webdav/anna/", "/webdav/anna/Docs/", "/webdav/anna/Photos/", "/webdav/bob/",
                                        "/webdav/bob/Docs/"}));
}

INSTANTIATE_TEST_SUITE_P(Spellings, OwnCollectionTest,
                         ::testing::Values("alice", "ALICE", "Alice", "alice@example.test", "Alice@Example.TEST"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char c : std::string(info.param))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// What fails leaves the lists of the last refresh that worked.
struct FailureCase {
    const char* name;
    const char* fault;  // a fault of the test server; nullptr: the client reaches no server
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// Three ways to fail: no connection at all, an error for one owner out of two, and a successful
// status whose body lacks the collection asked for. In the last two part of the answer is usable,
// but the refresh must fail as a whole and not install a shortened list.
const FailureCase kFailureCases[] = {
    {"ConnectionRefused", nullptr},
    {"OwnerListingFails", R"({"method": "PROPFIND", "path": "^/webdav/bob/$", "action": "status", "status": 500})"},
    // An owner's collection answered without the collection itself lists no empty owner.
    {"AnswerWithoutTheCollection",
     R"({"method": "PROPFIND", "path": "^/webdav/anna/$", "action": "status", "status": 207,
         "content_type": "application/xml; charset=utf-8",
         "body": "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"></D:multistatus>"})"},
};

class FailedRefreshTest : public SharedFoldersTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedRefreshTest, KeepsTheListsInForce) {
    processor->refreshSharedAddr(settingsFor("alice"), listingClient);
    const std::vector<std::string> before = texts(processor->getSharedAddr());
    ASSERT_EQ(before.size(), 3u);
    // Also makes success and failure distinguishable: without a change on the server, a
    // reinstalled list would look the same as a kept one.
    share("anna", "Photos", "none");  // what a refresh that worked would now drop

    const brindle::test::RefusingPort refusing;
    KXWebdavClient failing;
    if (GetParam().fault == nullptr) {
        // init only has to accept the address here; the refused connection shows up when the
        // refresh sends its first request.
        ASSERT_TRUE(failing.init("http://127.0.0.1:" + std::to_string(refusing.port()), "alice", "alice-secret"));
    } else {
        ASSERT_TRUE(failing.init(server->httpUrl(), "alice", "alice-secret"));
        // Set after the first refresh, which needs working answers to fill the lists.
        ASSERT_EQ(server->control("POST", "faults", GetParam().fault).status, 200);
    }
    EXPECT_THROW(processor->refreshSharedAddr(settingsFor("alice"), failing), rv::RVException);
    // Addresses, records and path resolution are checked separately, since they have to stay in
    // step. The share taken back above still resolves, because the old lists remain in force.
    EXPECT_EQ(texts(processor->getSharedAddr()), before);
    EXPECT_EQ(processor->getSharedAddrData().size(), before.size());
    EXPECT_EQ(processor->resolveSharePath(RVPath("anna/Photos/x.jpg")).toString(), "/webdav/anna/Photos/x.jpg");
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedRefreshTest, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The earlier refresh lists two shares and is held just before installing them. The later one
// lists three and installs them. When the earlier one is let go, its two must be discarded, so the
// start of a refresh decides and not its end.
TEST_F(SharedFoldersTest, OfTwoRefreshesTheOneStartedLaterWinsWhateverFinishesLast) {
    std::promise<void> earlierInHook;
    std::promise<void> later;
    std::shared_future<void> laterDone = later.get_future().share();
    int hookCalls = 0;  // the hook runs on both threads, one at a time (the later waits for nothing)
    std::mutex hookMutex;
    // Runs after a refresh has its listing and before it installs the lists. Only the first call
    // waits; the second returns at once.
    processor->setBeforeInstallForTesting([&] {
        bool first = false;
        {
            // The lock covers the count alone. Held during the wait below, it would block the
            // later refresh, which is what the earlier one is waiting for.
            std::lock_guard<std::mutex> lock(hookMutex);
            first = ++hookCalls == 1;
        }
        if (!first)
            return;
        earlierInHook.set_value();
        // Holds the earlier refresh's lists back until the later one has installed its own.
        laterDone.wait_for(kDeadline);
    });

    share("anna", "Photos", "none");
    // launch::async forces a thread of its own; a deferred task would not start before get(), and
    // the wait below would not report ready. If that wait fails, the future's destructor still
    // waits for the task, which ends because the hook's wait has a time limit.
    std::future<void> earlier =
        std::async(std::launch::async, [&] { processor->refreshSharedAddr(settingsFor("alice"), listingClient); });
    // Once this is ready, the earlier listing is complete, so the share added next cannot get into
    // it. That refresh is then parked in the hook, so the two threads do not use listingClient at
    // the same time.
    ASSERT_EQ(earlierInHook.get_future().wait_for(kDeadline), std::future_status::ready);
    // The earlier refresh listed one share of anna's; she shares a second one now.
    share("anna", "Photos", "write");
    processor->refreshSharedAddr(settingsFor("alice"), listingClient);
    const std::vector<std::string> newer = texts(processor->getSharedAddr());
    EXPECT_EQ(newer,
              (std::vector<std::string>{"/webdav/anna/Docs/", "/webdav/anna/Photos/", "/webdav/bob/Docs/"}));
    // Only now, with the newer lists installed and copied for comparison, is the earlier refresh
    // let go.
    later.set_value();
    // Waits for it to finish and rethrows anything it threw, so the checks below see the final
    // state.
    earlier.get();

    EXPECT_EQ(texts(processor->getSharedAddr()), newer) << "the older listing was installed over the newer";
    EXPECT_EQ(processor->getSharedAddrData().size(), newer.size());
}

// ---- answers a server should not give ----

std::string folderResponse(const std::string& href, const std::string& type, const std::string& owner) {
    // The type goes in as raw XML beside the collection element, which lets a caller mark an
    // account root, the level above it or a shared folder. An empty owner leaves its element
    // empty.
    return brindle::test::response(href, "<D:resourcetype><D:collection/>" + type +
                                             "</D:resourcetype><KX:collectionowner>" + owner + "</KX:collectionowner>");
}

// Answers by request path from `answers`; 404 for the rest.
std::unique_ptr<brindle::test::CannedServer> cannedListings(const std::map<std::string, std::string>& answers) {
    // The map is captured by value because the server goes on using the handler after this
    // function has returned.
    return std::make_unique<brindle::test::CannedServer>([answers](const std::string& requestLine) {
        // Takes the text between the first two spaces: for "PROPFIND /webdav/anna/ HTTP/1.1",
        // start is 9 and the result "/webdav/anna/". It must equal a key exactly, closing slash
        // included.
        const size_t start = requestLine.find(' ') + 1;
        const auto found = answers.find(requestLine.substr(start, requestLine.find(' ', start) - start));
        return found == answers.end()
                   ? std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                   : brindle::test::multistatusReply(brindle::test::multistatus(found->second));
    });
}

// A grandchild in the one-level answer for anna's collection is no share of hers: taken for one,
// "anna/Docs/Deep/" would map below itself, to "/webdav/anna/Docs/Deep/Deep/".
TEST_F(SharedFoldersTest, AFolderDeeperThanTheListingAskedForIsNoShare) {
    // One answer for the list of accounts and one for anna's folders, each starting with the
    // collection itself. A request for any other path, such as "/webdav/alice/", would get a 404,
    // and the refresh is still expected to succeed.
    const std::unique_ptr<brindle::test::CannedServer> canned = cannedListings({
        {"/webdav/", folderResponse("/webdav/", "<KX:account-root-ancestor/>", "") +
                         folderResponse("/webdav/anna/", "<KX:account-root/>", "anna@example.test")},
        {"/webdav/anna/", folderResponse("/webdav/anna/", "<KX:account-root/>", "anna@example.test") +
                              folderResponse("/webdav/anna/Docs/Deep/", "<KX:filecollection/>", "anna@example.test") +
                              folderResponse("/webdav/anna/Photos/", "<KX:filecollection/>", "anna@example.test")},
    });
    KXWebdavClient client;
    ASSERT_TRUE(client.init(canned->url(), "alice", "alice-secret"));
    processor->refreshSharedAddr(settingsFor("alice"), client);
    // Only the entry at the wrong depth is dropped; the proper folder from the same answer is
    // kept.
    EXPECT_EQ(texts(processor->getSharedAddr()), std::vector<std::string>{"/webdav/anna/Photos/"});
    EXPECT_EQ(processor->resolveSharePath(RVPath("anna/Photos/p.jpg")).toString(), "/webdav/anna/Photos/p.jpg");
    // anna has a share, so her folder is an owner folder and a path outside that share is refused
    // instead of being sent to alice's collection.
    EXPECT_THROW(processor->resolveSharePath(RVPath("anna/Docs/Deep/x.txt")), KXSharePathRefusedException);
    EXPECT_EQ(texts(processor->getAllSharedAddr(client)),
              (std::vector<std::string>{"/webdav/anna/", "/webdav/anna/Photos/"}));
}

// ---- every other user's folders ----

TEST_F(SharedFoldersTest, AnOwnerThatShowsNoFolderContributesNothing) {
    // alice's collection is spelled in capitals and shows a folder, which must not be taken for a
    // share. zed's answer holds his collection and nothing else.
    const std::unique_ptr<brindle::test::CannedServer> canned = cannedListings({
        {"/webdav/", folderResponse("/webdav/", "<KX:account-root-ancestor/>", "") +
                         folderResponse("/webdav/ALICE/", "<KX:account-root/>", "alice@example.test") +
                         folderResponse("/webdav/anna/", "<KX:account-root/>", "anna@example.test") +
                         folderResponse("/webdav/zed/", "<KX:account-root/>", "zed@example.test")},
        {"/webdav/ALICE/", folderResponse("/webdav/ALICE/", "<KX:account-root/>", "alice@example.test") +
                               folderResponse("/webdav/ALICE/Mine/", "<KX:filecollection/>", "alice@example.test")},
        {"/webdav/anna/", folderResponse("/webdav/anna/", "<KX:account-root/>", "anna@example.test") +
                              folderResponse("/webdav/anna/Docs/", "<KX:filecollection/>", "anna@example.test")},
        {"/webdav/zed/", folderResponse("/webdav/zed/", "<KX:account-root/>", "zed@example.test")},
    });
    KXWebdavClient client;
    ASSERT_TRUE(client.init(canned->url(), "alice", "alice-secret"));
    // The account is given by its address, so the capitalised collection has to be recognised as
    // alice's own.
    processor->refreshSharedAddr(settingsFor("alice@example.test"), client);
    EXPECT_EQ(texts(processor->getSharedAddr()), std::vector<std::string>{"/webdav/anna/Docs/"});
    // With no folder to show, zed is left out entirely; even his collection is not listed, unlike
    // anna's.
    EXPECT_EQ(texts(processor->getAllSharedAddr(client)),
              (std::vector<std::string>{"/webdav/anna/", "/webdav/anna/Docs/"}));
}

}  // namespace
}  // namespace kx::module::test
