// "-share" between real processes on a virtual X server: the installed program runs signed in
// against the test server (its account written into the settings file), and later starts of the
// program in other folders hand it a relative folder. One named from inside the sync folder opens
// the share dialog of that folder, with that folder's access list; one that names no synced folder
// (a folder of the same name outside it) opens nothing. A "-move a b" from another folder copies
// both into the default folder and they reach the server. A "-quit" ends the program cleanly.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/main/src/ProgramFolders.h"
#include "tests/support/Files.h"
#include "tests/support/TestServer.h"
// Last: it brings Xlib's macros.
#include "tests/main/src/ProgramOnScreen.h"

namespace {

namespace stdfs = std::filesystem;
using brindle::test::ShownItem;

// Two folders of the same name in different places, each shared with someone else: the dialog
// shows whose list it loaded.
constexpr char kFixture[] = R"({
    "users": [
        {"login": "alice@example.test", "password": "alice-secret", "email": "alice@example.test",
         "display_name": "Alice Example", "default_files": "/webdav/alice@example.test/Documents/"},
        {"login": "bob@example.test", "password": "bob-secret", "email": "bob@example.test",
         "display_name": "Bob Example", "default_files": "/webdav/bob@example.test/Documents/"},
        {"login": "carol@example.test", "password": "carol-secret", "email": "carol@example.test",
         "display_name": "Carol Example", "default_files": "/webdav/carol@example.test/Documents/"}],
    "folders": [{"user": "alice@example.test", "path": "Documents"},
                {"user": "alice@example.test", "path": "Projects"},
                {"user": "alice@example.test", "path": "Projects/Drafts"},
                {"user": "alice@example.test", "path": "Archive"},
                {"user": "alice@example.test", "path": "Archive/Drafts"}],
    "files": [{"user": "alice@example.test", "path": "Projects/Drafts/notes.txt", "text": "A draft.\n"},
              {"user": "alice@example.test", "path": "Archive/Drafts/old.txt", "text": "An old draft.\n"}],
    "shares": [{"owner": "alice@example.test", "path": "Projects/Drafts", "user": "bob@example.test", "level": "read"},
               {"owner": "alice@example.test", "path": "Archive/Drafts", "user": "carol@example.test", "level": "read"}]})";

class ShareCommandOnScreenTest : public brindle::test::ProgramOnScreen {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramOnScreen::SetUp());
        if (IsSkipped())
            return;
        server = std::make_unique<brindle::test::TestServer>();
        ASSERT_TRUE(server->ready()) << server->readyLine();
        ASSERT_EQ(server->control("POST", "reset", kFixture).status, 200);
        stdfs::create_directories(appFolder());
        // The folder of an account that synced before: a missing one would be asked about.
        stdfs::create_directories(syncFolder());
        brindle::test::writeText(appFolder() / "settings.ini",
                                 brindle::test::accountSettings(syncFolder().string() + "/", server->httpUrl(),
                                                                "alice@example.test", "alice-secret"));
    }
    stdfs::path syncFolder() const { return home() / "Kestrix"; }
    // The server's size of a file of alice's, or -1 while it has none.
    int64_t serverSize(const std::string& path) const { return server->fileSize("alice@example.test", path); }

    std::unique_ptr<brindle::test::TestServer> server;
};

TEST_F(ShareCommandOnScreenTest, LaterStartsShareARelativeFolderAndMoveFilesUp) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    // Signed in and synced down: both folders are there.
    ASSERT_TRUE(brindle::test::waitFor(
        [&] {
            return stdfs::exists(syncFolder() / "Projects" / "Drafts" / "notes.txt") &&
                   stdfs::exists(syncFolder() / "Archive" / "Drafts" / "old.txt");
        },
        brindle::test::kScreenDeadline))
        << "the account never synced down";

    // A folder of the same relative name outside the sync folder opens nothing.
    const stdfs::path elsewhere = dir.path() / "elsewhere";
    stdfs::create_directories(elsewhere / "Drafts");
    {
        std::unique_ptr<brindle::test::ChildProcess> outside = start(elsewhere, {"-share", "Drafts"});
        EXPECT_EQ(outside->wait(), 0);
    }
    const std::string outsidePath = (elsewhere / "Drafts").string();
    ASSERT_TRUE(brindle::test::waitFor(
        [&] {
            return log->has("No share dialog for " + outsidePath + ": not inside the sync folder") ||
                   log->has("No share dialog for " + outsidePath + "/: not inside the sync folder");
        },
        brindle::test::kScreenDeadline))
        << "the program never answered the share of " << outsidePath;
    EXPECT_FALSE(shown("ShareDialog", "dialogTitle"));

    // From inside the sync folder, a relative name: the dialog of Projects/Drafts, bob's share.
    {
        std::unique_ptr<brindle::test::ChildProcess> inside = start(syncFolder() / "Projects", {"-share", "Drafts"});
        EXPECT_EQ(inside->wait(), 0);
    }
    EXPECT_TRUE(log->waitFor("-share " + (syncFolder() / "Projects" / "Drafts").string()));
    const std::optional<ShownItem> title =
        waitShown("ShareDialog", "dialogTitle", [](const ShownItem& i) { return i.text == "Drafts"; });
    ASSERT_TRUE(title) << "no share dialog for Projects/Drafts";
    const std::optional<ShownItem> row =
        waitShown("ShareDialog", "userEmail", [](const ShownItem& i) { return i.text == "bob@example.test"; });
    EXPECT_TRUE(row) << "the dialog does not show bob's share of Projects/Drafts";
    for (const ShownItem& other : allShown("ShareDialog", "userEmail"))
        EXPECT_NE(other.text, "carol@example.test") << "the dialog shows the list of Archive/Drafts";
    screenshot("ShareCommand-dialog");

    // Relative names from another folder: copied into the default folder, then synced up.
    brindle::test::writeText(elsewhere / "a", "apple");
    stdfs::create_directories(elsewhere / "b");
    brindle::test::writeText(elsewhere / "b" / "inner", "pear");
    {
        std::unique_ptr<brindle::test::ChildProcess> mover = start(elsewhere, {"-move", "a", "b"});
        EXPECT_EQ(mover->wait(), 0);
    }
    EXPECT_TRUE(brindle::test::waitFor(
        [&] { return serverSize("Documents/a") == 5 && serverSize("Documents/b/inner") == 4; },
        brindle::test::kScreenDeadline))
        << "the moved files never reached the server";
    EXPECT_EQ(brindle::test::readAll(syncFolder() / "Documents" / "a"), "apple");
    EXPECT_EQ(brindle::test::readAll(syncFolder() / "Documents" / "b" / "inner"), "pear");
    EXPECT_EQ(brindle::test::readAll(elsewhere / "a"), "apple") << "a copy leaves its source";

    EXPECT_EQ(quitProgram(), 0);
}

}  // namespace
