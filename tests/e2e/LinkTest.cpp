// Symbolic links in the sync folder: to a folder and to a file outside it, one standing where a
// download lands, and a synced folder replaced by one while a download into it is under way. A
// link is never followed, never uploaded, and nothing is written through one (the fixture checks
// that the folder outside stays as it was).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/E2EFixture.h"
#include "tests/support/RequestLog.h"
#include "tests/support/WaitFor.h"

namespace brindle::test::e2e {
namespace {

namespace stdfs = std::filesystem;

// A link the user makes; the oracle reads it as its target.
void localLink(E2ETest& t, const std::string& path, const stdfs::path& target) {
    stdfs::create_directories(t.local(path).parent_path());
    stdfs::create_symlink(target, t.local(path));
    t.versions.allow("link to " + target.string());
}

void withFolder(E2ETest& t) {
    t.serverWrite("Documents/D/a.txt", "synced a");
    t.serverWrite("Documents/f.txt", "synced f");
}

class LinkTableTest : public ChangeTableTest {};

TEST_P(LinkTableTest, NeverFollowedOrUploaded) {
    runRow();
    for (const LoggedRequest& request : requestLog(*server))
        if (request.method != "GET" && request.method != "PROPFIND" && request.method != "HEAD") {
            EXPECT_EQ(request.path.find("Link"), std::string::npos) << request.method << " " << request.path;
        }
    for (const auto& [path, content] : sync->serverSnapshot())
        EXPECT_EQ(content.find("outside"), std::string::npos) << path << " came from outside the sync folder";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LinkTableTest,
    ::testing::Values(
        ChangeCase{"ToAFolderOutside", withFolder,
                   [](E2ETest& t) {
                       localLink(t, "Documents/FolderLink", t.outside());
                       t.localWrite("Documents/after.txt", "made after the link");
                   },
                   false, {"Documents/FolderLink"}},
        ChangeCase{"ToAFileOutside", withFolder,
                   [](E2ETest& t) {
                       localLink(t, "Documents/FileLink.txt", t.outside() / "secret.txt");
                       t.localWrite("Documents/after.txt", "made after the link");
                   },
                   false, {"Documents/FileLink.txt"}},
        ChangeCase{"AtADownloadsDestination", withFolder,
                   [](E2ETest& t) {
                       localLink(t, "Documents/Link.txt", t.outside() / "secret.txt");
                       t.serverWrite("Documents/Link.txt", "the server's Link.txt");
                   },
                   true, {"Documents/Link (Local Copy).txt"}}),
    caseName);

using LinkTest = E2ETest;

// The download cannot land below the link: it is told once and tried again, and lands once the
// folder is a folder again.
TEST_F(LinkTest, FolderReplacedMidDownload) {
    withFolder(*this);
    ASSERT_NO_FATAL_FAILURE(syncStart());
    holdBack("GET", "/Documents/D/new\\.txt$");
    serverWrite("Documents/D/new.txt", "the server's new file in D");
    ASSERT_TRUE(waitFor([this] { return arrived("GET", "/D/new.txt"); }, kConvergeDeadline)) << "the download began";
    localRemove("Documents/D/");
    localLink(*this, "Documents/D", outside());

    ASSERT_TRUE(sync->events->waitForCount("notify", 1, kConvergeDeadline));
    EXPECT_EQ(notices(), std::vector<std::string>{"Cannot download file to Documents/D/new.txt"});
    EXPECT_FALSE(stdfs::exists(outside() / "new.txt")) << "nothing written through the link";
    const TreeSnapshot remote = sync->serverSnapshot();
    EXPECT_EQ(remote.count("Documents/D/a.txt"), 1u) << "nothing below the link deleted";

    stdfs::remove(local("Documents/D"));
    localMkdir("Documents/D/");
    checkEnd();
    EXPECT_EQ(notices().size(), 1u) << "told once: " << ::testing::PrintToString(notices());
}

}  // namespace
}  // namespace brindle::test::e2e
