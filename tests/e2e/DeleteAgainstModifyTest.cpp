// A delete on one side against a change on the other, files and folders, both ways: the change
// survives, and a folder that keeps a change is made again where it was deleted.
#include <gtest/gtest.h>

#include "tests/e2e/E2EFixture.h"

namespace brindle::test::e2e {
namespace {

void folderWithFiles(E2ETest& t) {
    t.serverWrite("Documents/D/a.txt", "base a");
    t.serverWrite("Documents/D/b.txt", "base b");
    t.serverWrite("Documents/f.txt", "base f");
}

class DeleteAgainstModifyTest : public ChangeTableTest {};

TEST_P(DeleteAgainstModifyTest, ChangeSurvivesTheDelete) { runRow(); }

// File delete and edit inside a deleted folder each run in both directions; an add inside a
// deleted folder runs only with the delete on the server.
INSTANTIATE_TEST_SUITE_P(
    Rows, DeleteAgainstModifyTest,
    ::testing::Values(
        ChangeCase{"LocalFileDeleteServerEdit", folderWithFiles,
                   [](E2ETest& t) {
                       t.localRemove("Documents/f.txt");
                       // The text differs from "base f", so the delete meets a real edit and not
                       // the content already synced.
                       t.serverWrite("Documents/f.txt", "server edit of f");
                   },
                   true},
        ChangeCase{"ServerFileDeleteLocalEdit", folderWithFiles,
                   [](E2ETest& t) {
                       t.serverRemove("Documents/f.txt");
                       t.localWrite("Documents/f.txt", "local edit of f");
                   },
                   true},
        ChangeCase{"LocalFolderDeleteServerEditInside", folderWithFiles,
                   [](E2ETest& t) {
                       // The trailing slash names the folder itself, as in the snapshots' keys.
                       t.localRemove("Documents/D/");
                       t.serverWrite("Documents/D/a.txt", "server edit of a");
                   },
                   true},
        ChangeCase{"ServerFolderDeleteLocalEditInside", folderWithFiles,
                   [](E2ETest& t) {
                       t.serverRemove("Documents/D/");
                       t.localWrite("Documents/D/a.txt", "local edit of a");
                   },
                   true},
        ChangeCase{"ServerFolderDeleteLocalAddInside", folderWithFiles,
                   [](E2ETest& t) {
                       t.serverRemove("Documents/D/");
                       // new.txt is not among the files of folderWithFiles, so the server's delete
                       // of D never covered it.
                       t.localWrite("Documents/D/new.txt", "local new in D");
                   },
                   true}),
    caseName);

}  // namespace
}  // namespace brindle::test::e2e
