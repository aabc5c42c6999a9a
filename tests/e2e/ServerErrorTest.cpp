// Server errors: a PUT answered 500 or 507, a MKCOL answered 503 and a DELETE answered 403 once, a
// folder whose listing fails for good, listings refused once at a start, and a refused login. A
// failed command or listing is tried again after its back-off while the rest syncs; the refused
// login reaches the application's handler.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/E2EFixture.h"
#include "tests/support/RequestLog.h"
#include "tests/support/WaitFor.h"

namespace brindle::test::e2e {
namespace {

void withFiles(E2ETest& t) {
    t.serverWrite("Documents/f.txt", "base f");
    t.serverWrite("Documents/D/d.txt", "base d");
}

struct FailedOnce {
    const char* name;
    const char* fault;  // for the faults call
    std::function<void(E2ETest&)> change;
    const char* method;
    const char* path;
    int status;
};

void PrintTo(const FailedOnce& c, std::ostream* os) { *os << c.name; }

class FailedOnceTest : public E2ETest, public ::testing::WithParamInterface<FailedOnce> {};

TEST_P(FailedOnceTest, TriedAgainAfterTheBackOffWhileTheRestSyncs) {
    const FailedOnce& row = GetParam();
    withFiles(*this);
    ASSERT_NO_FATAL_FAILURE(syncStart());
    control("POST", "faults", row.fault);
    row.change(*this);
    localWrite("Documents/other.txt", "another change meanwhile");
    checkEnd();
    EXPECT_EQ(answered(row.method, row.path, row.status), 1) << "the fault was met";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FailedOnceTest,
    ::testing::Values(
        FailedOnce{"Put500", R"({"method": "PUT", "path": "/Documents/up.txt$", "action": "status", "status": 500})",
                   [](E2ETest& t) { t.localWrite("Documents/up.txt", "uploaded after a 500"); }, "PUT",
                   "/Documents/up.txt", 500},
        FailedOnce{"Put507", R"({"method": "PUT", "path": "/Documents/up.txt$", "action": "status", "status": 507})",
                   [](E2ETest& t) { t.localWrite("Documents/up.txt", "uploaded after a 507"); }, "PUT",
                   "/Documents/up.txt", 507},
        FailedOnce{"NewFolderMkcol503WithAFolderInside",
                   R"({"method": "MKCOL", "path": "/Documents/N/$", "action": "status", "status": 503})",
                   [](E2ETest& t) {
                       t.localMkdir("Documents/N/");
                       t.localMkdir("Documents/N/sub/");
                   },
                   "MKCOL", "/Documents/N/", 503}),
    [](const ::testing::TestParamInfo<FailedOnce>& info) { return info.param.name; });

using ServerErrorTest = E2ETest;

// A refusal by the server's access list: the delete is given up, the server keeps the file, and
// nothing else waits for it.
TEST_F(ServerErrorTest, DeleteRefusedWith403IsGivenUp) {
    withFiles(*this);
    ASSERT_NO_FATAL_FAILURE(syncStart());
    control("POST", "faults", R"({"method": "DELETE", "path": "/Documents/f.txt$", "action": "status", "status": 403})");
    localRemove("Documents/f.txt");
    localWrite("Documents/other.txt", "another change meanwhile");
    checkEnd({"Documents/f.txt"});
    EXPECT_EQ(sync->serverSnapshot()["Documents/f.txt"], "base f");
    EXPECT_EQ(answered("DELETE", "/Documents/f.txt", 403), 1);
}

TEST_F(ServerErrorTest, FolderWhoseListingFailsForGoodHoldsUpNothingElse) {
    withFiles(*this);
    ASSERT_NO_FATAL_FAILURE(syncStart());
    control("POST", "faults",
            R"({"method": "PROPFIND", "path": "/Documents/D/$", "action": "status", "status": 500, "count": 1000000})");
    serverWrite("Documents/D/new there.txt", "made there, its folder cannot be listed");
    localWrite("Documents/D/new here.txt", "made here in the folder that cannot be listed");
    localWrite("Documents/elsewhere.txt", "made here elsewhere");
    EXPECT_TRUE(waitFor([this] { return sync->serverSnapshot()["Documents/elsewhere.txt"] == "made here elsewhere"; },
                        kConvergeDeadline))
        << "the rest syncs";
    EXPECT_EQ(sync->serverSnapshot()["Documents/D/d.txt"], "base d") << "nothing deleted unseen";
    control("DELETE", "faults", "");
    checkEnd();
}

// The walk of the server's tree at a start is all that finds what changed there while the client
// was away; a folder it could not list (here the account's root, or a folder in it, refused once) is
// walked again, with all below it, once its back-off is due.
struct UnlistedAtStart {
    const char* name;
    const char* fault;
};

void PrintTo(const UnlistedAtStart& c, std::ostream* os) { *os << c.name; }

class UnlistedAtStartTest : public E2ETest, public ::testing::WithParamInterface<UnlistedAtStart> {};

TEST_P(UnlistedAtStartTest, ItsTreeIsWalkedWhenDue) {
    withFiles(*this);
    ASSERT_NO_FATAL_FAILURE(syncStart());
    sync->shutDown();
    serverWrite("Documents/D/d.txt", "changed while the client was away");
    serverWrite("Documents/D/Deep/new.txt", "made while the client was away");
    control("POST", "faults", GetParam().fault);
    ASSERT_NO_FATAL_FAILURE(sync->start());
    checkEnd();
    EXPECT_EQ(sync->localSnapshot()["Documents/D/d.txt"], "changed while the client was away");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UnlistedAtStartTest,
    ::testing::Values(
        UnlistedAtStart{"AccountRoot", R"({"method": "PROPFIND", "path": "^/webdav/alice[^/]*/$", "depth": "1",
                                           "action": "status", "status": 500, "count": 1})"},
        UnlistedAtStart{"FolderAboveTheChange", R"({"method": "PROPFIND", "path": "/Documents/$", "depth": "1",
                                                    "action": "status", "status": 503, "count": 1})"},
        UnlistedAtStart{"FolderOfTheChange", R"({"method": "PROPFIND", "path": "/Documents/D/$", "depth": "1",
                                                 "action": "status", "status": 500, "count": 1})"}),
    [](const ::testing::TestParamInfo<UnlistedAtStart>& info) { return info.param.name; });

TEST_F(ServerErrorTest, RefusedLoginReachesTheHandler) {
    withFiles(*this);
    ASSERT_NO_FATAL_FAILURE(syncStart());
    // Two: the first challenge is answered once more.
    control("POST", "faults", R"({"method": "*", "path": "^/webdav/", "action": "status", "status": 401, "count": 2})");
    localWrite("Documents/after.txt", "made when the login was refused");
    ASSERT_TRUE(waitFor(
        [this] {
            for (const std::string& text : sync->relayed())
                if (text.find("Authentication") != std::string::npos)
                    return true;
            return false;
        },
        kConvergeDeadline))
        << ::testing::PrintToString(sync->relayed());
}

}  // namespace
}  // namespace brindle::test::e2e
