// A file replaced by a folder of its name, and a folder by a file, on each side (and on both at
// once): "x" and "x/" are two rows, nothing is lost, and the sides meet.
#include <gtest/gtest.h>

#include "tests/e2e/E2EFixture.h"

namespace brindle::test::e2e {
namespace {

void fileXFolderY(E2ETest& t) {
    t.serverWrite("Documents/x", "base x");
    t.serverWrite("Documents/y/in.txt", "base y/in");
}

class FileBecomesFolderTest : public ChangeTableTest {};

TEST_P(FileBecomesFolderTest, NothingLost) { runRow(); }

INSTANTIATE_TEST_SUITE_P(
    Rows, FileBecomesFolderTest,
    ::testing::Values(
        ChangeCase{"LocalFileBecomesFolder", fileXFolderY,
                   [](E2ETest& t) {
                       t.localRemove("Documents/x");
                       t.localWrite("Documents/x/in.txt", "local file inside the new folder x");
                   }},
        ChangeCase{"LocalFolderBecomesFile", fileXFolderY,
                   [](E2ETest& t) {
                       t.localRemove("Documents/y/");
                       t.localWrite("Documents/y", "local file where folder y was");
                   }},
        ChangeCase{"ServerFileBecomesFolder", fileXFolderY,
                   [](E2ETest& t) {
                       t.serverRemove("Documents/x");
                       t.serverWrite("Documents/x/in.txt", "server file inside the new folder x");
                   }},
        ChangeCase{"ServerFolderBecomesFile", fileXFolderY,
                   [](E2ETest& t) {
                       t.serverRemove("Documents/y/");
                       t.serverWrite("Documents/y", "server file where folder y was");
                   }},
        // The local folder that holds the server file's name goes aside as its local copy.
        ChangeCase{"LocalFileBecomesFolderWhileServerEditsIt", fileXFolderY,
                   [](E2ETest& t) {
                       t.localRemove("Documents/x");
                       t.localWrite("Documents/x/in.txt", "local file inside the new folder x");
                       t.serverWrite("Documents/x", "server edit of x while it became a folder here");
                   },
                   true},
        ChangeCase{"ServerFolderBecomesFileWhileLocalAddsInside", fileXFolderY,
                   [](E2ETest& t) {
                       t.serverRemove("Documents/y/");
                       t.serverWrite("Documents/y", "server file where folder y was");
                       t.localWrite("Documents/y/new.txt", "local file added in y while the server made it a file");
                   },
                   true}),
    caseName);

}  // namespace
}  // namespace brindle::test::e2e
