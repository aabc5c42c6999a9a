// Letter case on a server that folds it: a case-only rename on either side leaves one entry; of two
// new local names that differ only in case one goes up and the other stays here, reported, and
// nothing is deleted. "Only in case" is what the server's full case folding says, Kelvin sign and
// dotted capital I included.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// Seven pairs of names the server takes for one, and a name of its own, all new at once.
TEST_F(CaseCollisionTest, EveryTwinTheServerFoldsStaysHereToldAndUncounted) {
    const std::vector<std::pair<std::string, std::string>> twins = {
        {"stra\xC3\x9F" "e.txt", "STRASSE.txt"},
        {"\xC3\x89" "cole.txt", "\xC3\xA9" "cole.txt"},
        {"\xEF\xAC\x81le.txt", "FILE.txt"},
        {"\xCF\x83\xCE\xB1\xCF\x82.txt", "\xCE\xA3\xCE\x91\xCE\xA3.txt"},  // final sigma
        {"\xC2\xB5m.txt", "\xCE\xBCm.txt"},                                       // micro sign
        {"kelvin-\xE2\x84\xAA.txt", "kelvin-k.txt"},                               // Kelvin sign
        {"\xC4\xB0stanbul.txt", "i\xCC\x87stanbul.txt"},                          // dotted capital I
    };
    ASSERT_NO_FATAL_FAILURE(syncStart());
    std::set<std::string> sent = {"Documents/lone.txt"};
    std::set<std::string> heldBack;
    localWrite("Documents/lone.txt", "lone");
    for (const auto& [first, second] : twins) {
        localWrite("Documents/" + first, "content of " + first);
        localWrite("Documents/" + second, "content of " + second);
        // Of names going up together, the first in byte order goes.
        sent.insert("Documents/" + std::min(first, second));
        heldBack.insert("Documents/" + std::max(first, second));
    }
    checkEnd(heldBack);

    const TreeSnapshot remote = sync->serverSnapshot();
    for (const std::string& path : sent)
        EXPECT_EQ(remote.count(path), 1u) << path;
    for (const std::string& path : heldBack) {
        EXPECT_EQ(remote.count(path), 0u) << path;
        EXPECT_EQ(readAll(local(path)), "content of " + path.substr(std::string("Documents/").size()))
            << "stays here: " << path;
    }
    EXPECT_EQ(answered("PUT", "/Documents/", 412), 0) << "no twin was sent for the server to refuse";

    // Each held-back name in one notice, once.
    const std::string prefix =
        "Not uploaded, as the server does not tell them from a name that differs only in letter case: ";
    std::multiset<std::string> told;
    for (const std::string& notice : notices()) {
        if (notice.rfind(prefix, 0) != 0)
            continue;
        std::string list = notice.substr(prefix.size());
        for (size_t comma; (comma = list.find(", ")) != std::string::npos; list.erase(0, comma + 2))
            told.insert(list.substr(0, comma));
        told.insert(list);
    }
    EXPECT_EQ(told, std::multiset<std::string>(heldBack.begin(), heldBack.end()));

    // What the upload balloons count: the eight the server took, none held back.
    const std::vector<std::string> uploaded = sync->events->texts("itemUploaded");
    EXPECT_EQ(std::multiset<std::string>(uploaded.begin(), uploaded.end()),
              std::multiset<std::string>(sent.begin(), sent.end()));
}

}  // namespace
}  // namespace brindle::test::e2e
