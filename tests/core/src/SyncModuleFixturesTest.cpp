// The shared test server and local folder modules, and the runtime's handling of failed transfers
// through them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/src/KXContextInstance.h"
#include "core/src/KXQueueCounter.h"
#include "tests/corelib/db/DbTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/LocalFolderModule.h"
#include "tests/support/MemoryServerModule.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/WaitFor.h"

namespace kx {
namespace {

using brindle::test::MemoryServer;
using brindle::test::waitFor;
using rv::fs::RVPath;
using std::chrono::milliseconds;
using OutputCommand = rv::RVAutoPtr<cmd::KXICommand>;
using InputCommand = rv::RVAutoPtr<cmd::KXILocalCommand>;

constexpr milliseconds kFirstRetry{50};
constexpr milliseconds kMaxRetry{400};

class SyncModuleFixturesTest : public rv::db::test::DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        std::filesystem::create_directories(dir.path() / "app");
        std::filesystem::create_directories(dir.path() / "sync");
        context = new KXContextInstance(RVPath(dir.str() + "app/"), kFirstRetry, kMaxRetry);
        context->outputQueue().listener = outputCounter;
        context->inputQueue().listener = inputCounter;
        context->setNotificationListener(listener);
        serverModule->setContext(context);
        localModule->setContext(context);
        localModule->setRootDirectory(RVPath(syncRoot));
    }
    void TearDown() override {
        context->forceStopAndClear();
        serverModule = nullptr;
        localModule = nullptr;
        context = nullptr;
    }

    MemoryServer& server() { return serverModule->server(); }

    // A local file and its journal row as the diff would hand it to an upload.
    OutputCommand uploadCommand(const std::string& path, const std::string& text, bool update) {
        std::filesystem::create_directories((dir.path() / "sync" / path).parent_path());
        brindle::test::writeText(dir.path() / "sync" / path, text);
        KXFile record{RVPath(path)};
        record.absolutePath = syncRoot + path;
        record.localState = update ? KXFile::ON_MODIFIED : KXFile::ON_LOCAL;
        if (update) {
            KXFile stored;
            if (context->files()->tryGetRecord(record, stored))
                record = stored;
        }
        KXInputStream* stream = localModule->getInputStream(RVPath(path));
        if (update)
            return OutputCommand(new cmd::KXCUpdateFile(record, stream));
        return OutputCommand(new cmd::KXCCreateFile(record, stream));
    }

    InputCommand downloadCommand(const std::string& path) {
        rv::RVAutoPtr<KXIDirectoryList> listing = serverModule->getDirectoryList(
            RVPath(MemoryServer::parentOf(path)), false, true, KXIDirectoryList::LIST_ALL);
        KXFile record{RVPath(path)};
        EXPECT_TRUE(listing->tryFindFile(record, record)) << path;
        return InputCommand(new cmd::KXCCreateFile(record, serverModule->getInputStream(RVPath(path), record.size)));
    }

    std::vector<std::string> dirtyFolders() {
        std::vector<std::string> folders;
        context->files()->deltaMemdb(std::chrono::microseconds(0),
                                     [&folders](const std::string& folder) { folders.push_back(folder); });
        return folders;
    }

    const std::string syncRoot = dir.str() + "sync/";
    rv::RVAutoPtr<KXContextInstance> context;
    rv::RVAutoPtr<KXQueueCounter<KXOutputQueue>> outputCounter{new KXQueueCounter<KXOutputQueue>};
    rv::RVAutoPtr<KXQueueCounter<KXInputQueue>> inputCounter{new KXQueueCounter<KXInputQueue>};
    rv::RVAutoPtr<brindle::test::RecordingListener> listener{new brindle::test::RecordingListener};
    rv::RVAutoPtr<brindle::test::MemoryServerModule> serverModule{new brindle::test::MemoryServerModule};
    rv::RVAutoPtr<brindle::test::LocalFolderModule> localModule{new brindle::test::LocalFolderModule};
};

// ---- The test server ----

TEST_F(SyncModuleFixturesTest, ServerTagsHashesAndCase) {
    const MemoryServer::Item first = server().put("a.txt", "one", "", true);
    EXPECT_EQ(first.etag(), "1:1");
    EXPECT_EQ(server().put("a.txt", "two", "1:1", false).etag(), "1:2") << "every change raises the version";
    EXPECT_TRUE(server().remove("a.txt", "1:2"));
    EXPECT_EQ(server().put("a.txt", "three", "", true).etag(), "2:1") << "a replaced file gets a new id";

    // Case folds as on the server: one item, under its first name.
    server().mkdir("Docs/");
    server().put("DOCS/b.txt", "bee", "", true);
    ASSERT_TRUE(server().find("docs/B.TXT"));
    EXPECT_EQ(server().find("docs/B.TXT")->path, "DOCS/b.txt");

    rv::RVAutoPtr<KXIDirectoryList> listing =
        serverModule->getDirectoryList(RVPath("Docs/"), false, true, KXIDirectoryList::LIST_ALL);
    ASSERT_EQ(listing->files.size(), 1u);
    const KXFile& bee = listing->files.begin()->second;
    EXPECT_EQ(bee.hash().value, brindle::test::sha256Hex("bee"));
    EXPECT_EQ(bee.etag.toString(), "4:1");
    EXPECT_EQ(bee.size, 3u);

    server().withholdHash = true;
    listing = serverModule->getDirectoryList(RVPath("Docs/"), false, true, KXIDirectoryList::LIST_ALL);
    EXPECT_TRUE(listing->files.begin()->second.hash().isEmpty());

}

TEST_F(SyncModuleFixturesTest, ServerKeepsCaseWhenAsked) {
    server().keepCase = true;
    server().put("k.txt", "lower", "", true);
    server().put("K.txt", "upper", "", true);
    EXPECT_EQ(server().content("k.txt"), "lower");
    EXPECT_EQ(server().content("K.txt"), "upper");
    EXPECT_FALSE(server().find("K.TXT"));
}

TEST_F(SyncModuleFixturesTest, ServerPreconditionsAndSwitches) {
    server().put("a.txt", "one", "", true);
    const auto refusedCode = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const KXException& e) {
            return e.getCode();
        }
        return -1;
    };
    EXPECT_EQ(refusedCode([&] { server().put("a.txt", "x", "", true); }), 7) << "If-None-Match over a file";
    EXPECT_EQ(refusedCode([&] { server().put("a.txt", "x", "1:0", false); }), 7) << "a stale If-Match";
    EXPECT_EQ(refusedCode([&] { server().put("no/a.txt", "x", "", true); }), 9) << "a missing folder";
    EXPECT_EQ(server().content("a.txt"), "one");

    server().refuseByAcl = true;
    try {
        server().mkdir("Shared/");
        ADD_FAILURE() << "not refused";
    } catch (const KXACLException& e) {
        EXPECT_EQ(e.getUser(), MemoryServer::kUser);
        EXPECT_EQ(e.getAcl().getUserPermissions(MemoryServer::kUser).permission, KXACL_READ);
    }
    EXPECT_NO_THROW(server().list("", false)) << "reading is allowed";
    server().refuseByAcl = false;
    server().timeOut = true;
    EXPECT_THROW(server().list("", false), KXTimeoutException);
    server().timeOut = false;
    server().networkDown = true;
    EXPECT_THROW(server().get("a.txt"), KXNetworkException);
    server().networkDown = false;
    server().refuseLogin = true;
    EXPECT_THROW(serverModule->start(), KXAuthenticationException);
    server().refuseLogin = false;

    server().mkdir("Docs/");
    server().putByOtherUser("Docs/new.txt", "theirs");
    server().removeByOtherUser("a.txt");
    EXPECT_EQ(dirtyFolders(), (std::vector<std::string>{"Docs/", ""}));
}

// ---- Uploads ----

TEST_F(SyncModuleFixturesTest, UploadWritesTheRowAfterTheServerStoredIt) {
    context->start();
    ASSERT_TRUE(context->outputQueue().queueCommand(uploadCommand("a.txt", "hello", false)));
    context->wait();
    EXPECT_EQ(server().content("a.txt"), "hello");
    KXFile row;
    ASSERT_TRUE(context->files()->tryGetRecord(KXFile(RVPath("a.txt")), row));
    EXPECT_EQ(row.localState, KXFile::ON_LOCAL);
    EXPECT_EQ(row.remoteState, KXFile::ON_REMOTE);
    EXPECT_EQ(row.etag.toString(), "1:1");
    EXPECT_EQ(row.hash().value, brindle::test::sha256Hex("hello"));
    const auto names = listener->names();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), "beginItemChanged");
    EXPECT_EQ(names.back(), "endItemChanged");
    EXPECT_DOUBLE_EQ(context->getQueueProcessingProgress(), 1.0);
}

TEST_F(SyncModuleFixturesTest, RefusedUploadLeavesTheRowModifiedAndMarksItsFolder) {
    server().mkdir("Docs/");
    context->start();
    ASSERT_TRUE(context->outputQueue().queueCommand(uploadCommand("Docs/a.txt", "v1", false)));
    ASSERT_TRUE(listener->waitForCount("endItemChanged", 1));
    server().refuseUpload = true;
    ASSERT_TRUE(context->outputQueue().queueCommand(uploadCommand("Docs/a.txt", "v2", true)));
    context->wait();

    EXPECT_EQ(server().content("Docs/a.txt"), "v1");
    KXFile row;
    ASSERT_TRUE(context->files()->tryGetRecord(KXFile(RVPath("Docs/a.txt")), row));
    EXPECT_EQ(row.hash().value, brindle::test::sha256Hex("v1")) << "the row still describes the server's version";
    EXPECT_EQ(listener->count("notify"), 1u);
    EXPECT_EQ(listener->events()[listener->events().size() - 2].text, "Server reject file Docs/a.txt");
    EXPECT_EQ(dirtyFolders(), std::vector<std::string>{"Docs/"});
    EXPECT_EQ(context->retryBackoff().failures("Docs/a.txt"), 1);
}

// A failed upload (timeout, network) is neither lost nor retried at once: its row is stamped again,
// its folder marked, and its path comes back once its growing delay has passed.
TEST_F(SyncModuleFixturesTest, FailedUploadRunsAgainAfterItsBackoff) {
    // A synced row from long ago, so that a fresh stamp shows.
    KXFile old{RVPath("a.txt")};
    old.localState = KXFile::ON_MODIFIED;
    old.remoteState = KXFile::ON_REMOTE;
    context->files()->add(old);
    {
        rv::db::RVDBSession journal(rv::db::RVDBSQLiteConnector::NAME, dir.str() + "app/filecache.db", 0);
        journal << "UPDATE files_journal SET updated = '2000-01-01 00:00:00'" << rv::db::now;
    }
    std::vector<KXFile> rows;
    context->files()->delta("2001-01-01 00:00:00", rows);
    ASSERT_TRUE(rows.empty());

    server().networkDown = true;
    context->start();
    KXRetryBackoff& backoff = context->retryBackoff();
    std::vector<milliseconds> delays;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto before = KXRetryBackoff::Clock::now();
        ASSERT_TRUE(context->outputQueue().queueCommand(uploadCommand("a.txt", "mine", false)));
        ASSERT_TRUE(waitFor([&] { return backoff.failures("a.txt") == attempt; }));
        const auto due = backoff.dueTime("a.txt");
        ASSERT_TRUE(due);
        delays.push_back(std::chrono::duration_cast<milliseconds>(*due - before));
        EXPECT_FALSE(backoff.isDue("a.txt", before)) << "not at once";
        EXPECT_TRUE(backoff.takeDue(before).empty());
        // What the diff thread does: wait for the due path, then offer it again.
        ASSERT_TRUE(waitFor([&] { return backoff.takeDue() == std::vector<std::string>{"a.txt"}; }));
    }
    EXPECT_LT(delays[0], delays[1]);
    EXPECT_LT(delays[1], delays[2]);

    rows.clear();
    context->files()->delta("2001-01-01 00:00:00", rows);
    ASSERT_EQ(rows.size(), 1u) << "the row was stamped again";
    EXPECT_EQ(dirtyFolders(), std::vector<std::string>{""});

    server().networkDown = false;
    ASSERT_TRUE(context->outputQueue().queueCommand(uploadCommand("a.txt", "mine", false)));
    context->wait();
    EXPECT_EQ(server().content("a.txt"), "mine");
    EXPECT_EQ(backoff.failures("a.txt"), 0) << "a success forgets the delay";
    EXPECT_EQ(outputCounter->getActions("ud").failed, 3);
    EXPECT_DOUBLE_EQ(outputCounter->getSize(), 0.0);
}

TEST_F(SyncModuleFixturesTest, UnreadableFileIsLookedAtAgain) {
    KXFile record{RVPath("gone.txt")};
    context->start();
    ASSERT_TRUE(context->outputQueue().queueCommand(
        OutputCommand(new cmd::KXCCreateFile(record, localModule->getInputStream(RVPath("gone.txt"))))));
    context->wait();
    EXPECT_FALSE(server().exists("gone.txt"));
    EXPECT_EQ(listener->count("beginItemChanged"), 0u);
    EXPECT_EQ(dirtyFolders(), std::vector<std::string>{""});
}

// ---- Downloads ----

TEST_F(SyncModuleFixturesTest, DownloadIsPlacedThenJournalled) {
    server().mkdir("Docs/");
    server().put("Docs/b.txt", "from server", "", true);
    context->start();
    ASSERT_TRUE(context->inputQueue().queueCommand(downloadCommand("Docs/b.txt")));
    context->wait();
    EXPECT_EQ(brindle::test::readAll(dir.path() / "sync/Docs/b.txt"), "from server");
    KXFile row;
    ASSERT_TRUE(context->files()->tryGetRecord(KXFile(RVPath("Docs/b.txt")), row));
    EXPECT_EQ(row.localState, KXFile::ON_LOCAL);
    EXPECT_EQ(row.remoteState, KXFile::ON_REMOTE);
    EXPECT_EQ(row.hash().value, brindle::test::sha256Hex("from server"));
    EXPECT_EQ(row.etag.toString(), "2:1");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "sync/.kestrix.cache")) << "the cache file was moved";
    EXPECT_EQ(listener->names().back(), "endItemChanged");
}

TEST_F(SyncModuleFixturesTest, LocalChangesAreNeverOverwrittenOrDeleted) {
    server().put("c.txt", "server", "", true);
    brindle::test::writeText(dir.path() / "sync/c.txt", "local edit");
    context->start();
    ASSERT_TRUE(context->inputQueue().queueCommand(downloadCommand("c.txt")));
    KXFile unknown{RVPath("c.txt")};
    ASSERT_TRUE(context->inputQueue().queueCommand(InputCommand(new cmd::KXCDeleteFile(unknown))));
    context->wait();
    EXPECT_EQ(brindle::test::readAll(dir.path() / "sync/c.txt"), "local edit");
    EXPECT_EQ(listener->count("itemDeleted"), 0u);
    EXPECT_EQ(dirtyFolders(), std::vector<std::string>{""});
}

// A full disk stops the input queue and reaches the runtime; the next start after the pause runs.
TEST_F(SyncModuleFixturesTest, FullDiskStopsTheQueueAndAStartAfterThePauseRuns) {
    std::atomic<int> relayed{0};
    context->exceptionRelay.handler = [&relayed](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const rv::RVOutOfStorageException& full) {
            EXPECT_EQ(full.getCode(), 2);
            EXPECT_EQ(full.required, 4u);
            ++relayed;
        } catch (...) {
        }
    };
    server().put("d.txt", "data", "", true);
    server().put("e.txt", "more", "", true);
    localModule->localExecutor().freeSpace = 100;
    ASSERT_TRUE(context->inputQueue().queueCommand(downloadCommand("d.txt")));
    ASSERT_TRUE(context->inputQueue().queueCommand(downloadCommand("e.txt")));
    context->start();
    ASSERT_TRUE(waitFor([&] { return relayed == 1 && context->inputQueue().terminated; }));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "sync/d.txt"));
    EXPECT_DOUBLE_EQ(inputCounter->getSize(), 0.0) << "the dropped downloads left the counter";
    EXPECT_EQ(inputCounter->getActions("ud").processing, 0);
    EXPECT_EQ(inputCounter->getActions("ud").scheduled, 0);

    context->forceStopAndClear();  // the handler's pause
    localModule->localExecutor().freeSpace = -1;
    context->start();  // the user's resume
    ASSERT_TRUE(context->inputQueue().queueCommand(downloadCommand("d.txt")));
    context->wait();
    EXPECT_EQ(brindle::test::readAll(dir.path() / "sync/d.txt"), "data");
}

}  // namespace
}  // namespace kx
