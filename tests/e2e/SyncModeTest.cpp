// The account's own folders: the server's default folder deleted in the sync folder comes back
// with a warning and stays on the server; and the sync modes (own folders, all folders, a custom
// selection) decide whether a folder another user shares is kept locally. The address may be typed
// in another letter case than the server's: the server answers with its own spelling.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/E2EFixture.h"
#include "tests/support/Files.h"
#include "tests/support/RequestLog.h"

namespace brindle::test::e2e {
namespace {

namespace stdfs = std::filesystem;

constexpr char kAnna[] = "anna@example.test";
constexpr char kShared[] = "shared by anna";

// anna shares her folder Docs with alice, who may write there.
void annaSharesDocs(E2ETest& t) {
    t.control("POST", "users", R"({"login": "anna@example.test", "password": "anna-secret", "email": "anna@example.test"})");
    t.control("POST", "act",
              R"({"user": "anna@example.test", "op": "create", "path": "Docs/d.txt", "text": ")" + std::string(kShared) +
                  R"("})");
    t.control("POST", "act",
              R"({"user": "anna@example.test", "op": "share", "path": "Docs", "with": "alice@example.test", "level": "write"})");
    t.versions.allow(kShared);
}

constexpr char kAsRegistered[] = "alice@example.test";
constexpr char kUpperCased[] = "ALICE@EXAMPLE.TEST";

struct AddressCase {
    const char* name;
    const char* address;  // as the user typed it at login
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class DefaultFolderTest : public E2ETest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(DefaultFolderTest, DeletedLocallyComesBackWithAWarningAndStaysOnTheServer) {
    serverWrite("Documents/f.txt", "in the default folder");
    DriverOptions options;
    options.user = GetParam().address;
    driver(options);
    ASSERT_NO_FATAL_FAILURE(syncStart());
    control("DELETE", "log", "");
    localRemove("Documents/");
    checkEnd();
    EXPECT_EQ(readAll(local("Documents/f.txt")), "in the default folder") << "the folder came back whole";
    EXPECT_EQ(sync->serverSnapshot()["Documents/f.txt"], "in the default folder");
    for (const LoggedRequest& request : requestLog(*server))
        EXPECT_NE(request.method, "DELETE") << request.path;
    EXPECT_EQ(notices(), std::vector<std::string>{"Cannot delete system folder Documents/"});
}

INSTANTIATE_TEST_SUITE_P(Addresses, DefaultFolderTest,
                         ::testing::Values(AddressCase{"AsRegistered", kAsRegistered},
                                           AddressCase{"UpperCased", kUpperCased}),
                         [](const ::testing::TestParamInfo<AddressCase>& info) { return info.param.name; });

struct ModeCase {
    const char* name;
    const char* syncMode;
    bool sharedKept;   // anna's folder in the sync folder
    const char* address = kAsRegistered;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class SyncModeTest : public E2ETest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SyncModeTest, ModeDecidesWhetherAnotherUsersFolderIsKept) {
    const ModeCase& row = GetParam();
    annaSharesDocs(*this);
    serverWrite("Documents/own.txt", "alice's own");
    DriverOptions options;
    options.syncMode = row.syncMode;
    options.user = row.address;
    driver(options);
    const std::set<std::string> shared{std::string(kAnna) + "/"};
    ASSERT_NO_FATAL_FAILURE(syncStart(shared));
    localWrite("Documents/here.txt", "made here");
    serverWrite("Documents/there.txt", "made there");
    checkEnd(shared);

    EXPECT_EQ(readAll(local("Documents/there.txt")), "made there") << "the own folder syncs in every mode";
    const stdfs::path annaDocs = local(std::string(kAnna) + "/Docs/d.txt");
    if (row.sharedKept) {
        EXPECT_EQ(readAll(annaDocs), kShared);
    } else {
        EXPECT_FALSE(stdfs::exists(local(kAnna))) << "another user's folder was kept";
    }
    EXPECT_EQ(sync->serverSnapshot(kAnna), (TreeSnapshot{{"Docs/", ""}, {"Docs/d.txt", kShared}}))
        << "anna's tree changes in no mode";
}

INSTANTIATE_TEST_SUITE_P(Modes, SyncModeTest,
                         ::testing::Values(ModeCase{"OwnFolders", "0", false},
                                           ModeCase{"AllFolders", "1", true},
                                           ModeCase{"CustomSelection", "2", true},
                                           // Only mode 0 compares the address with the owner.
                                           ModeCase{"OwnFoldersAddressUpperCased", "0", false, kUpperCased}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace brindle::test::e2e
