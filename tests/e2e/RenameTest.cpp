// Renames and moves of a file and a folder on each side, while the runtime runs: the new name
// holds the entry on both sides, no old name is left and nothing is there twice. A folder made here
// and then deleted on the server leaves no old name either.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/e2e/E2EFixture.h"
#include "tests/support/WaitFor.h"

namespace brindle::test::e2e {
namespace {

void twoFolders(E2ETest& t) {
    t.serverWrite("Documents/D/a.txt", "base a");
    t.serverWrite("Documents/D/Sub/s.txt", "base s");
    t.serverWrite("Documents/E/e.txt", "base e");
    t.serverWrite("Documents/f.txt", "base f");
}

// A folder with a file, made here while the runtime runs, once the sides met again.
void folderMadeHere(E2ETest& t) {
    t.localMkdir("Documents/D/N/");
    t.localWrite("Documents/D/N/n.txt", "base n");
    ASSERT_NO_FATAL_FAILURE(t.sync->waitConverged());
    t.versions.startFrom(t.sync->localSnapshot(), t.sync->serverSnapshot());
}

// The server renames folder `from` to `to`, and the new name arrives here with `inside`.
void serverRenameUntilHere(E2ETest& t, const std::string& from, const std::string& to, const std::string& inside) {
    t.serverRename(from, to);
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(t.local(to + inside)); }, kConvergeDeadline))
        << to << " never arrived";
}

class RenameTest : public ChangeTableTest {};

TEST_P(RenameTest, NoOldNameLeftNothingTwice) {
    runRow();
    std::map<std::string, int> copies;
    for (const auto& [path, content] : sync->serverSnapshot())
        if (!content.empty())
            ++copies[content];
    for (const auto& [content, count] : copies)
        EXPECT_EQ(count, 1) << "\"" << content << "\" is on the server " << count << " times";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RenameTest,
    ::testing::Values(
        ChangeCase{"LocalFileRenamed", twoFolders,
                   [](E2ETest& t) { t.localRename("Documents/f.txt", "Documents/g.txt"); }},
        ChangeCase{"LocalFileMoved", twoFolders,
                   [](E2ETest& t) { t.localRename("Documents/D/a.txt", "Documents/E/a.txt"); }},
        ChangeCase{"LocalFolderRenamed", twoFolders,
                   [](E2ETest& t) { t.localRename("Documents/D/", "Documents/R/"); }},
        ChangeCase{"LocalFolderMoved", twoFolders,
                   [](E2ETest& t) { t.localRename("Documents/D/Sub/", "Documents/E/Sub/"); }},
        ChangeCase{"ServerFileRenamed", twoFolders,
                   [](E2ETest& t) { t.serverRename("Documents/f.txt", "Documents/g.txt"); }},
        ChangeCase{"ServerFileMoved", twoFolders,
                   [](E2ETest& t) { t.serverRename("Documents/D/a.txt", "Documents/E/a.txt"); }},
        ChangeCase{"ServerFolderRenamed", twoFolders,
                   [](E2ETest& t) { t.serverRename("Documents/D/", "Documents/R/"); }},
        ChangeCase{"ServerFolderMoved", twoFolders,
                   [](E2ETest& t) { t.serverRename("Documents/D/Sub/", "Documents/E/Sub/"); }},
        // The folder made here for the first new name must go when the second one arrives.
        ChangeCase{"ServerFolderRenamedAgainOnceArrived", twoFolders,
                   [](E2ETest& t) {
                       ASSERT_NO_FATAL_FAILURE(serverRenameUntilHere(t, "Documents/D/Sub/", "Documents/D/R/", "s.txt"));
                       t.serverRename("Documents/D/R/", "Documents/E/R/");
                   }},
        // As above, for a folder inside the one that moved first.
        ChangeCase{"ServerFolderInsideARenamedOneMovedOnceArrived", twoFolders,
                   [](E2ETest& t) {
                       ASSERT_NO_FATAL_FAILURE(serverRenameUntilHere(t, "Documents/D/", "Documents/R/", "Sub/s.txt"));
                       t.serverRename("Documents/R/Sub/", "Documents/E/Sub/");
                   }},
        // A folder made here after the start, so no folder tree the client fetched holds it, and
        // the server names only where it is now: the folder it left goes here too, with what it
        // held (neither the new parent nor the one above it is the old one).
        ChangeCase{"ServerFolderMadeHereMoved", twoFolders,
                   [](E2ETest& t) {
                       ASSERT_NO_FATAL_FAILURE(folderMadeHere(t));
                       t.serverRename("Documents/D/N/", "Documents/E/N/");
                   }},
        // As above, and the server then knows no place of it at all.
        ChangeCase{"ServerFolderMadeHereDeleted", twoFolders,
                   [](E2ETest& t) {
                       ASSERT_NO_FATAL_FAILURE(folderMadeHere(t));
                       t.serverRemove("Documents/D/N/");
                   }}),
    caseName);

}  // namespace
}  // namespace brindle::test::e2e
