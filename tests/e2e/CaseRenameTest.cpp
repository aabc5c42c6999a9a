// Letter case on a server that folds it: a case-only rename on either side leaves one entry; of two
// new local names that differ only in case one goes up and the other stays here, reported, and
// nothing is deleted.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/E2EFixture.h"
#include "tests/support/Files.h"

namespace brindle::test::e2e {
namespace {

void oneFile(E2ETest& t) { t.serverWrite("Documents/f.txt", "base f"); }

class CaseRenameTest : public ChangeTableTest {};

TEST_P(CaseRenameTest, OneEntryNothingDeleted) { runRow(); }

INSTANTIATE_TEST_SUITE_P(
    Rows, CaseRenameTest,
    ::testing::Values(
        ChangeCase{"LocalCaseRename", oneFile,
                   [](E2ETest& t) { t.localRename("Documents/f.txt", "Documents/F.txt"); }},
        ChangeCase{"ServerCaseRename", oneFile,
                   [](E2ETest& t) { t.serverRename("Documents/f.txt", "Documents/F.txt"); }}),
    caseName);

using CaseCollisionTest = E2ETest;

TEST_F(CaseCollisionTest, NewNamesDifferingInCaseKeepTheLoserHereAndTellIt) {
    ASSERT_NO_FATAL_FAILURE(syncStart());
    localWrite("Documents/A.txt", "upper a");
    localWrite("Documents/a.txt", "lower a, longer");
    checkEnd({"Documents/a.txt"});

    const TreeSnapshot remote = sync->serverSnapshot();
    EXPECT_EQ(remote.at("Documents/A.txt"), "upper a") << "the first in byte order goes up";
    EXPECT_EQ(readAll(local("Documents/a.txt")), "lower a, longer") << "the other stays";
    const std::vector<std::string> told = notices();
    EXPECT_EQ(std::count(told.begin(), told.end(),
                         "Not uploaded, as the server does not tell them from a name that differs only in letter "
                         "case: Documents/a.txt"),
              1)
        << ::testing::PrintToString(told);
}

}  // namespace
}  // namespace brindle::test::e2e
