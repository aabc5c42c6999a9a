// Folders another user shares with the account (kept locally below her address, in sync mode 1):
// what is made in a share alice may write is created there at its owner; what alice may not put
// there (a read-only share, a folder of anna's that is not shared, a share since revoked) moves
// once into alice's default folder and is uploaded there, and never reaches anna's folders.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/E2EFixture.h"
#include "tests/support/WaitFor.h"

namespace brindle::test::e2e {
namespace {

constexpr char kAnna[] = "anna@example.test";
constexpr char kAsRegistered[] = "alice@example.test";
constexpr char kUpperCased[] = "ALICE@EXAMPLE.TEST";

// anna's tree before each row: Docs shared with alice for writing, Photos for reading only, Notes
// not shared.
const TreeSnapshot kAnnaTree{{"Docs/", ""},         {"Docs/d.txt", "anna's d"}, {"Notes/", ""},
                             {"Notes/n.txt", "anna's n"}, {"Photos/", ""},       {"Photos/p.txt", "anna's p"}};

void annaShares(E2ETest& t) {
    t.control("POST", "users", R"({"login": "anna@example.test", "password": "anna-secret", "email": "anna@example.test"})");
    for (const auto& [path, content] : kAnnaTree) {
        if (path.back() == '/')
            continue;
        t.control("POST", "act",
                  R"({"user": "anna@example.test", "op": "create", "path": ")" + path + R"(", "text": ")" + content +
                      R"("})");
        t.versions.allow(content);
    }
    t.control("POST", "act",
              R"({"user": "anna@example.test", "op": "share", "path": "Docs", "with": "alice@example.test", "level": "write"})");
    t.control("POST", "act",
              R"({"user": "anna@example.test", "op": "share", "path": "Photos", "with": "alice@example.test", "level": "read"})");
}

struct ShareCase {
    const char* name;
    std::function<void(E2ETest&)> change;
    bool offline;  // the change is made while no runtime runs
    std::vector<std::string> sharedAfter;  // anna's folders alice still sees
    TreeSnapshot annaAfter;                // anna's tree at the end
    std::set<std::string> moved;           // paths that must end below the default folder (as made)
    const char* address = kAsRegistered;   // as alice typed it at login
};

void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

TreeSnapshot plus(TreeSnapshot tree, const TreeSnapshot& more) {
    tree.insert(more.begin(), more.end());
    return tree;
}

class SharesTest : public E2ETest, public ::testing::WithParamInterface<ShareCase> {
protected:
    // alice's server tree with the folders anna shares with her below "anna@example.test/", as the
    // sync folder keeps them.
    TreeSnapshot accountView(const std::vector<std::string>& shared) const {
        TreeSnapshot view = sync->serverSnapshot();
        if (shared.empty())
            return view;
        view[std::string(kAnna) + "/"] = std::string();
        for (const auto& [path, content] : sync->serverSnapshot(kAnna))
            for (const std::string& folder : shared)
                if (path.rfind(folder + "/", 0) == 0)
                    view[std::string(kAnna) + "/" + path] = content;
        return view;
    }
};

TEST_P(SharesTest, MadeWhereAliceMayWriteElseMovedOnceIntoHerDefaultFolder) {
    const ShareCase& row = GetParam();
    annaShares(*this);
    DriverOptions options;
    options.syncMode = "1";
    options.user = row.address;
    driver(options);
    const std::set<std::string> annas{std::string(kAnna) + "/"};
    ASSERT_NO_FATAL_FAILURE(syncStart(annas));
    EXPECT_EQ(sync->localSnapshot(), accountView({"Docs", "Photos"})) << "the shares arrive, Notes does not";
    versions.startFrom(sync->localSnapshot(), accountView({"Docs", "Photos"}));

    if (row.offline)
        sync->shutDown();
    row.change(*this);
    if (row.offline) {
        ASSERT_NO_FATAL_FAILURE(sync->start());
    }
    checkEnd(annas);
    EXPECT_TRUE(waitFor([&] { return sync->localSnapshot() == accountView(row.sharedAfter); }, kConvergeDeadline))
        << VersionOracle::describe(sync->localSnapshot(), accountView(row.sharedAfter));
    versions.check(sync->localSnapshot(), accountView(row.sharedAfter), {});

    EXPECT_EQ(sync->serverSnapshot(kAnna), row.annaAfter) << "anna's tree";
    const TreeSnapshot here = sync->localSnapshot();
    for (const std::string& path : row.moved)
        EXPECT_TRUE(here.count("Documents/" + path)) << path << " not moved into the default folder";
    for (const auto& [path, content] : here)
        EXPECT_EQ(path.find("(copy)"), std::string::npos) << "moved more than once: " << path;
    size_t moves = 0;
    for (const std::string& text : notices())
        moves += text.rfind("Cannot upload", 0) == 0 ? 1 : 0;
    EXPECT_EQ(moves, row.moved.empty() ? 0u : 1u) << "moves told: " << ::testing::PrintToString(notices());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SharesTest,
    ::testing::Values(
        ShareCase{"FileIntoAWritableShare",
                  [](E2ETest& t) { t.localWrite("anna@example.test/Docs/new.txt", "alice's new in Docs"); },
                  false,
                  {"Docs", "Photos"},
                  plus(kAnnaTree, {{"Docs/new.txt", "alice's new in Docs"}}),
                  {}},
        ShareCase{"FolderIntoAWritableShare",
                  [](E2ETest& t) { t.localWrite("anna@example.test/Docs/Sub/s.txt", "alice's in Docs/Sub"); },
                  false,
                  {"Docs", "Photos"},
                  plus(kAnnaTree, {{"Docs/Sub/", ""}, {"Docs/Sub/s.txt", "alice's in Docs/Sub"}}),
                  {}},
        ShareCase{"FolderIntoAReadOnlyShare",
                  [](E2ETest& t) { t.localWrite("anna@example.test/Photos/Sub/q.txt", "alice's in Photos/Sub"); },
                  false,
                  {"Docs", "Photos"},
                  kAnnaTree,
                  {"anna@example.test/Photos/Sub/q.txt"}},
        // The server's access lists name alice in its own spelling, not in the one she typed.
        ShareCase{"FolderIntoAWritableShareAddressUpperCased",
                  [](E2ETest& t) { t.localWrite("anna@example.test/Docs/Sub/s.txt", "alice's in Docs/Sub"); },
                  false,
                  {"Docs", "Photos"},
                  plus(kAnnaTree, {{"Docs/Sub/", ""}, {"Docs/Sub/s.txt", "alice's in Docs/Sub"}}),
                  {},
                  kUpperCased},
        ShareCase{"FolderIntoAReadOnlyShareAddressUpperCased",
                  [](E2ETest& t) { t.localWrite("anna@example.test/Photos/Sub/q.txt", "alice's in Photos/Sub"); },
                  false,
                  {"Docs", "Photos"},
                  kAnnaTree,
                  {"anna@example.test/Photos/Sub/q.txt"},
                  kUpperCased},
        ShareCase{"FileIntoAFolderNotShared",
                  [](E2ETest& t) { t.localWrite("anna@example.test/Notes/x", "alice's in Notes"); },
                  false,
                  {"Docs", "Photos"},
                  kAnnaTree,
                  {"anna@example.test/Notes/x"}},
        ShareCase{"EditInAShareSinceRevoked",
                  [](E2ETest& t) {
                      t.control("POST", "act",
                                R"({"user": "anna@example.test", "op": "share", "path": "Docs", "with": "alice@example.test", "level": "none"})");
                      t.localWrite("anna@example.test/Docs/d.txt", "alice's edit after the revocation");
                  },
                  true,
                  {"Photos"},
                  kAnnaTree,
                  {"anna@example.test/Docs/d.txt"}}),
    [](const ::testing::TestParamInfo<ShareCase>& info) { return info.param.name; });

}  // namespace
}  // namespace brindle::test::e2e
