// The server module against the test server: home discovery at login, the sync mode's ignore list,
// the account's own rights in shares whatever the letter case of the typed address, start and stop
// (also against a port that refuses), a login run twice on one module, the process's
// account API slot, the sharing manager at a folder of another user's share, the full diff asked for
// after the notifications reconnect, and the listings with their shared-folder table.
#include "core/src/modules/KXSyncKestrix.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/src/KXContextInstance.h"
#include "core/src/KXIRootMapper.h"
#include "corelib/RVAny.h"
#include "corelib/RVException.h"
#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "corelib/threads/RVCancellationToken.h"
#include "tests/corelib/db/DbTestSupport.h"
#include "tests/support/MemoryInputStream.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/RefusingPort.h"
#include "tests/support/RequestLog.h"
#include "tests/support/SharedTestServer.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/WaitFor.h"
#include "webdav/KXIACLNotification.h"
#include "webdav/KXServerExceptions.h"

namespace kx::module::test {
namespace {

using brindle::test::requestLog;
using brindle::test::waitFor;
using rv::fs::RVPath;

// This is the spelling the fixture registers, so checks against what the server reports use it;
// tests of other letter cases pass their own typed address.
constexpr char kAlice[] = "alice@example.test";
constexpr char kRoot[] = "/webdav/alice@example.test/";
constexpr char kPrincipal[] = "/webdav/users/alice@example.test/";
// Far beyond what a loaded machine needs for a reconnection or a notification.
constexpr std::chrono::seconds kDeadline{120};

// Logins are the e-mail addresses, as the server names collection owners. anna shares two
// folders with alice, bob one.
constexpr char kFixture[] = R"({
    "users": [
        {"login": "alice@example.test", "password": "alice-secret", "email": "alice@example.test",
         "default_files": "/webdav/alice@example.test/Documents/"},
        {"login": "anna@example.test", "password": "anna-secret", "email": "anna@example.test"},
        {"login": "bob@example.test", "password": "bob-secret", "email": "bob@example.test"},
        {"login": "carol@example.test", "password": "carol-secret", "email": "carol@example.test"}],
    "folders": [{"user": "alice@example.test", "path": "Mine/Sub"},
                {"user": "alice@example.test", "path": "Documents"},
                {"user": "anna@example.test", "path": "Docs/Inner"}, {"user": "anna@example.test", "path": "Photos"},
                {"user": "anna@example.test", "path": "Music"}, {"user": "bob@example.test", "path": "Docs"},
                {"user": "carol@example.test", "path": "Music"}],
    "files": [{"user": "anna@example.test", "path": "Docs/d.txt", "text": "d"},
              {"user": "anna@example.test", "path": "Music/m.txt", "text": "m"},
              {"user": "carol@example.test", "path": "Music/c.txt", "text": "c"},
              {"user": "alice@example.test", "path": "Mine/a.txt", "text": "a"}],
    "shares": [{"owner": "anna@example.test", "path": "Docs", "user": "alice@example.test", "level": "write"},
               {"owner": "anna@example.test", "path": "Photos", "user": "alice@example.test", "level": "read"},
               {"owner": "bob@example.test", "path": "Docs", "user": "alice@example.test", "level": "read"}]})";

// The password is that of alice for any `user`, so `user` has to be some spelling of her login. It
// goes in AES-encrypted under the process's pass phrase, as in a settings file. `syncMode` 1 lets
// the shares through; SyncModeTest erases the key and sets its own.
KXSettingsSection settingsFor(const std::string& server, const std::string& user = kAlice) {
    return KXSettingsSection{
        {"server", rv::RVAny(server)},
        {"userName", rv::RVAny(user)},
        {"userPass", rv::RVAny(rv::crypto::encryptStringAES("alice-secret", rv::crypto::RVPassPhrase::get()))},
        {"uuid", rv::RVAny(std::string("0123456789ABCDEF0123456789ABCDEF"))},
        {"syncMode", rv::RVAny(int64_t{1})}};
}

// The path as sent, with the escaped "@" of the addresses read back.
std::string sentPath(const brindle::test::LoggedRequest& request) {
    // Works on a copy, so the logged request keeps the path as sent.
    std::string path = request.path;
    for (size_t at = path.find("%40"); at != std::string::npos; at = path.find("%40", at))
        path.replace(at, 3, "@");
    return path;
}

// Requests answered (a Digest challenge of a new connection counts as none).
size_t countRequests(const std::vector<brindle::test::LoggedRequest>& log, const std::string& method,
                     const std::string& path) {
    // Method and path must match exactly, trailing slash included: "/webdav/" does not count
    // requests for the principal or home paths below it.
    size_t count = 0;
    for (const auto& request : log)
        if (request.status != 401 && request.method == method && sentPath(request) == path)
            ++count;
    return count;
}

// Gives each test a freshly reset server, a context over a temporary folder and a module that has
// not logged in. Tests log in themselves, because several set faults or settings first.
class ServerModuleTest : public brindle::test::SharedTestServer<rv::db::test::DbTest> {
protected:
    void SetUp() override {
        DbTest::SetUp();
        ASSERT_TRUE(server->ready()) << server->readyLine();
        // The server outlives a single test, so its users, shares and files are put back to the
        // fixture before anything else touches it.
        ASSERT_EQ(server->control("POST", "reset", kFixture).status, 200);
        std::filesystem::create_directories(dir.path() / "app");
        context = new KXContextInstance(RVPath(dir.str() + "app/"));
        context->setNotificationListener(events);
        module = makeModule();
    }
    // The module was handed the context, so it goes first. Dropping it here also empties the
    // process-wide account API slot, which later tests expect to find empty.
    void TearDown() override {
        module = nullptr;
        context = nullptr;
    }

    // The module needs its context before any login. The 200 ms reconnect delay keeps the test
    // that drops the notification connection short.
    rv::RVAutoPtr<KXSyncKestrix> makeModule() {
        rv::RVAutoPtr<KXSyncKestrix> made(new KXSyncKestrix);
        made->setContext(context);
        KXWebsocketClient::Options socket;
        socket.reconnectDelay = std::chrono::milliseconds(200);
        made->setSocketOptionsForTesting(socket);
        return made;
    }

    // Logs in with every share visible, the shared-folder table's clock standing still.
    void login() {
        // The clock is set before `init` because the login already reads the shared-folder table.
        // With time standing still, the table cannot age, so a second read of it during a test has
        // another cause.
        module->setShareTableClockForTesting([] { return KXSyncKestrix::Clock::time_point(); });
        ASSERT_TRUE(module->init(settingsFor(server->httpUrl())));
    }

    // Looks for the literal text, with one space after the colon, in the server's session list. It
    // holds as soon as one session is subscribed, whichever user it belongs to.
    bool subscribed() const {
        return server->control("POST", "ws", R"({"action": "sessions"})").body.find("\"subscribed\": true") !=
               std::string::npos;
    }

    // A failed assertion leaves this helper but not the test calling it, so the test runs on with
    // the failure recorded.
    void act(const std::string& json) { ASSERT_EQ(server->control("POST", "act", json).status, 200) << json; }

    // Declared first and so destroyed last: the context reports to this listener, and the module
    // uses the context.
    rv::RVAutoPtr<brindle::test::RecordingListener> events{new brindle::test::RecordingListener};
    rv::RVAutoPtr<KXContextInstance> context;
    rv::RVAutoPtr<KXSyncKestrix> module;
};

// ---- login ----

TEST_F(ServerModuleTest, LoginFindsTheHomeCollectionThroughThePrincipal) {
    // Two steps lead to the root: a PROPFIND of "/webdav/" names the principal, and a PROPFIND of
    // the principal names the home collection.
    ASSERT_TRUE(module->init(settingsFor(server->httpUrl())));
    EXPECT_EQ(module->getRootDirectory().toString(), kRoot);
    const auto log = requestLog(*server);
    EXPECT_EQ(countRequests(log, "PROPFIND", "/webdav/"), 2u) << "the principal, then the shared-folder table";
    EXPECT_EQ(countRequests(log, "PROPFIND", kPrincipal), 1u);
    EXPECT_TRUE(module->getCommandsProcessor());
    EXPECT_TRUE(module->getRootMapping());
    // The notification client exists after the login alone, before `start`.
    EXPECT_TRUE(module->notificationClientForTesting() != nullptr);
}

// The server takes the address in any letter case and names the account with its own spelling:
// the root, and the default folder below it, are the server's.
struct AddressSpellingCase {
    const char* name;
    const char* typed;
};

// GoogleTest finds this overload by its name and prints the case's name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const AddressSpellingCase& c, std::ostream* out) { *out << c.name; }

class AddressSpellingTest : public ServerModuleTest, public ::testing::WithParamInterface<AddressSpellingCase> {};

TEST_P(AddressSpellingTest, StartFindsTheServersRootAndDefaultFolder) {
    module->setShareTableClockForTesting([] { return KXSyncKestrix::Clock::time_point(); });
    ASSERT_TRUE(module->init(settingsFor(server->httpUrl(), GetParam().typed)));
    EXPECT_EQ(module->getRootDirectory().toString(), kRoot);
    ASSERT_TRUE(module->start());
    EXPECT_EQ(module->getDefaultDirectory().toString(), "Documents/");
    EXPECT_TRUE(module->stop(true));
}

INSTANTIATE_TEST_SUITE_P(Addresses, AddressSpellingTest,
                         ::testing::Values(AddressSpellingCase{"AsRegistered", kAlice},
                                           AddressSpellingCase{"UpperCased", "ALICE@EXAMPLE.TEST"},
                                           AddressSpellingCase{"MixedCase", "Alice@Example.Test"}),
                         [](const ::testing::TestParamInfo<AddressSpellingCase>& info) {
                             return std::string(info.param.name);
                         });

// The server's access lists name the account with the server's own spelling of the login: whatever
// the letter case of the typed address, the account's own rights in a share are looked up under it.
class OwnRightsFixture : public ServerModuleTest {
protected:
    // The executor came from the module, so the test's own reference to it is dropped before the
    // base class lets go of the module and the context.
    void TearDown() override {
        executor = nullptr;
        ServerModuleTest::TearDown();
    }

    // Does what `login` does, but with the address as typed, and keeps the executor so that
    // commands can be run without the output queue. Its assertions end just this function, which
    // is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void loginAs(const std::string& typed) {
        module->setShareTableClockForTesting([] { return KXSyncKestrix::Clock::time_point(); });
        ASSERT_TRUE(module->init(settingsFor(server->httpUrl(), typed)));
        executor = module->executor();
        ASSERT_TRUE(executor);
    }

    void createDir(const std::string& path) {
        KXFile record{RVPath(path)};
        record.isDirectory = true;
        record.localState = KXFile::ON_LOCAL;
        const rv::RVAutoPtr<cmd::KXCCreateDir, cmd::KXICommand> command(new cmd::KXCCreateDir(record));
        executor->process(*command);
    }
    // Asks the test server's control interface, not the module, so the answer does not depend on
    // the code under test. A reply without "exists" counts as not there.
    bool onServer(const std::string& owner, const std::string& path) {
        return nlohmann::json::parse(server->control("GET", "node?user=" + owner + "&path=" + path).body)
            .value("exists", false);
    }
    // Looks the path up in the context's file records, which the commands keep up to date.
    bool inJournal(const std::string& path) {
        KXFile stored;
        return context->files()->tryGetRecord(KXFile(RVPath(path)), stored);
    }

    rv::RVAutoPtr<KXCommandsProcessor> executor;
};

class OwnRightsTest : public OwnRightsFixture, public ::testing::WithParamInterface<AddressSpellingCase> {
protected:
    // Logging in here rather than in each test means that a failed login ends the test before its
    // body runs.
    void SetUp() override {
        OwnRightsFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(loginAs(GetParam().typed));
    }
};

TEST_P(OwnRightsTest, FolderMadeInAWritableShareIsCreatedThere) {
    createDir("anna@example.test/Docs/New/");
    EXPECT_TRUE(onServer("anna@example.test", "Docs/New"));
    // Success has two halves: the folder on the server and its record in the journal. One without
    // the other would leave the two sides in disagreement.
    EXPECT_TRUE(inJournal("anna@example.test/Docs/New/"));
}

TEST_P(OwnRightsTest, FolderMadeInAReadOnlyShareIsRefused) {
    // The fixture gives alice "read" on Photos and "write" on Docs. The refusal has to be the
    // access list exception in particular, because it is handled differently from a server
    // failure.
    EXPECT_THROW(createDir("anna@example.test/Photos/New/"), KXACLException);
    EXPECT_FALSE(onServer("anna@example.test", "Photos/New"));
}

// A file already gone from a folder the account may write in counts as deleted.
TEST_P(OwnRightsTest, FileGoneFromAWritableShareCountsAsDeleted) {
    // The fixture has no such file, so the server can only answer that it is missing. The record
    // claims both sides have it, as after an earlier sync.
    KXFile record{RVPath("anna@example.test/Docs/gone.txt")};
    record.localState = KXFile::ON_LOCAL;
    record.remoteState = KXFile::ON_REMOTE;
    // Stores the record first and carries on with the one the journal returned, so the command
    // deletes an entry that really exists there. Without this the check that the entry is gone
    // would hold from the start.
    record = context->files()->update(record, [](KXFile&) {}, true);
    const rv::RVAutoPtr<cmd::KXCDeleteFile, cmd::KXICommand> command(new cmd::KXCDeleteFile(record));
    executor->process(*command);
    EXPECT_FALSE(inJournal("anna@example.test/Docs/gone.txt"));
    // Comparing the whole vector also proves that the deletion was reported exactly once.
    EXPECT_EQ(events->texts("itemDeleted"), std::vector<std::string>{"anna@example.test/Docs/gone.txt"});
}

// The server refuses an upload where the account may write: no refusal by access list, which would
// move the file out of the share, but a failure the queue retries after its back-off.
TEST_P(OwnRightsTest, UploadRefusedInAWritableShareIsNoAccessListRefusal) {
    // The pattern accepts "@" and "%40", since the address may be sent either way. The fault is
    // set after the login, so it can affect nothing but this upload.
    ASSERT_EQ(server->control("POST", "faults",
                              R"({"method": "PUT", "path": "^/webdav/anna(@|%40)example.test/Docs/up.txt$",
                                  "action": "status", "status": 403})")
                  .status,
              200);
    KXFile record{RVPath("anna@example.test/Docs/up.txt")};
    record.localState = KXFile::ON_LOCAL;
    const rv::RVAutoPtr<cmd::KXCCreateFile, cmd::KXICommand> command(
        new cmd::KXCCreateFile(record, new brindle::test::MemoryInputStream("alice's")));
    // "none" stays if nothing is thrown, so the comparison below tells success, an access list
    // refusal and a server failure apart. An exception of another type leaves the test and fails
    // it.
    std::string thrown = "none";
    try {
        // Handlers are tried in order, so the more specific KXACLException is caught first. Behind
        // a handler for a base class it would be reported as "server".
        executor->process(*command, rv::RVCancellationToken::None);
    } catch (const KXACLException&) {
        thrown = "acl";
    } catch (const KXException&) {
        thrown = "server";
    }
    EXPECT_EQ(thrown, "server");
    EXPECT_FALSE(onServer("anna@example.test", "Docs/up.txt"));
}

INSTANTIATE_TEST_SUITE_P(Addresses, OwnRightsTest,
                         ::testing::Values(AddressSpellingCase{"AsRegistered", kAlice},
                                           AddressSpellingCase{"UpperCased", "ALICE@EXAMPLE.TEST"},
                                           AddressSpellingCase{"MixedCase", "Alice@Example.Test"}),
                         [](const ::testing::TestParamInfo<AddressSpellingCase>& info) {
                             return std::string(info.param.name);
                         });

// The principal's name becomes the account name only when it is the typed login in another letter
// case; a principal of another account lends nobody its rights. anna lets bob write in Docs as well.
struct PrincipalCase {
    const char* name;
    const char* principal;  // as the answer to the first PROPFIND of "/webdav/" names it
    bool created;           // a new folder in anna's Docs, which alice may write in
};

void PrintTo(const PrincipalCase& c, std::ostream* out) { *out << c.name; }

class PrincipalNameTest : public OwnRightsFixture, public ::testing::WithParamInterface<PrincipalCase> {};

TEST_P(PrincipalNameTest, NamesTheAccountOnlyWhenItIsTheTypedLogin) {
    const PrincipalCase& c = GetParam();
    // Makes the wrong behaviour visible: if the module took bob's name from the principal, bob's
    // write access would let the folder be made. Without this share both outcomes would be a
    // refusal and the case would prove nothing.
    act(R"({"user": "anna@example.test", "op": "share", "path": "Docs", "with": "bob@example.test", "level": "write"})");
    // Built as a JSON object so that the quotes and line breaks of the XML body are escaped by
    // `dump`. A count of 1 spends the canned answer on the principal lookup; the next PROPFIND of
    // "/webdav/", which reads the shared-folder table, gets the real one. The href stands between
    // line breaks, so the module must also cope with white space around it.
    const nlohmann::json fault = {
        {"method", "PROPFIND"}, {"path", "^/webdav/$"}, {"count", 1}, {"action", "status"}, {"status", 207},
        {"content_type", "application/xml; charset=utf-8"},
        {"body", std::string(R"(<?xml version="1.0"?><D:multistatus xmlns:D="DAV:"><D:response><D:href>/webdav/</D:href>)"
                             R"(<D:propstat><D:prop><D:current-user-principal>)") +
                     "\n<D:href>" + c.principal + "</D:href>\n" +
                     R"(</D:current-user-principal></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>)"
                     R"(</D:response></D:multistatus>)"}};
    ASSERT_EQ(server->control("POST", "faults", fault.dump()).status, 200);
    ASSERT_NO_FATAL_FAILURE(loginAs("ALICE@EXAMPLE.TEST"));
    // Empties the log after the login, so the MKCOL count below covers just the attempt to make
    // the folder.
    ASSERT_EQ(server->control("DELETE", "log").status, 200);
    if (c.created) {
        createDir("anna@example.test/Docs/New/");
    } else {
        EXPECT_THROW(createDir("anna@example.test/Docs/New/"), KXACLException);
    }
    EXPECT_EQ(onServer("anna@example.test", "Docs/New"), c.created);
    // Zero requests in the refused case shows that the module decided from the access list itself
    // and did not leave the refusal to the server.
    EXPECT_EQ(countRequests(requestLog(*server), "MKCOL", "/webdav/anna@example.test/Docs/New/"), c.created ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Principals, PrincipalNameTest,
    ::testing::Values(PrincipalCase{"TheServersSpelling", "/webdav/users/alice@example.test/", true},
                      PrincipalCase{"AnotherAccount", "/webdav/users/bob@example.test/", false}),
    [](const ::testing::TestParamInfo<PrincipalCase>& info) { return std::string(info.param.name); });

struct MissingAnswerCase {
    const char* name;
    // Pasted into a regular expression between "^" and "$", so it may hold alternatives such as
    // "(@|%40)".
    const char* path;  // the PROPFIND that finds nothing
};

void PrintTo(const MissingAnswerCase& c, std::ostream* out) { *out << c.name; }

class MissingAnswerTest : public ServerModuleTest, public ::testing::WithParamInterface<MissingAnswerCase> {};

TEST_P(MissingAnswerTest, LoginFailsAndLeavesNoServerParts) {
    // For "/webdav/" the pattern becomes "^/webdav/$", which leaves the principal's own path
    // alone. The count of 1 makes the first matching PROPFIND fail, and that is the lookup each
    // case is about.
    const std::string fault = std::string(R"({"method": "PROPFIND", "path": "^)") + GetParam().path +
                              R"($", "count": 1, "action": "status", "status": 404})";
    ASSERT_EQ(server->control("POST", "faults", fault).status, 200);
    // A missing answer makes `init` return false, while a refused connection makes it throw, as
    // the test with the refusing port shows. Callers have to handle both.
    EXPECT_FALSE(module->init(settingsFor(server->httpUrl())));
    EXPECT_FALSE(module->getCommandsProcessor());
    EXPECT_FALSE(module->getRootMapping());
    EXPECT_TRUE(module->notificationClientForTesting() == nullptr);
}

INSTANTIATE_TEST_SUITE_P(Home, MissingAnswerTest,
                         ::testing::Values(MissingAnswerCase{"NoPrincipal", "/webdav/"},
                                           MissingAnswerCase{"NoHomeSet", "/webdav/users/alice(@|%40)example.test/"}),
                         [](const ::testing::TestParamInfo<MissingAnswerCase>& info) { return std::string(info.param.name); });

TEST_F(ServerModuleTest, AccountDomainIsWhatFollowsTheOnlyAt) {
    EXPECT_EQ(KXSyncKestrix::domainOf("alice"), "");
    EXPECT_EQ(KXSyncKestrix::domainOf("alice@example.test"), "example.test");
    // Two "@" make the domain ambiguous, so the result is empty, the same as for a login with
    // none.
    EXPECT_EQ(KXSyncKestrix::domainOf("alice@x@example.test"), "");
}

// A login that failed runs again on the same module: the earlier run's parts are stopped and its
// executor gives way to the new one.
TEST_F(ServerModuleTest, SecondLoginReplacesAndStopsTheFirstRunsParts) {
    login();
    ASSERT_TRUE(module->start());
    // The test holds references to the first run's parts across the second login. They can then
    // still be asked whether they run, and no new object can take an old one's address and spoil
    // the pointer comparisons.
    const rv::RVAutoPtr<KXCommandsProcessor> first = module->executor();
    const KXSyncKestrix::AccountApi firstApi = KXSyncKestrix::api();
    const std::shared_ptr<KXIACLManager> firstManager = module->aclManagerForTesting();
    ASSERT_TRUE(firstManager && firstManager->isRunning());

    // No `stop` comes before this: `init` itself must stop what the earlier `start` set going.
    login();
    const rv::RVAutoPtr<KXCommandsProcessor> second = module->executor();
    ASSERT_TRUE(second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_FALSE(firstApi->isRunning());
    EXPECT_FALSE(firstManager->isRunning());
    EXPECT_NE(KXSyncKestrix::api().get(), firstApi.get());
    EXPECT_NE(module->aclManagerForTesting().get(), firstManager.get());
    // Exactly the new executor is the output queue's.
    EXPECT_FALSE(context->outputQueue().unregisterVisitor("", first.get()));
    // Unregistering answers whether the visitor was there, so false for the first and true for the
    // second executor shows which one is registered. The check takes the second executor off the
    // queue, so it belongs at the end.
    EXPECT_TRUE(context->outputQueue().unregisterVisitor("", second.get()));
}

TEST_F(ServerModuleTest, AccountApiExistsFromTheFirstLoginUntilTheModuleGoes) {
    // Creating the module in SetUp does not fill the slot; a login does. Until then `api` throws
    // instead of returning an empty pointer.
    EXPECT_THROW(KXSyncKestrix::api(), rv::RVNullPointerException);
    login();
    EXPECT_TRUE(KXSyncKestrix::api());
    module = nullptr;
    try {
        // A try block instead of EXPECT_THROW, because the message is checked too.
        KXSyncKestrix::api();
        ADD_FAILURE() << "an account API after its module went";
    } catch (const rv::RVNullPointerException& e) {
        EXPECT_STREQ(e.what(), "WSAPI is null.");
    }
}

TEST_F(ServerModuleTest, SharingManagerIsMadeOnceAndRuns) {
    // No login has happened: the manager can be made from a module that has just its context, and
    // it comes back already running. Repeated calls return the same object.
    const std::shared_ptr<KXIACLManager> first = module->createAclManager();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isRunning());
    EXPECT_EQ(module->createAclManager().get(), first.get());
}

// ---- the sync mode ----

struct SyncModeCase {
    const char* name;
    std::optional<int64_t> mode;  // none: no "syncMode" key
    const char* userName;
    // Whether an entry the user put on the ignore list before the settings changed is still in
    // force afterwards.
    bool keepsUserEntries;
    // Whether folders that belong to other accounts are hidden.
    bool ownerFilter;
};

void PrintTo(const SyncModeCase& c, std::ostream* out) { *out << c.name; }

class SyncModeTest : public ServerModuleTest, public ::testing::WithParamInterface<SyncModeCase> {};

TEST_P(SyncModeTest, IgnoreListFollowsTheMode) {
    const SyncModeCase& c = GetParam();
    const std::shared_ptr<KXBlacklist> blacklist = context->getBlacklist();
    // Put in before the settings change, so the test sees whether applying the mode clears the
    // list or keeps it.
    blacklist->insert(RVPath("Chosen/"), PathIgnore::IgnoreRecordType(0));
    KXSettingsSection settings = settingsFor(server->httpUrl(), c.userName);
    // `settingsFor` fills in mode 1, so the key is removed first; the "Absent" case then really
    // has none.
    settings.erase("syncMode");
    if (c.mode)
        settings["syncMode"] = rv::RVAny(*c.mode);
    // Applies the settings without a login, so the account that the filter compares owners with
    // comes from "userName" here.
    ASSERT_TRUE(module->onSettingsChanged(settings));

    // The second argument is the owner of the folder.
    EXPECT_EQ(blacklist->isBlocked(RVPath("Chosen/"), kAlice), c.keepsUserEntries);
    EXPECT_EQ(blacklist->isBlocked(RVPath("anna@example.test/"), "anna@example.test"), c.ownerFilter);
    // A folder with no known owner counts as someone else's while the filter is on.
    EXPECT_EQ(blacklist->isBlocked(RVPath("Untitled/"), ""), c.ownerFilter);
    // The account's own folders, the folder itself and files are never hidden by the filter.
    EXPECT_FALSE(blacklist->isBlocked(RVPath("Mine/"), kAlice));
    // Owners are compared without regard to letter case. Otherwise a user who typed the address in
    // capitals would have their own folders hidden.
    EXPECT_FALSE(blacklist->isBlocked(RVPath("Mine/"), "ALICE@Example.Test"));
    EXPECT_FALSE(blacklist->isBlocked(RVPath("Mine/"), "__self__"));
    // Without a trailing slash the path is a file, which the filter lets through even when its
    // owner is another user.
    EXPECT_FALSE(blacklist->isBlocked(RVPath("anna@example.test/x.txt"), "anna@example.test"));
}

// A missing mode acts as 0: the filter is on and user entries are dropped. Mode 2 is the one case
// that keeps user entries. Modes 1 and 3 give the same result, so a value the module does not know
// hides nothing.
INSTANTIATE_TEST_SUITE_P(
    Modes, SyncModeTest,
    ::testing::Values(SyncModeCase{"Absent", std::nullopt, kAlice, false, true},
                      SyncModeCase{"OwnFolders", 0, kAlice, false, true},
                      SyncModeCase{"AllFolders", 1, kAlice, false, false},
                      SyncModeCase{"CustomSelection", 2, kAlice, true, false},
                      SyncModeCase{"UnknownActsAsAll", 3, kAlice, false, false},
                      SyncModeCase{"UpperCaseAddressInTheSettings", 0, "ALICE@EXAMPLE.TEST", false, true}),
    [](const ::testing::TestParamInfo<SyncModeCase>& info) { return std::string(info.param.name); });

// ---- start and stop ----

TEST_F(ServerModuleTest, StartAgainstARefusingPortStartsNothing) {
    brindle::test::RefusingPort refusing;
    const std::string address = "http://127.0.0.1:" + std::to_string(refusing.port());
    // The exception leaves the module without a logged-in session, which is the state in which
    // `start` is called next.
    EXPECT_ANY_THROW(static_cast<void>(module->init(settingsFor(address))));
    // Capturing begins after `init`, so the text holds what `start` printed. The two searches show
    // how far it got: it tried to authorize and gave up before fetching the tree.
    brindle::test::StdoutCapture capture;
    EXPECT_FALSE(module->start());
    const std::string output = capture.finish();
    EXPECT_NE(output.find("Authorize client.\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("Fetch tree."), std::string::npos) << output;
    EXPECT_TRUE(module->notificationClientForTesting() == nullptr);
    EXPECT_THROW(KXSyncKestrix::api(), rv::RVNullPointerException);
    // Stopping a module that never started still reports success, so callers need not remember
    // whether `start` worked.
    EXPECT_TRUE(module->stop(true));
}

TEST_F(ServerModuleTest, StartAfterStopFetchesTheTreeAndTheDefaultRootsAgain) {
    login();
    ASSERT_TRUE(module->start());
    EXPECT_EQ(module->getDefaultDirectory().toString(), "Documents/");
    ASSERT_TRUE(module->stop(true));
    // Stopping leaves the account API and the sharing manager in place but not running. The second
    // `start` can therefore bring them back without another login.
    EXPECT_FALSE(KXSyncKestrix::api()->isRunning());
    EXPECT_FALSE(module->aclManagerForTesting()->isRunning());

    // Clears the requests of the login and the first start, so each count of 1 below belongs to
    // the second start.
    ASSERT_EQ(server->control("DELETE", "log").status, 200);
    ASSERT_TRUE(module->start());
    const auto log = requestLog(*server);
    EXPECT_EQ(countRequests(log, "SEARCH", kRoot), 1u) << "the folder tree";
    EXPECT_EQ(countRequests(log, "PROPFIND", kPrincipal), 1u) << "the default roots";
    EXPECT_TRUE(KXSyncKestrix::api()->isRunning());
    EXPECT_TRUE(module->aclManagerForTesting()->isRunning());
    // The subscription is made in the background and may come after `start` has returned, hence
    // the wait.
    EXPECT_TRUE(waitFor([this] { return subscribed(); }, kDeadline));
    EXPECT_TRUE(module->stop(true));
}

// The set's iteration order differs between runs; files moved into "the" default folder must
// always go to the same one.
TEST_F(ServerModuleTest, DefaultFolderIsTheFirstInSortedOrder) {
    login();
    // Holds nine names with "Alpha" in the middle of the insertion order, so neither insertion
    // order nor a lucky first element gives the expected answer.
    std::unordered_set<std::string> roots;
    for (const char* name : {"Zeta", "Kappa", "Mid", "Omega", "Beta", "Alpha", "Theta", "Delta", "Sigma"})
        roots.insert(std::string(kRoot) + name + "/");
    // Guards the test itself: if the set happened to list "Alpha" first, code that just takes the
    // first element would pass as well.
    ASSERT_NE(*roots.begin(), std::string(kRoot) + "Alpha/") << "the set must not list them sorted already";
    module->setDefaultRootsForTesting(roots);
    EXPECT_EQ(module->getDefaultDirectory().toString(), "Alpha/");
}

// The folder-id mapping asks the server on a connection of its own, named so in its User-Agent.
TEST_F(ServerModuleTest, FolderIdLookupsGoOutUnderTheMappingsName) {
    login();
    // The id is assigned by the server, so the test asks the control interface for it rather than
    // fixing a value.
    const std::string id =
        nlohmann::json::parse(server->control("GET", "node?user=anna@example.test&path=Docs").body)
            .value("item_id", std::string());
    ASSERT_FALSE(id.empty());
    // Done after the login and the id query, so the log holds just the requests of the lookup that
    // follows.
    ASSERT_EQ(server->control("DELETE", "log").status, 200);
    EXPECT_EQ(module->getRootMapping()->resolveIdToPath("anna@example.test", id), "anna@example.test/Docs/");
    const auto log = requestLog(*server);
    // With an empty log the loop below would check nothing and pass, for instance if the lookup
    // were answered without asking the server.
    ASSERT_FALSE(log.empty());
    for (const auto& request : log) {
        const std::vector<std::string> agents = request.values("User-Agent");
        ASSERT_EQ(agents.size(), 1u) << request.method << " " << request.path;
        // The loop does not skip answers with status 401, so the first request of a login
        // challenge must carry the name too.
        EXPECT_NE(agents.front().find("-dirmap0x"), std::string::npos) << request.method << " " << agents.front();
    }
}

// ---- notifications ----

// The server sends nothing again that changed while the connection was down.
TEST_F(ServerModuleTest, ReconnectedNotificationsAskForAFullDiff) {
    // Atomic because the requester may be called from a thread of the notification client while
    // the test polls the counter.
    std::atomic<int> fullDiffs{0};
    context->setFullDiffRequester([&fullDiffs] { ++fullDiffs; });
    login();
    ASSERT_TRUE(module->start());
    ASSERT_TRUE(waitFor([this] { return subscribed(); }, kDeadline));
    // Read after the subscription is up, which also gives the check below a known starting point
    // of zero.
    EXPECT_EQ(fullDiffs.load(), 0) << "the first subscription misses nothing";

    ASSERT_EQ(server->control("POST", "ws", R"({"action": "drop", "user": "alice@example.test"})").status, 200);
    // Made right after the drop, well within the 200 ms reconnect delay, so the change normally
    // falls into the gap that the full diff has to cover.
    act(R"({"user": "anna@example.test", "op": "create", "path": "Docs/while-down.txt", "text": "x"})");
    EXPECT_TRUE(waitFor([&fullDiffs] { return fullDiffs.load() > 0; }, kDeadline));
    EXPECT_TRUE(module->stop(true));
    // The requester refers to a local variable of this test, while the context lives until
    // TearDown. It is taken off after the module has stopped and before that variable goes.
    context->setFullDiffRequester(nullptr);
}

// ---- sharing manager ----

class RecordingAcl : public KXIACLNotification {
public:
    // Counts results instead of storing them. Change and load errors share one counter because the
    // test needs to know just that neither happened; previews are ignored. The counters are atomic
    // since the test reads them while the manager works.
    void aclChanged(KXACLList&) override { ++changed; }
    void aclPreview(KXACLList&, bool) override {}
    void aclChangeError(const std::string&) override { ++errors; }
    void aclLoadError(const std::string&) override { ++errors; }
    std::atomic<int> changed{0};
    std::atomic<int> errors{0};
};

TEST_F(ServerModuleTest, SharingManagerReadsAFolderOfAnotherUsersShareAtItsOwner) {
    login();
    const std::shared_ptr<KXIACLManager> manager = module->createAclManager();
    manager->start();
    // The manager's shared pointer owns the recorder; the plain pointer is kept for reading the
    // counters and stays valid while the manager holds its handler.
    auto* recorder = new RecordingAcl;
    manager->setHandler(rv::RVSharedPtr<KXIACLNotification>(recorder));
    ASSERT_EQ(server->control("DELETE", "log").status, 200);
    // Given without a trailing slash, while the request that reaches the server has one.
    manager->getACL("anna@example.test/Docs/Inner", false);
    // An error ends the wait as well, so a failure shows at once and not after the full deadline.
    ASSERT_TRUE(waitFor([recorder] { return recorder->changed > 0 || recorder->errors > 0; }, kDeadline));
    EXPECT_EQ(recorder->errors.load(), 0);
    bool askedTheOwner = false;
    for (const auto& request : requestLog(*server)) {
        const std::string path = sentPath(request);
        EXPECT_EQ(path.find("/webdav/alice@example.test/anna"), std::string::npos) << path;
        askedTheOwner = askedTheOwner || path == "/webdav/anna@example.test/Docs/Inner/";
    }
    EXPECT_TRUE(askedTheOwner);
    manager->stop(true);
}

// ---- listings ----

std::set<std::string> keys(const std::map<std::string, KXFile>& records) {
    // Collects the `path` inside each record, not the keys of the map, and drops duplicates.
    // Comparing whole sets then also catches entries that should not be listed.
    std::set<std::string> out;
    for (const auto& entry : records)
        out.insert(entry.second.path);
    return out;
}

TEST_F(ServerModuleTest, RootListingHoldsOneFolderPerSharingUser) {
    login();
    // The first flag asks for the whole tree and is false here, so the listing stops at the top
    // level.
    const rv::RVAutoPtr<KXIDirectoryList> root =
        module->getDirectoryList(RVPath(), false, true, KXIDirectoryList::LIST_ALL);
    const std::set<std::string> dirs = keys(root->dirs);
    EXPECT_TRUE(dirs.count("anna@example.test/"));
    EXPECT_TRUE(dirs.count("bob@example.test/"));
    EXPECT_TRUE(dirs.count("Mine/"));
    EXPECT_FALSE(dirs.count("anna@example.test/Docs/")) << "a shared folder itself is only in the whole tree";
    const KXFile& anna = root->dirs.at("anna@example.test/");
    EXPECT_EQ(anna.collectionId, "anna@example.test");
    EXPECT_EQ(anna.displayName, "anna@example.test");
    // The folder stands for the sharing user and not for a real collection in alice's home, and
    // this flag is how other code can tell the two apart.
    EXPECT_TRUE(anna.isAccountRoot);
    // Such a made-up record still needs the lookup key that `generateLookupKey` would give it, or
    // a search by that key would miss it.
    EXPECT_EQ(anna.pathReverse, KXFile::generateLookupKey(anna));
}

// alice's own folder named like anna, who shares with her: it lists as alice's folder, with alice's
// files, and anna's shares stay out of the sync folder rather than take its place.
TEST_F(ServerModuleTest, AnOwnFolderNamedLikeASharingUserStaysTheAccounts) {
    // Made before the login, so the name clash is already there when the shared-folder table is
    // first read.
    act(R"({"user": "alice@example.test", "op": "create", "path": "anna@example.test/mine.txt", "text": "mine"})");
    login();
    const rv::RVAutoPtr<KXIDirectoryList> root =
        module->getDirectoryList(RVPath(), false, true, KXIDirectoryList::LIST_ALL);
    ASSERT_TRUE(root->dirs.count("anna@example.test/"));
    const KXFile& own = root->dirs.at("anna@example.test/");
    EXPECT_EQ(own.collectionOwner, kAlice);
    EXPECT_FALSE(own.isAccountRoot);
    // The clash affects anna alone; bob's folder is still listed as that of a sharing user.
    EXPECT_TRUE(root->dirs.at("bob@example.test/").isAccountRoot);

    const rv::RVAutoPtr<KXIDirectoryList> inside =
        module->getDirectoryList(RVPath("anna@example.test/"), false, true, KXIDirectoryList::LIST_ALL);
    // The listing's root tells where the path was looked up: alice's home here, and "/webdav/" for
    // a folder inside a share.
    EXPECT_EQ(inside->getRoot().toString(), kRoot);
    EXPECT_EQ(keys(inside->files), std::set<std::string>{"anna@example.test/mine.txt"});
    EXPECT_TRUE(inside->dirs.empty()) << "anna's shares are not listed in alice's folder";
}

TEST_F(ServerModuleTest, RecursiveRootListingTakesInTheSharedFolders) {
    login();
    const rv::RVAutoPtr<KXIDirectoryList> tree =
        module->getDirectoryList(RVPath(), true, true, KXIDirectoryList::LIST_DIRECTORIES);
    // Both anna and bob share a folder called "Docs"; with the owner as first part the two stay
    // separate entries. "Inner" has no share of its own and comes in through its parent.
    const std::set<std::string> dirs = keys(tree->dirs);
    for (const char* expected : {"Mine/", "Mine/Sub/", "anna@example.test/", "anna@example.test/Docs/",
                                 "anna@example.test/Docs/Inner/", "anna@example.test/Photos/", "bob@example.test/Docs/"})
        EXPECT_TRUE(dirs.count(expected)) << expected;
    // This folder exists in the fixture but is in none of its shares, so it must not show up.
    EXPECT_FALSE(dirs.count("anna@example.test/Music/")) << "not shared";
}

TEST_F(ServerModuleTest, FolderChoiceTreeWithRelativeDefaultRoots) {
    login();
    std::vector<RVPath> directories;
    std::vector<RVPath> ignored;
    std::set<std::string> defaults;
    context->getBlacklist()->insert(RVPath("Mine/Sub/"), PathIgnore::IgnoreRecordType(0));
    // Fills three outputs. An ignored folder is in `directories` as well as in `ignored`, so
    // "Mine/Sub/" is expected in both: a folder choice has to offer what is currently switched
    // off.
    ASSERT_TRUE(module->getDirectories(directories, ignored, defaults));
    std::set<std::string> texts;
    for (const RVPath& path : directories)
        texts.insert(path.toString());
    for (const char* expected : {"Mine/", "Mine/Sub/", "Documents/", "anna@example.test/", "anna@example.test/Docs/",
                                 "anna@example.test/Docs/Inner/", "bob@example.test/Docs/"})
        EXPECT_TRUE(texts.count(expected)) << expected;
    // Default roots come without the trailing slash here, unlike the "Documents/" that
    // `getDefaultDirectory` returns.
    EXPECT_EQ(defaults, std::set<std::string>{"Documents"});
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(ignored.front().toString(), "Mine/Sub/");
}

// One diff pass lists many dirty folders; the shared-folder table is read once, not before each.
TEST_F(ServerModuleTest, ManyDirtyFoldersReadTheShareTableOnce) {
    login();
    for (int i = 0; i < 25; ++i) {
        // The raw string is split around the number: for 7 it gives a path of "Docs/f7". Each
        // round makes one folder for anna and one for bob, 50 in total.
        act(R"({"user": "anna@example.test", "op": "mkdir", "path": "Docs/f)" + std::to_string(i) + R"("})");
        act(R"({"user": "bob@example.test", "op": "mkdir", "path": "Docs/f)" + std::to_string(i) + R"("})");
    }
    // Removes the login's own read of the table from the log, so the count of zero below means no
    // further read.
    ASSERT_EQ(server->control("DELETE", "log").status, 200);
    for (int i = 0; i < 25; ++i) {
        for (const char* owner : {"anna@example.test/Docs/f", "bob@example.test/Docs/f"}) {
            const rv::RVAutoPtr<KXIDirectoryList> listing = module->getDirectoryList(
                RVPath(owner + std::to_string(i) + "/"), false, true, KXIDirectoryList::LIST_ALL);
            EXPECT_EQ(listing->getRoot().toString(), "/webdav/");
        }
    }
    const auto log = requestLog(*server);
    // The table's clock stands still in this test, so a read here would be caused by the listings
    // themselves and not by the table's age.
    EXPECT_EQ(countRequests(log, "PROPFIND", "/webdav/"), 0u) << "the table was read at login";
    size_t listings = 0;
    for (const auto& request : log)
        listings += request.method == "PROPFIND" && request.status != 401 ? 1 : 0;
    // 25 rounds with two owners make 50 listings, so each folder costs exactly one PROPFIND. Login
    // challenges answered with 401 are left out.
    EXPECT_EQ(listings, 50u);
}

// carol shares with alice for the first time: the table read at login knows nothing of her.
TEST_F(ServerModuleTest, FolderSharedJustBeforeAPassIsListedAtItsOwner) {
    login();
    ASSERT_TRUE(module->start());
    // The share has to be made while the subscription is up, because the server does not repeat
    // what it sent to nobody.
    ASSERT_TRUE(waitFor([this] { return subscribed(); }, kDeadline));
    act(R"({"user": "carol@example.test", "op": "share", "path": "Music", "with": "alice@example.test", "level": "read"})");
    // The event shows that the module has heard of the new share. With the table's clock standing
    // still, the notification and not the passing of time must lead to the table being read again.
    ASSERT_TRUE(waitFor([this] { return !events->texts("newShareChallenge").empty(); }, kDeadline));

    const rv::RVAutoPtr<KXIDirectoryList> listing =
        module->getDirectoryList(RVPath("carol@example.test/Music/"), false, true, KXIDirectoryList::LIST_ALL);
    // Had the old table been used, the path would have been taken for a folder in alice's own
    // home, and the root would be hers.
    EXPECT_EQ(listing->getRoot().toString(), "/webdav/");
    std::set<std::string> files;
    for (const auto& entry : listing->files)
        files.insert(entry.second.path);
    EXPECT_EQ(files, std::set<std::string>{"carol@example.test/Music/c.txt"});
    EXPECT_TRUE(module->stop(true));
}

}  // namespace
}  // namespace kx::module::test
