// The root check: commands the server refused by access list, taken over from the output queue, and
// files lying directly in the sync folder. What cannot stay moves into the default folder without
// replacing anything there, and the user is told once per check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/src/KXACLRejectedCommandVisitor.h"
#include "tests/core/src/DiffPoolFixture.h"
#include "tests/support/Files.h"
#include "tests/support/MemoryInputStream.h"
#include "tests/support/WaitFor.h"

namespace kx::test {
namespace {

using rv::fs::RVPath;
using OutputCommand = rv::RVAutoPtr<cmd::KXICommand>;

constexpr char kDefault[] = "Mine/";

// ---- The visitor's slots, one refused command each ----

struct VisitorCase {
    const char* name;
    std::function<OutputCommand(const KXFile& record)> make;
    const char* path;
    std::vector<std::string> refusedUploads;
    const char* event;                  // the listener's call, "" for none
    bool deletedOnServer;               // the rows get remote state 4 and the path an ignore entry
};

KXFile recordAt(const std::string& path) {
    KXFile record{RVPath(path)};
    record.isDirectory = path.back() == '/';
    record.localState = KXFile::ON_DELETED;
    record.remoteState = KXFile::ON_REMOTE;
    return record;
}

const VisitorCase kVisitorCases[] = {
    {"CreateDirIsMovedLater", [](const KXFile& r) { return OutputCommand(new cmd::KXCCreateDir(r)); }, "F/", {"F/"},
     "", false},
    {"CreateFileIsMovedLater",
     [](const KXFile& r) { return OutputCommand(new cmd::KXCCreateFile(r, new brindle::test::MemoryInputStream("x"))); },
     "F/a.txt", {"F/a.txt"}, "", false},
    {"UpdateFileIsMovedLater",
     [](const KXFile& r) { return OutputCommand(new cmd::KXCUpdateFile(r, new brindle::test::MemoryInputStream("x"))); },
     "b.txt", {"b.txt"}, "", false},
    {"DeleteDirIsGivenUp", [](const KXFile& r) { return OutputCommand(new cmd::KXCDeleteDir(r)); }, "F/", {},
     "directoryDeleted", true},
    {"DeleteFileIsGivenUp", [](const KXFile& r) { return OutputCommand(new cmd::KXCDeleteFile(r)); }, "F/a.txt", {},
     "itemDeleted", true},
    {"DeletePathIsDropped", [](const KXFile& r) { return OutputCommand(new cmd::KXCDeletePath(r)); }, "F/a.txt", {}, "",
     false},
    {"MovePathIsDropped", [](const KXFile& r) { return OutputCommand(new cmd::KXCMovePath(r, r)); }, "F/a.txt", {}, "",
     false},
};

class RefusedCommandVisitorTest : public DiffPoolTest, public ::testing::WithParamInterface<VisitorCase> {};

TEST_P(RefusedCommandVisitorTest, HandlesOneRefusedCommand) {
    const VisitorCase& c = GetParam();
    putRow("F/", KXFile::ON_DELETED, KXFile::ON_REMOTE);
    putRow("F/a.txt", KXFile::ON_DELETED, KXFile::ON_REMOTE);
    putRow("b.txt", KXFile::ON_LOCAL, KXFile::ON_REMOTE);
    rv::RVAutoPtr<KXACLRejectedCommandVisitor> visitor(new KXACLRejectedCommandVisitor(context));
    OutputCommand command = c.make(recordAt(c.path));
    command->accept(visitor.get(), rv::RVCancellationToken::None);

    std::vector<std::string> refused;
    for (const RVPath& path : visitor->refusedUploads)
        refused.push_back(path.toString());
    EXPECT_EQ(refused, c.refusedUploads);
    const std::string event = c.event;
    EXPECT_EQ(listener->count("directoryDeleted") + listener->count("itemDeleted"), event.empty() ? 0u : 1u);
    if (!event.empty()) {
        EXPECT_EQ(listener->count(event), 1u);
    }
    const bool blocked = context->getBlacklist()->isBlockedBySystem(RVPath(c.path));
    EXPECT_EQ(blocked, c.deletedOnServer);
    EXPECT_EQ(row(c.path).remoteState, c.deletedOnServer ? KXFile::ON_DELETED : KXFile::ON_REMOTE);
    if (std::string(c.path) == "F/") {
        EXPECT_EQ(row("F/a.txt").remoteState, c.deletedOnServer ? KXFile::ON_DELETED : KXFile::ON_REMOTE)
            << "a refused folder delete marks the rows below it too";
    }
    EXPECT_EQ(row("b.txt").remoteState, KXFile::ON_REMOTE) << "nothing else changes";
}

INSTANTIATE_TEST_SUITE_P(Slots, RefusedCommandVisitorTest, ::testing::ValuesIn(kVisitorCases),
                         [](const ::testing::TestParamInfo<VisitorCase>& info) { return info.param.name; });

// ---- The check over real refusals of the output queue ----

// A local module that can act between listing the sync folder's files and their move, as another
// program writing into the default folder would.
class RacingLocalModule : public KXSyncLocal {
public:
    bool isRootDirectoryValid(std::vector<RVPath>& files) override {
        const bool valid = KXSyncLocal::isRootDirectoryValid(files);
        if (afterListing)
            afterListing();
        return valid;
    }
    std::function<void()> afterListing;
};

class RootCheckTest : public DiffPoolTest {
protected:
    void SetUp() override {
        DiffPoolTest::SetUp();
        serverModule->setDefaultDirectory(kDefault);
        server().mkdir(kDefault);
    }

    // Runs the commands through the output queue while the server refuses writes by access list.
    void refuse(std::vector<OutputCommand> commands) {
        server().refuseByAcl = true;
        context->start();
        for (OutputCommand& command : commands)
            ASSERT_TRUE(context->outputQueue().queueCommand(std::move(command)));
        context->wait();
        server().refuseByAcl = false;
    }
    OutputCommand upload(const std::string& path) {
        KXFile record{RVPath(path)};
        record.localState = KXFile::ON_LOCAL;
        return OutputCommand(new cmd::KXCCreateFile(record, localModule->getInputStream(RVPath(path))));
    }
    std::string readLocal(const std::string& path) { return brindle::test::readAll(dir.path() / "sync" / path); }
};

TEST_F(RootCheckTest, NothingRefusedAndNothingStrayMovesNothing) {
    writeLocal("Docs/a.txt", "a");
    EXPECT_TRUE(pool->checkRootDirectory());
    EXPECT_TRUE(notices().empty());
    EXPECT_TRUE(localExists("Docs/a.txt"));
    EXPECT_FALSE(localExists("Mine"));
}

// A refused upload goes to the same place below the default folder; a name taken there is passed
// over for "(copy) " in front, once more for each name taken, and nothing there is replaced.
TEST_F(RootCheckTest, RefusedUploadsMoveIntoTheDefaultFolderWithoutReplacing) {
    struct Case {
        const char* name;
        std::vector<std::string> taken;  // below Mine/docs/
        const char* placed;
    };
    const Case cases[] = {
        {"free", {}, "a.txt"},
        {"taken once", {"a.txt"}, "(copy) a.txt"},
        {"taken twice", {"a.txt", "(copy) a.txt"}, "(copy) (copy) a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path() / "sync");
        writeLocal("docs/a.txt", "mine");
        for (const std::string& name : c.taken)
            writeLocal(std::string(kDefault) + "docs/" + name, "there before: " + name);
        listener->clear();
        refuse({upload("docs/a.txt")});
        ASSERT_EQ(listener->count("itemDeleted"), 1u) << "the executor's refusal";

        pool->checkRootDirectory();
        EXPECT_FALSE(localExists("docs/a.txt"));
        EXPECT_EQ(readLocal(std::string(kDefault) + "docs/" + c.placed), "mine");
        for (const std::string& name : c.taken)
            EXPECT_EQ(readLocal(std::string(kDefault) + "docs/" + name), "there before: " + name);
        EXPECT_EQ(notices(),
                  std::vector<std::string>{"Cannot upload 1 files to ther destination because of ACL. Moved to 'Mine/'."});
        const std::vector<std::string> dirty = dirtyFolders();
        EXPECT_NE(std::find(dirty.begin(), dirty.end(), "docs/"), dirty.end());
        EXPECT_NE(std::find(dirty.begin(), dirty.end(), "Mine/docs/"), dirty.end());

        listener->clear();
        pool->checkRootDirectory();
        EXPECT_TRUE(notices().empty()) << "each refusal is handled once";
    }
}

// A folder the server will not create moves with everything in it, in the same notice as the
// refused uploads, and only once: the refusals of the uploads inside it do not move anything again.
TEST_F(RootCheckTest, RefusedFolderMovesWithItsContentOnce) {
    writeLocal("Team/plan.txt", "plan");
    writeLocal("Team/deep/notes.txt", "notes");
    writeLocal("other.txt", "other");
    server().put("other.txt", "other", "", true);
    putRow("other.txt", KXFile::ON_MODIFIED, KXFile::ON_REMOTE, KXHash(), "1:1");
    server().accountMask = KXWebDavACL::kLookup | KXWebDavACL::kReadContent | KXWebDavACL::kWriteContent |
                           KXWebDavACL::kBindItem | KXWebDavACL::kUnbindItem;
    KXFile folder{RVPath("Team/")};
    folder.isDirectory = true;
    folder.localState = KXFile::ON_LOCAL;
    std::vector<OutputCommand> commands;
    commands.emplace_back(new cmd::KXCCreateDir(folder));
    commands.push_back(upload("Team/plan.txt"));
    refuse(std::move(commands));
    KXFile other = row("other.txt");
    other.absolutePath = syncRoot + "other.txt";
    server().refuseByAcl = true;
    context->start();
    ASSERT_TRUE(context->outputQueue().queueCommand(
        OutputCommand(new cmd::KXCUpdateFile(other, localModule->getInputStream(RVPath("other.txt"))))));
    context->wait();
    server().refuseByAcl = false;
    EXPECT_FALSE(server().exists("Team/"));

    pool->checkRootDirectory();
    EXPECT_FALSE(localExists("Team"));
    EXPECT_EQ(readLocal("Mine/Team/plan.txt"), "plan");
    EXPECT_EQ(readLocal("Mine/Team/deep/notes.txt"), "notes");
    EXPECT_EQ(readLocal("Mine/other.txt"), "other");
    EXPECT_EQ(notices(),
              std::vector<std::string>{"Cannot upload 3 files to ther destination because of ACL. Moved to 'Mine/'."});

    listener->clear();
    pool->checkRootDirectory();
    EXPECT_TRUE(notices().empty());
    EXPECT_TRUE(localExists("Mine/Team/plan.txt"));
}

TEST_F(RootCheckTest, RefusedDeletesAreGivenUp) {
    server().mkdir("Shared/");
    server().put("Shared/a.txt", "a", "", true);
    server().put("b.txt", "b", "", true);
    putRow("Shared/", KXFile::ON_DELETED, KXFile::ON_REMOTE);
    putRow("Shared/a.txt", KXFile::ON_DELETED, KXFile::ON_REMOTE);
    putRow("b.txt", KXFile::ON_DELETED, KXFile::ON_REMOTE);
    std::vector<OutputCommand> commands;
    commands.emplace_back(new cmd::KXCDeleteDir(row("Shared/")));
    commands.emplace_back(new cmd::KXCDeleteFile(row("b.txt")));
    refuse(std::move(commands));

    pool->checkRootDirectory();
    EXPECT_TRUE(server().exists("Shared/a.txt"));
    EXPECT_EQ(row("Shared/").remoteState, KXFile::ON_DELETED);
    EXPECT_EQ(row("Shared/a.txt").remoteState, KXFile::ON_DELETED);
    EXPECT_EQ(row("b.txt").remoteState, KXFile::ON_DELETED);
    EXPECT_TRUE(context->getBlacklist()->isBlockedBySystem(RVPath("Shared/")));
    EXPECT_TRUE(context->getBlacklist()->isBlockedBySystem(RVPath("b.txt")));
    EXPECT_EQ(listener->count("directoryDeleted"), 1u);
    EXPECT_TRUE(notices().empty()) << "nothing moved";
    EXPECT_FALSE(localExists("Mine"));
}

// Files lying directly in the sync folder go to the default folder, told like refused uploads.
TEST_F(RootCheckTest, StrayFilesMoveIntoTheDefaultFolder) {
    writeLocal("x.pdf", "stray");
    writeLocal("y.txt", "second");
    writeLocal("Mine/y.txt", "there before");
    EXPECT_FALSE(pool->checkRootDirectory());
    EXPECT_FALSE(localExists("x.pdf"));
    EXPECT_FALSE(localExists("y.txt"));
    EXPECT_EQ(readLocal("Mine/x.pdf"), "stray");
    EXPECT_EQ(readLocal("Mine/(copy) y.txt"), "second");
    EXPECT_EQ(readLocal("Mine/y.txt"), "there before");
    EXPECT_EQ(notices(),
              std::vector<std::string>{"Cannot keep 2 files directly in the sync folder. Moved to 'Mine/'."});
    EXPECT_TRUE(pool->checkRootDirectory());
}

// A name that appears after the files were listed is still never replaced.
TEST_F(RootCheckTest, DestinationCreatedDuringTheMoveIsKept) {
    rv::RVAutoPtr<RacingLocalModule> racing(new RacingLocalModule);
    racing->setContext(context);
    racing->setRootDirectory(RVPath(syncRoot));
    racing->afterListing = [this] { writeLocal("Mine/x.pdf", "written meanwhile"); };
    KXDiffPool racingPool(serverModule, racing, context);
    writeLocal("x.pdf", "stray");

    EXPECT_FALSE(racingPool.checkRootDirectory());
    EXPECT_EQ(readLocal("Mine/x.pdf"), "written meanwhile");
    EXPECT_EQ(readLocal("Mine/(copy) x.pdf"), "stray");
}

// Without a default folder there is nowhere to go: everything stays, and no notice claims a move.
TEST_F(RootCheckTest, WithoutADefaultFolderNothingMoves) {
    serverModule->setDefaultDirectory("");
    writeLocal("x.pdf", "stray");
    writeLocal("docs/a.txt", "mine");
    refuse({upload("docs/a.txt")});
    EXPECT_FALSE(pool->checkRootDirectory());
    EXPECT_EQ(readLocal("x.pdf"), "stray");
    EXPECT_EQ(readLocal("docs/a.txt"), "mine");
    EXPECT_TRUE(notices().empty());
}

// With the real decisions: a folder the server will not create outside the account's own folder is
// refused once, moved with its content into the default folder, created there, and never offered
// to the server again at its old place. Passes run until two in a row queue nothing.
TEST_F(RootCheckTest, RefusedFolderIsMovedOnceAndNeverQueuedAgain) {
    constexpr int kMaxPasses = 12;
    server().setOwnFolder(kDefault);
    server().accountMask = KXWebDavACL::kLookup | KXWebDavACL::kReadContent | KXWebDavACL::kWriteContent |
                           KXWebDavACL::kBindItem | KXWebDavACL::kUnbindItem;
    writeLocal("Mine/keep.txt", "keep");
    server().put("Mine/keep.txt", "keep", "", true);
    writeLocal("Team/plan.txt", "plan");
    pool->setPassStep(nullptr);
    pool->clearStopping();
    context->start();
    context->pauseQueueProcessing();
    journal().updateMemdb(RVPath(""), std::string());
    journal().updateMemdb(RVPath("Team/"), std::string());
    journal().updateMemdb(RVPath(kDefault), std::string());

    int quiet = 0;
    int pass = 0;
    for (; pass < kMaxPasses && quiet < 2; ++pass) {
        SCOPED_TRACE(pass);
        pool->doDirtyDiff();
        const size_t queued = context->outputQueue().size() + context->inputQueue().size();
        quiet = queued == 0 ? quiet + 1 : 0;
        context->resumeQueueProcessing();
        ASSERT_TRUE(brindle::test::waitFor(
            [&] { return context->outputQueue().size() + context->inputQueue().size() == 0; }));
        context->pauseQueueProcessing();
        pool->syncingEnd();
    }
    EXPECT_EQ(quiet, 2) << "still queuing after " << pass << " passes";
    EXPECT_FALSE(server().exists("Team/"));
    EXPECT_FALSE(localExists("Team"));
    EXPECT_EQ(server().content("Mine/Team/plan.txt"), "plan");
    EXPECT_EQ(readLocal("Mine/Team/plan.txt"), "plan");
    EXPECT_EQ(server().content("Mine/keep.txt"), "keep");
    std::vector<std::string> moved;
    for (const std::string& text : notices())
        if (rv::RVString::startsWith(text, "Cannot upload"))
            moved.push_back(text);
    EXPECT_EQ(moved,
              std::vector<std::string>{"Cannot upload 1 files to ther destination because of ACL. Moved to 'Mine/'."});
    EXPECT_TRUE(row("Team/").path.empty()) << "the old place is forgotten";
}

// The end of a syncing phase runs the check when no seam replaces it.
TEST_F(RootCheckTest, EndOfASyncingPhaseRunsTheCheck) {
    writeLocal("x.pdf", "stray");
    pool->syncingStart();
    pool->syncingEnd();
    EXPECT_EQ(readLocal("Mine/x.pdf"), "stray");
}

}  // namespace
}  // namespace kx::test
