// The folder-id mapping against the test server and a real "kxmetadata.db": what a pair resolves to
// (from the table without a request, from the server once and then stored, or nothing), where
// another user's folders land in the sync folder, a tree stored twice over and one whose store fails
// half-way, and the rows a moved folder leaves behind.
#include "core/src/modules/KXRootMapper.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "core/src/modules/KXSyncKestrixDirectoryList.h"
#include "tests/corelib/db/DbTestSupport.h"
#include "tests/support/RequestLog.h"
#include "tests/support/SharedTestServer.h"

namespace kx::test {
namespace {

using rv::db::now;
using rv::db::test::into;
using rv::fs::RVPath;

// Logins are the e-mail addresses, as the server names the owners in its notifications.
constexpr char kAlice[] = "alice@example.test";
constexpr char kAnna[] = "anna@example.test";
constexpr char kRoot[] = "/webdav/alice@example.test/";

constexpr char kFixture[] = R"({
    "users": [
        {"login": "alice@example.test", "password": "alice-secret", "email": "alice@example.test"},
        {"login": "anna@example.test", "password": "anna-secret", "email": "anna@example.test"}],
    "folders": [{"user": "alice@example.test", "path": "Mine/Deep"},
                {"user": "alice@example.test", "path": "It's"},
                {"user": "anna@example.test", "path": "Docs/sub"},
                {"user": "anna@example.test", "path": "Private"}],
    "shares": [{"owner": "anna@example.test", "path": "Docs", "user": "alice@example.test", "level": "read"}]})";

// A listing made up of given records, for trees the server would not send.
class GivenListing : public KXIDirectoryList {
public:
    explicit GivenListing(const std::vector<KXFile>& records) {
        for (const KXFile& record : records)
            dirs.emplace(record.path, record);
    }
    RVPath getDirectory() const override { return RVPath(); }
    RVPath getRoot() const override { return RVPath(kRoot); }
};

KXFile collection(const std::string& path, const std::string& id, const std::string& owner = kAlice) {
    KXFile record{RVPath(path)};
    record.isDirectory = true;
    record.isFileCollection = true;
    record.collectionId = id;
    record.collectionOwner = owner;
    return record;
}

class KXRootMapperTest : public brindle::test::SharedTestServer<rv::db::test::DbTest> {
protected:
    void SetUp() override {
        DbTest::SetUp();
        ASSERT_TRUE(server->ready()) << server->readyLine();
        ASSERT_EQ(server->control("POST", "reset", kFixture).status, 200);
        ASSERT_TRUE(listingClient.init(server->httpUrl(), kAlice, "alice-secret"));
        listingClient.setRootPath(kRoot);
        mapper = std::make_unique<KXRootMapper>(RVPath(path), listingClient);
    }

    std::string itemId(const std::string& user, const std::string& folder) {
        const auto reply = server->control("GET", "node?user=" + user + "&path=" + folder);
        return nlohmann::json::parse(reply.body).value("item_id", std::string());
    }
    void act(const std::string& json) { ASSERT_EQ(server->control("POST", "act", json).status, 200) << json; }
    void clearLog() { ASSERT_EQ(server->control("DELETE", "log").status, 200); }

    std::vector<std::string> rows() {
        std::vector<std::string> all;
        auto session = open();
        session << "select collectionOwner || ' ' || collectionId || ' ' || path from roots_mapping order by path"
                << into(all) << now;
        return all;
    }

    // The tree of the account's own folders, as the module's start lists it.
    rv::RVAutoPtr<KXIDirectoryList> ownTree() {
        return new KXSyncKestrixDirectoryList(listingClient, RVPath(), RVPath(kRoot), nullptr, true,
                                              KXIDirectoryList::LIST_DIRECTORIES, false);
    }

    KXWebdavClient listingClient;
    std::unique_ptr<KXRootMapper> mapper;
};

TEST_F(KXRootMapperTest, TheTrashIsNoFolderWhateverTheTableHolds) {
    mapper->insertMapping(collection("Trash/", KXRootMapper::kTrashId));
    clearLog();
    EXPECT_EQ(mapper->resolveIdToPath(kAlice, KXRootMapper::kTrashId), "");
    EXPECT_TRUE(brindle::test::requestLog(*server).empty());
}

TEST_F(KXRootMapperTest, AStoredPairAnswersWithoutARequestEvenAfterTheFolderMoved) {
    mapper->storeTree(ownTree());
    const std::string id = itemId(kAlice, "Mine/Deep");
    act(R"({"user": "alice@example.test", "op": "rename", "path": "Mine/Deep", "to": "Moved"})");
    clearLog();
    EXPECT_EQ(mapper->resolveIdToPath(kAlice, id), "Mine/Deep/");
    EXPECT_TRUE(brindle::test::requestLog(*server).empty());
}

TEST_F(KXRootMapperTest, AMovedFolderForgottenIsAskedForAgainAndStored) {
    mapper->storeTree(ownTree());
    const std::string id = itemId(kAlice, "Mine");
    act(R"({"user": "alice@example.test", "op": "rename", "path": "Mine", "to": "Ours"})");
    mapper->removeMapping(kAlice, id);
    // The folder below it was known by its old path too.
    EXPECT_EQ(rows(), std::vector<std::string>{kAlice + std::string(" ") + itemId(kAlice, "It's") + " It's/"});
    EXPECT_EQ(mapper->resolveIdToPath(kAlice, id), "Ours/");
    clearLog();
    EXPECT_EQ(mapper->resolveIdToPath(kAlice, id), "Ours/");
    EXPECT_TRUE(brindle::test::requestLog(*server).empty());
}

TEST_F(KXRootMapperTest, APairNeitherStoredNorOnTheServerIsNothingAndStoresNothing) {
    EXPECT_EQ(mapper->resolveIdToPath(kAlice, "no-such-id"), "");
    EXPECT_EQ(mapper->resolveIdToPath(kAnna, itemId(kAnna, "Private")), "");  // not shared with alice
    EXPECT_TRUE(rows().empty());
}

TEST_F(KXRootMapperTest, TheAccountRootIsNoFolderOfTheSync) {
    EXPECT_EQ(mapper->resolveIdToPath(kAlice, itemId(kAlice, "")), "");
    EXPECT_TRUE(rows().empty());
}

TEST_F(KXRootMapperTest, AnotherUsersFolderLandsBelowItsOwnersFolder) {
    // Relative to the account's root it would read "../anna@example.test/Docs/sub/".
    EXPECT_EQ(mapper->resolveIdToPath(kAnna, itemId(kAnna, "Docs/sub")), "anna@example.test/Docs/sub/");
    EXPECT_EQ(mapper->resolveIdToPath(kAnna, itemId(kAnna, "Docs")), "anna@example.test/Docs/");
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(KXRootMapperTest, RecordsOfServerCollectionsStayInsideTheSyncFolder) {
    struct Case {
        const char* name;
        const char* href;
        const char* mapped;
    };
    const Case cases[] = {
        {"own folder", "/webdav/alice@example.test/Mine/Deep/", "Mine/Deep/"},
        {"own folder in another letter case", "/webdav/ALICE@example.test/Mine/", "Mine/"},
        {"other user's folder", "/webdav/anna@example.test/Docs/", "anna@example.test/Docs/"},
        {"the account root", "/webdav/alice@example.test/", ""},
        {"the users' root", "/webdav/", ""},
        {"outside the users' root", "/principals/anna/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KXWebdavResource resource("127.0.0.1", c.href, "<D:collection/><KX:filecollection/>", "", "", "", "",
                                        kAnna, "7", "", "", "0");
        EXPECT_EQ(KXRootMapper::mappedRecord(resource, RVPath(kRoot)).path, c.mapped);
    }
}

TEST_F(KXRootMapperTest, ATreeWithACollectionTwiceKeepsTheLaterRow) {
    KXFile first = collection("A/", "7");
    KXFile second = collection("B/", "7");
    mapper->storeTree(new GivenListing({first, second}));
    EXPECT_EQ(rows(), std::vector<std::string>{kAlice + std::string(" 7 B/")});
}

TEST_F(KXRootMapperTest, QuotesAreStoredAndFoundUnchanged) {
    mapper->insertMapping(collection("It's/", "id'1", "o'neil@example.test"));
    EXPECT_EQ(mapper->resolveIdToPath("o'neil@example.test", "id'1"), "It's/");
    mapper->storeTree(ownTree());
    clearLog();
    EXPECT_EQ(mapper->resolveIdToPath(kAlice, itemId(kAlice, "It's")), "It's/");
    EXPECT_TRUE(brindle::test::requestLog(*server).empty());
}

TEST_F(KXRootMapperTest, ATreeReplacesTheRowsOfTheLastOne) {
    mapper->insertMapping(collection("Gone/", "old"));
    mapper->storeTree(ownTree());
    EXPECT_EQ(rows().size(), 3u);  // It's/, Mine/, Mine/Deep/
    clearLog();
    EXPECT_EQ(mapper->resolveIdToPath(kAlice, "old"), "");
}

TEST_F(KXRootMapperTest, PathsThatLeaveTheSyncFolderAreNeverStored) {
    for (const char* path : {"../bob/Docs/", "/etc/", "a/../../b/"}) {
        KXFile record = collection("x/", "id");
        record.path = path;
        mapper->insertMapping(record);
    }
    EXPECT_TRUE(rows().empty());
}

TEST_F(KXRootMapperTest, ATreeThatFailsHalfWayLeavesTheLastTreeInForce) {
    mapper->storeTree(new GivenListing({collection("A/", "1"), collection("B/", "2")}));
    {
        auto session = open();
        session << "CREATE TRIGGER refuse BEFORE INSERT ON roots_mapping WHEN NEW.collectionId = 'bad' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END"
                << now;
    }
    mapper->storeTree(new GivenListing({collection("C/", "3"), collection("D/", "bad"), collection("E/", "5")}));
    EXPECT_EQ(rows(), (std::vector<std::string>{kAlice + std::string(" 1 A/"), kAlice + std::string(" 2 B/")}));
    EXPECT_EQ(mapper->resolveIdToPath(kAlice, "1"), "A/");
}

// ---- forgetting and moving the folders below a folder ----

struct BelowCase {
    const char* name;
    std::vector<const char*> serverFolders;  // alice's, made before the rows are stored
    const char* folder;                      // the folder forgotten or moved, as stored
    // Server steps after the rows are stored ("from>to" renames, else a folder made); none: the
    // folder is forgotten, else it is mapped again where the server now has it.
    std::vector<const char*> moves;
    std::vector<std::string> after;  // the stored paths, sorted
};

void PrintTo(const BelowCase& c, std::ostream* out) { *out << c.name; }

// Rows that LIKE would take for rows below "Docs/" or "a_b/": another letter case, and a "_" read as
// any one character. They must come through every row untouched.
const std::vector<std::string> kTwins = {"DOCS/", "axb/", "axb/in/", "docs/x/"};

std::vector<std::string> withTwins(std::vector<std::string> paths) {
    paths.insert(paths.end(), kTwins.begin(), kTwins.end());
    std::sort(paths.begin(), paths.end());
    return paths;
}

const BelowCase kBelowCases[] = {
    {"ForgottenInItsOwnLetterCase", {"Docs/in"}, "Docs/", {}, withTwins({})},
    {"ForgottenWithAnUnderscore", {"a_b/in"}, "a_b/", {}, withTwins({})},
    {"MovedInItsOwnLetterCase", {"Docs/in"}, "Docs/", {"Docs>Moved"}, withTwins({"Moved/", "Moved/in/"})},
    {"MovedWithAnUnderscore", {"a_b/in"}, "a_b/", {"a_b>Moved"}, withTwins({"Moved/", "Moved/in/"})},
    // Its new row lies below its old place: it is written once, not moved along with the rows below.
    {"MovedBelowItsOldPlace", {"A/B"}, "A/", {"A>T", "A", "T>A/X"}, withTwins({"A/X/", "A/X/B/"})},
};

class BelowTest : public KXRootMapperTest, public ::testing::WithParamInterface<BelowCase> {
protected:
    std::vector<std::string> paths() {
        std::vector<std::string> all;
        auto session = open();
        session << "select path from roots_mapping order by path" << into(all) << now;
        return all;
    }
};

TEST_P(BelowTest, TouchesExactlyTheRowsAtAndBelowTheFolder) {
    const BelowCase& c = GetParam();
    for (const char* folder : c.serverFolders)
        act(R"({"user": "alice@example.test", "op": "mkdir", "path": ")" + std::string(folder) + R"("})");
    mapper->storeTree(ownTree());
    for (size_t i = 0; i < kTwins.size(); ++i)
        mapper->insertMapping(collection(kTwins[i], "twin" + std::to_string(i)));
    std::string stored(c.folder);
    stored.pop_back();
    const std::string id = itemId(kAlice, stored);
    ASSERT_FALSE(id.empty());
    for (const char* move : c.moves) {
        const std::string step(move);
        const size_t arrow = step.find('>');
        if (arrow == std::string::npos)
            act(R"({"user": "alice@example.test", "op": "mkdir", "path": ")" + step + R"("})");
        else
            act(R"({"user": "alice@example.test", "op": "rename", "path": ")" + step.substr(0, arrow) +
                R"(", "to": ")" + step.substr(arrow + 1) + R"("})");
    }
    if (c.moves.empty()) {
        mapper->removeMapping(kAlice, id);
    } else {
        EXPECT_EQ(mapper->remapMoved(kAlice, id), c.folder);
    }
    std::vector<std::string> expected = c.after;
    // The fixture's own folders lie apart from every row's folder.
    for (const char* own : {"It's/", "Mine/", "Mine/Deep/"})
        expected.push_back(own);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths(), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, BelowTest, ::testing::ValuesIn(kBelowCases),
                         [](const ::testing::TestParamInfo<BelowCase>& info) { return std::string(info.param.name); });

TEST(KXRootMapperOpenTest, ADatabaseThatCannotBeOpenedThrowsItsPath) {
    rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector);
    KXWebdavClient client;
    const std::string path = "/nonexistent-folder/kxmetadata.db";
    try {
        KXRootMapper mapper{RVPath(path), client};
        ADD_FAILURE() << "a mapping opened " << path;
    } catch (const rv::RVException& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace kx::test
