// The server directory listing: one table of answers (from a canned-answer server on 127.0.0.1, so
// that hostile hrefs the test server never sends can be served) to records, ignored flag and the
// requests sent; and an ignored listing of another owner's folder against the diff, with the test
// server and the real journal: no delete results and the local files stay.
#include "core/src/modules/KXSyncKestrixDirectoryList.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/src/KXDiffPool.h"
#include "core/src/common/KXBlacklist.h"
#include "tests/core/src/DiffPoolFixture.h"
#include "tests/corelib/db/DbTestSupport.h"
#include "tests/support/CannedServer.h"
#include "tests/support/Files.h"
#include "tests/support/SharedTestServer.h"

namespace kx::test {
namespace {

using brindle::test::CannedServer;
using brindle::test::multistatus;
using brindle::test::multistatusReply;
using brindle::test::response;
using rv::fs::RVPath;

// The owner that folder() writes when no other is given. The client of the table test logs in as
// "alice", so the owner filters compare against this longer form and not against the login name.
constexpr char kAlice[] = "alice@example.test";
constexpr char kBob[] = "bob@example.test";

// One collection entry of a multistatus answer. The type is placed next to the D:collection
// element and decides whether the folder is shown. An empty owner still writes the element, just
// with nothing in it, as the row for the top "/webdav/" does.
std::string folder(const std::string& href, const std::string& type = "<KX:filecollection/>",
                   const std::string& owner = kAlice) {
    return response(href, "<D:resourcetype><D:collection/>" + type + "</D:resourcetype><KX:collectionowner>" +
                              owner + "</KX:collectionowner>");
}

// One file entry. The empty resourcetype is what makes it a file, and it names no owner. The
// length is text, so it goes into the answer exactly as a row gives it.
std::string file(const std::string& href, const std::string& length = "1") {
    return response(href, "<D:resourcetype/><D:getcontentlength>" + length + "</D:getcontentlength>");
}

// The entry for the listed directory itself, which the server sends along with its children. The
// table below is built from this string while static objects are initialised, so it has to be
// defined above the table in this file.
const std::string kSelf = folder("/webdav/alice/dir/");
// A complete raw reply. The zero length and the closed connection tell the client that no body
// follows, so it does not wait for one.
const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// One row of the table, filled by position: a new field in the middle shifts the values of every
// row after it.
struct ListingCase {
    const char* name;
    // Record paths are relative to this root, and root plus directory gives the request path:
    // "/webdav/" and "bob/Docs/" ask for "/webdav/bob/Docs/" and yield "bob/Docs/a.txt".
    const char* root;
    const char* directory;
    bool recursive;
    KXIDirectoryList::ListFilter filter;
    // When set, an account root is kept only after a further SEARCH below it, so the expected
    // requests grow by one for each account root in the answer.
    bool requireFileCollection;
    const char* blockedOwner;  // the sync mode's filter hides directories of this owner; nullptr: none
    // Request path to the responses of its answer; a path not here is answered 404.
    std::map<std::string, std::string> answers;
    // Compared in the listing's own order, without sorting, so a row has to name its folders in
    // the order of the map's keys.
    std::vector<std::string> dirs;   // "path"
    std::vector<std::string> files;  // "path size"
    // Tells an empty listing from one that was left out on purpose. Both have no records, but only
    // the first may be read as "the folder has nothing in it".
    bool ignored;
    // Compared in the order sent. A PROPFIND ends with its depth, "1" or "infinity", after the
    // protocol version, while a SEARCH has nothing there.
    std::vector<std::string> requests;  // "METHOD path Depth" as sent
};

// The test framework finds this by the argument's type and prints the name of a failing row
// instead of the raw bytes of the struct.
void PrintTo(const ListingCase& c, std::ostream* out) { *out << c.name; }

// What a one-level listing of the usual directory sends: a single PROPFIND with depth 1, whatever
// the filter asks for, as long as it asks for something.
const std::string kListOne = "PROPFIND /webdav/alice/dir/ HTTP/1.1 1";
const KXIDirectoryList::ListFilter kAll = KXIDirectoryList::LIST_ALL;
const KXIDirectoryList::ListFilter kDirs = KXIDirectoryList::LIST_DIRECTORIES;

// Each row changes one thing against the plain listing. Hostile rows also carry "ok.txt", so a
// listing that gave up at the bad entry would fail just like one that took it.
// "/webdav/alice/dirx/y.txt" begins with the text of the directory's path up to its last slash, so
// a prefix check that ignores that slash would let it in. Names are decoded once: "a%20b%25.txt"
// becomes "a b%.txt". In the account root row alice stays because of "Cal/Docs/", although "Cal/"
// itself is of no shown type, and bob goes because his answer holds just his root.
const ListingCase kListingCases[] = {
    // The directory itself is no entry; a collection of none of the shown types is left out.
    {"TwoFilesAndAFileCollection", "/webdav/alice/", "dir/", false, kAll, false, nullptr,
     {{"/webdav/alice/dir/", kSelf + file("/webdav/alice/dir/a.txt") + file("/webdav/alice/dir/b.txt", "2") +
                                 folder("/webdav/alice/dir/sub/") + folder("/webdav/alice/dir/cal/", "<X:cal xmlns:X=\"urn:x\"/>")}},
     {"dir/sub/"}, {"dir/a.txt 1", "dir/b.txt 2"}, false, {kListOne}},
    {"FoldersOnly", "/webdav/alice/", "dir/", false, kDirs, false, nullptr,
     {{"/webdav/alice/dir/", kSelf + file("/webdav/alice/dir/a.txt") + folder("/webdav/alice/dir/sub/")}},
     {"dir/sub/"}, {}, false, {kListOne}},
    {"FilesOnlyNeverTakeAFolderForAFile", "/webdav/alice/", "dir/", false, KXIDirectoryList::LIST_FILES, false,
     nullptr, {{"/webdav/alice/dir/", kSelf + file("/webdav/alice/dir/a.txt") + folder("/webdav/alice/dir/sub/")}},
     {}, {"dir/a.txt 1"}, false, {kListOne}},
    {"NothingAskedSendsNoRequest", "/webdav/alice/", "dir/", false, static_cast<KXIDirectoryList::ListFilter>(0),
     false, nullptr, {{"/webdav/alice/dir/", kSelf + file("/webdav/alice/dir/a.txt")}}, {}, {}, false, {}},
    {"MissingFolderIsEmptyNotIgnored", "/webdav/alice/", "dir/", false, kAll, false, nullptr, {}, {}, {}, false,
     {kListOne}},
    // Sync mode 0: the folder of another owner lists nothing, and says so.
    {"FolderOfAnotherOwnerIsIgnored", "/webdav/", "bob/Docs/", false, kAll, false, kBob,
     {{"/webdav/bob/Docs/", folder("/webdav/bob/Docs/", "<KX:filecollection/>", kBob) +
                                file("/webdav/bob/Docs/a.txt") + folder("/webdav/bob/Docs/sub/", "<KX:filecollection/>", kBob)}},
     {}, {}, true, {"PROPFIND /webdav/bob/Docs/ HTTP/1.1 1"}},
    {"FolderOfAnotherOwnerListedWithoutTheFilter", "/webdav/", "bob/Docs/", false, kAll, false, nullptr,
     {{"/webdav/bob/Docs/", folder("/webdav/bob/Docs/", "<KX:filecollection/>", kBob) +
                                file("/webdav/bob/Docs/a.txt")}},
     {}, {"bob/Docs/a.txt 1"}, false, {"PROPFIND /webdav/bob/Docs/ HTTP/1.1 1"}},
    {"SubFolderOfAnotherOwnerLeftOut", "/webdav/alice/", "dir/", false, kAll, false, kBob,
     {{"/webdav/alice/dir/", kSelf + folder("/webdav/alice/dir/mine/") +
                                 folder("/webdav/alice/dir/theirs/", "<KX:filecollection/>", kBob)}},
     {"dir/mine/"}, {}, false, {kListOne}},
    // An account root counts only when a file collection lies somewhere below it.
    {"AccountRootNeedsAFileCollectionBelow", "/webdav/", "", false, kDirs, true, nullptr,
     {{"/webdav/", folder("/webdav/", "<KX:account-root-ancestor/>", "") +
                       folder("/webdav/alice/", "<KX:account-root/>") +
                       folder("/webdav/bob/", "<KX:account-root/>", kBob)},
      {"/webdav/alice/", folder("/webdav/alice/", "<KX:account-root/>") +
                             folder("/webdav/alice/Cal/", "<X:cal xmlns:X=\"urn:x\"/>") +
                             folder("/webdav/alice/Cal/Docs/")},
      {"/webdav/bob/", folder("/webdav/bob/", "<KX:account-root/>", kBob)}},
     {"alice/"}, {}, false,
     {"PROPFIND /webdav/ HTTP/1.1 1", "SEARCH /webdav/alice/ HTTP/1.1", "SEARCH /webdav/bob/ HTTP/1.1"}},
    {"RecursiveFoldersBySearch", "/webdav/alice/", "dir/", true, kDirs, false, nullptr,
     {{"/webdav/alice/dir/", kSelf + folder("/webdav/alice/dir/sub/") + folder("/webdav/alice/dir/sub/deeper/")}},
     {"dir/sub/", "dir/sub/deeper/"}, {}, false, {"SEARCH /webdav/alice/dir/ HTTP/1.1"}},
    {"RecursiveFilesByDepthInfinity", "/webdav/alice/", "dir/", true, KXIDirectoryList::LIST_FILES, false, nullptr,
     {{"/webdav/alice/dir/", kSelf + file("/webdav/alice/dir/a.txt") + folder("/webdav/alice/dir/sub/") +
                                 file("/webdav/alice/dir/sub/c.txt")}},
     {}, {"dir/a.txt 1", "dir/sub/c.txt 1"}, false, {"PROPFIND /webdav/alice/dir/ HTTP/1.1 infinity"}},
    // A collection search would find the folders alone.
    {"RecursiveEverythingByDepthInfinity", "/webdav/alice/", "dir/", true, kAll, false, nullptr,
     {{"/webdav/alice/dir/", kSelf + file("/webdav/alice/dir/a.txt") + folder("/webdav/alice/dir/sub/") +
                                 file("/webdav/alice/dir/sub/c.txt")}},
     {"dir/sub/"}, {"dir/a.txt 1", "dir/sub/c.txt 1"}, false, {"PROPFIND /webdav/alice/dir/ HTTP/1.1 infinity"}},
    // Hostile entries: each is skipped, the rest of the listing stays.
    {"DotDotAsAName", "/webdav/alice/", "dir/", false, kAll, false, nullptr,
     {{"/webdav/alice/dir/", kSelf + file("/webdav/alice/dir/../x.txt") + file("/webdav/alice/dir/ok.txt")}},
     {}, {"dir/ok.txt 1"}, false, {kListOne}},
    {"EncodedDotDot", "/webdav/alice/", "dir/", false, kAll, false, nullptr,
     {{"/webdav/alice/dir/", kSelf + folder("/webdav/alice/dir/%2E%2E/") + file("/webdav/alice/dir/%2e%2e") +
                                 file("/webdav/alice/dir/ok.txt")}},
     {}, {"dir/ok.txt 1"}, false, {kListOne}},
    {"EncodedSlashInAName", "/webdav/alice/", "dir/", false, kAll, false, nullptr,
     {{"/webdav/alice/dir/", kSelf + file("/webdav/alice/dir/a%2Fb.txt") + folder("/webdav/alice/dir/c%2F..%2F/") +
                                 file("/webdav/alice/dir/ok.txt")}},
     {}, {"dir/ok.txt 1"}, false, {kListOne}},
    {"HrefOutsideTheRoot", "/webdav/alice/", "dir/", false, kAll, false, nullptr,
     {{"/webdav/alice/dir/", kSelf + file("/webdav/bob/x.txt") + folder("/webdav/alice/") +
                                 file("/webdav/alice/dirx/y.txt") + file("/webdav/alice/dir/ok.txt")}},
     {}, {"dir/ok.txt 1"}, false, {kListOne}},
    {"HrefOfAnotherHost", "/webdav/alice/", "dir/", false, kAll, false, nullptr,
     {{"/webdav/alice/dir/", kSelf + file("http://elsewhere.invalid/webdav/alice/dir/x.txt") +
                                 file("/webdav/alice/dir/ok.txt")}},
     {}, {"dir/ok.txt 1"}, false, {kListOne}},
    {"DuplicateEntryListedOnceAsTheLaterSaysIt", "/webdav/alice/", "dir/", false, kAll, false, nullptr,
     {{"/webdav/alice/dir/", kSelf + file("/webdav/alice/dir/a.txt", "1") + file("/webdav/alice/dir/a.txt", "7")}},
     {}, {"dir/a.txt 7"}, false, {kListOne}},
    {"EncodedNamesAreDecoded", "/webdav/alice/", "dir/", false, kAll, false, nullptr,
     {{"/webdav/alice/dir/", kSelf + file("/webdav/alice/dir/a%20b%25.txt") + folder("/webdav/alice/dir/%C3%A9t%C3%A9/")}},
     {"dir/été/"}, {"dir/a b%.txt 1"}, false, {kListOne}},
};

// The answer for a request line, by its path.
CannedServer::Answer answerFrom(const std::map<std::string, std::string>& answers) {
    // The map is captured by value, since the returned function is called later and must not
    // depend on the caller's reference.
    return [answers](const std::string& requestLine) {
        // The path lies between the first two spaces. For "PROPFIND /webdav/alice/dir/ HTTP/1.1"
        // start is 9 and the second space is at 27, which leaves the 18 characters of
        // "/webdav/alice/dir/". The method is not looked at, so a PROPFIND and a SEARCH of one
        // path get the same answer.
        const size_t start = requestLine.find(' ') + 1;
        const std::string path = requestLine.substr(start, requestLine.find(' ', start) - start);
        const auto found = answers.find(path);
        // The entries of a row are wrapped into a full multistatus reply only here, so rows hold
        // just the responses. A row with no answers at all therefore serves 404 to each request.
        return found == answers.end() ? kNotFound : multistatusReply(multistatus(found->second));
    };
}

// The database fixture is needed for its temporary directory, where the blacklist keeps its file.
class ListingTableTest : public rv::db::test::DbTest, public ::testing::WithParamInterface<ListingCase> {};

// Builds the listing from the row's answers and then compares records, flag and requests, so a row
// fails as well when the right records were reached by the wrong requests.
TEST_P(ListingTableTest, AnswerGivesRecords) {
    const ListingCase& c = GetParam();
    // Declared before the client so that it is destroyed after it and still answers while the
    // client exists.
    const CannedServer server(answerFrom(c.answers));
    KXWebdavClient client;
    ASSERT_TRUE(client.init(server.url(), "alice", "alice-secret"));
    // The blacklist is passed in each row. A row without a blocked owner has a blacklist with no
    // filter set, which must hide nothing.
    auto blacklist = std::make_shared<KXBlacklist>(RVPath(dir.str() + "kxmetadata.db"));
    if (c.blockedOwner != nullptr) {
        // Copied into a string so that the comparison in the filter is by content and not by
        // pointer.
        const std::string blocked = c.blockedOwner;
        blacklist->setFilter([blocked](const RVPath& path, const std::string& owner) {
            // An empty file name marks a path that ends in a slash, so the filter hits folders and
            // lets files through. "bob/Docs/" is hidden by its owner, while "bob/Docs/a.txt" would
            // pass if it were asked about alone.
            return path.getFileName().empty() && owner == blocked;
        });
    }

    // The constructor does the whole listing, requests included. There is no separate start call,
    // and the records can be read at once.
    const rv::RVAutoPtr<KXSyncKestrixDirectoryList> listing(new KXSyncKestrixDirectoryList(
        client, RVPath(c.directory), RVPath(c.root), blacklist, c.recursive, c.filter, c.requireFileCollection));

    std::vector<std::string> dirs;
    for (const auto& entry : listing->dirs) {
        // The flag is checked apart from the map an entry sits in, since the two could disagree.
        EXPECT_TRUE(entry.second.isDirectory) << entry.first;
        dirs.push_back(entry.second.path);
    }
    std::vector<std::string> files;
    for (const auto& entry : listing->files) {
        EXPECT_FALSE(entry.second.isDirectory) << entry.first;
        files.push_back(entry.second.path + " " + std::to_string(entry.second.size));
    }
    // The files are keyed by their reversed path, so the map yields them in an order that is hard
    // to write by hand. Sorting by plain path lets the rows read naturally.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(dirs, c.dirs);
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(listing->isListingIgnored(), c.ignored);
    // An exact comparison: a repeated or additional request fails the row even when the records
    // are right.
    EXPECT_EQ(server.requests(), c.requests);
    // Directory and root come back as they were given, also for an ignored listing and for a
    // folder answered with 404.
    EXPECT_EQ(listing->getDirectory(), RVPath(c.directory));
    EXPECT_EQ(listing->getRoot(), RVPath(c.root));
}

// The row's name becomes part of the test's name, so it has to be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Listings, ListingTableTest, ::testing::ValuesIn(kListingCases),
                         [](const ::testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

// ---- an ignored listing against the diff ----

// The in-memory module with listings from the test server: every path is listed below "/webdav/",
// as the server module lists paths in shared folders.
class SharedFolderListingModule : public brindle::test::MemoryServerModule {
public:
    // A constructor cannot use the ASSERT macros, because they return from the function.
    // ADD_FAILURE marks the test as failed and lets it go on.
    explicit SharedFolderListingModule(const std::string& url) {
        if (!client.init(url, "alice", "alice-secret"))
            ADD_FAILURE() << "no session to " << url;
    }
    // The context is noted here because filtered listings need its blacklist. The noted pointer
    // owns nothing, so the context has to be kept alive elsewhere for as long as listings are
    // made.
    void setContext(rv::RVAutoPtr<KXContextInstance> newContext) override {
        listingContext = newContext.get();
        MemoryServerModule::setContext(newContext);
    }
    rv::RVAutoPtr<KXIDirectoryList> getDirectoryList(const RVPath& path, bool recursive, bool filtered,
                                                     KXIDirectoryList::ListFilter filter) override {
        // An unfiltered request passes no blacklist, so no owner can be hidden and the listing
        // cannot come back ignored for that reason. A filtered one reads the context and therefore
        // needs setContext to have been called before.
        return new KXSyncKestrixDirectoryList(client, path, RVPath("/webdav/"),
                                              filtered ? listingContext->getBlacklist() : nullptr, recursive, filter,
                                              false);
    }

private:
    KXWebdavClient client;
    // Null until setContext; not owned.
    KXContextInstance* listingContext = nullptr;
};

class IgnoredListingDiffTest : public brindle::test::SharedTestServer<DiffPoolTest> {
protected:
    // The order matters: the server gets its data first, then the module's constructor opens its
    // session there, and the pool is touched only after the base fixture has been set up.
    void SetUp() override {
        ASSERT_TRUE(server->ready()) << server->readyLine();
        // The file's text is the same "shared" that the test writes locally, so both sides agree
        // from the start. Alice gets read access to the folder and does not own it.
        ASSERT_EQ(server->control("POST", "reset",
                                  R"({"folders": [{"user": "bob", "path": "Docs"}],
                                      "files": [{"user": "bob", "path": "Docs/a.txt", "text": "shared"}],
                                      "shares": [{"owner": "bob", "path": "Docs", "user": "alice", "level": "read"}]})")
                      .status,
                  200);
        serverModule = new SharedFolderListingModule(server->httpUrl());
        DiffPoolTest::SetUp();
        pool->setPassStep(nullptr);
        // Reports 2 to the power of 40 bytes, so the outcome does not depend on the disk of the
        // machine running the test. The value is made 64 bits wide before the shift, as shifting a
        // plain int that far is undefined.
        pool->setFreeSpaceProbe([] { return uint64_t(1) << 40; });
    }
};

// The file is known on both sides and the listing brings back nothing. A diff that took this for
// an empty folder would conclude that the server had deleted the file and would delete the local
// copy too.
TEST_F(IgnoredListingDiffTest, FolderOfAnotherOwnerMarkedDirtyInSyncModeZeroDeletesNothing) {
    // Synced while every folder was selected.
    writeLocal("bob/Docs/a.txt", "shared");
    // Both levels get a row with bob as the owner, because the filter decides by the owner stored
    // or served for a folder and not by its path.
    for (const char* folderPath : {"bob/", "bob/Docs/"}) {
        putRow(folderPath, KXFile::ON_LOCAL, KXFile::ON_REMOTE);
        journal().update(KXFile(RVPath(folderPath)), [](KXFile& r) { r.collectionOwner = kBob; }, true);
    }
    const nlohmann::json node = nlohmann::json::parse(server->control("GET", "node?user=bob&path=Docs/a.txt").body);
    std::string etag = node.at("etag").get<std::string>();
    // An HTTP entity tag is sent in quotes, while the journal row is to hold the bare value. With
    // the quotes left in, the two would differ and the file could look changed in the second half
    // of the test.
    etag.erase(std::remove(etag.begin(), etag.end(), '"'), etag.end());
    // Hash and tag both match what the server has, so the row describes a file fully in sync and
    // any queued work would come from the listing alone.
    putRow("bob/Docs/a.txt", KXFile::ON_LOCAL, KXFile::ON_REMOTE, hashOf("shared"), etag);
    // Sync mode 0 now: the folders of other owners are out of the selection.
    context->getBlacklist()->setFilter([](const RVPath& path, const std::string& owner) {
        return path.getFileName().empty() && owner == kBob;
    });

    // A change notification of bob's folder marks it dirty.
    journal().updateMemdb(RVPath("bob/Docs/"), "a.txt");
    pool->clearStopping();
    pool->doDirtyDiff();

    // Neither queue may hold work: the input side would carry the local delete, the output side a
    // change sent to the server.
    EXPECT_EQ(context->inputQueue().size(), 0u) << "a local delete was queued";
    EXPECT_EQ(context->outputQueue().size(), 0u);
    EXPECT_EQ(brindle::test::readAll(dir.path() / "sync" / "bob" / "Docs" / "a.txt"), "shared");
    // The states are checked as well as the queues. A row that had lost its remote state would
    // queue nothing now but could mislead a later pass.
    EXPECT_EQ(row("bob/Docs/a.txt").localState, KXFile::ON_LOCAL);
    EXPECT_EQ(row("bob/Docs/a.txt").remoteState, KXFile::ON_REMOTE);

    // With every folder selected again the same mark lists the folder and finds the file unchanged.
    context->getBlacklist()->setFilter(nullptr);
    journal().updateMemdb(RVPath("bob/Docs/"), "a.txt");
    pool->doDirtyDiff();
    // Nothing is queued this time for another reason: the file is listed, and its tag equals the
    // stored one.
    EXPECT_EQ(context->inputQueue().size(), 0u);
    EXPECT_EQ(row("bob/Docs/a.txt").remoteState, KXFile::ON_REMOTE);

    // Whatever was queued runs through the local executor: the file is still there.
    context->start();
    context->wait();
    EXPECT_EQ(brindle::test::readAll(dir.path() / "sync" / "bob" / "Docs" / "a.txt"), "shared");
}

// ---- every field of every record, for hrefs at the edges of what a listing takes ----

KXWebdavResource served(const std::string& path, const std::string& type = "", const std::string& date = "",
                        const std::string& length = "1") {
    // Fields a case does not vary are fixed, so they read the same in each expected record. The
    // hash is 64 capital letters on purpose: the records show it in lower case, as "cccccccc"
    // after shortening.
    return KXWebdavResource("h", path, type, date, "text/plain", "e:1", std::string(64, 'C'), "owner", "cid",
                            "https://s/l", "Name", length);
}

// One answer serves all rows of the table, so differences between their expected texts come from
// root, directory and depth alone. The given path must end in a slash, as the names are simply
// appended to it.
std::vector<KXWebdavResource> oddAnswer(const std::string& self) {
    const std::string shown = "<collection/><filecollection/>";
    // The type decides what an entry is, not its slash: "s/" without a type is the file "s", and
    // "sub" with one is the folder "sub/". An offset of +0000 counts like GMT, while +0100 and
    // "not a date" leave the time empty; second 60 is kept as it stands. The length
    // 18446744073709551615 is the largest 64-bit value and survives, and the longer one after it
    // becomes 0. "..." is an ordinary name, but ".." is dropped.
    std::vector<KXWebdavResource> answer = {
        served(self, shown),
        served(self + "a.txt", "", "Tue, 05 Mar 2019 10:20:30 GMT"),
        served(self + "s/", "", "Tue, 05 Mar 2019 10:20:30 +0000"),
        served(self + "sub", shown, "Tue, 05 Mar 2019 10:20:30 GMT"),
        served(self + "sub2/", "<collection/><account-root/>"),
        served(self + "hidden/", "<collection/>"),
        served(self + "deep/x.txt"),
        served(self + "deep/dir/", shown),
        served(self + "../Other/y.txt"),
        served("/webdav/other/z.txt"),
        served(self + "sp ace \xe6\xbc\xa2.txt", "", "Tue, 05 Mar 2019 10:20:60 GMT"),
        served(self + "/double.txt", "", "Tue, 05 Mar 0000 10:20:30 GMT"),
        served(self + "./dot.txt", "", "Tue, 05 Mar 2019 10:20:30 +0100"),
        served(self + "...", "", "not a date", "18446744073709551615"),
        served(self + "big", "", "Sat, 29 Feb 2020 23:59:59 GMT", "99999999999999999999"),
        served(self + "..", ""),
    };
    // Its path would be accepted in each row, so its absence from the records can only be due to
    // the mark.
    KXWebdavResource invalid = served(self + "invalid.txt");
    invalid.markInvalid();
    answer.push_back(invalid);
    return answer;
}

// One line per record with the text fields in brackets, so an empty one still shows as "[]". The
// key comes first because it differs by kind: folders are keyed by path, files by reversed path.
// The reversal goes byte by byte, which is why the three bytes e6 bc a2 appear as a2 bc e6. Eight
// characters of the hash are enough to see its letter case.
std::string recordText(const std::string& key, const KXFile& r) {
    return key + " [" + r.path + "][" + r.absolutePath + "][" + r.pathReverse + "][" + r.modified + "][" +
           r.etag.toString() + "][" + r.contentHash.toString().substr(0, 8) + "] " + std::to_string(r.size) +
           (r.isDirectory ? " dir" : "") + (r.isAccountRoot ? " account-root" : "") +
           (r.isFileCollection ? " filecollection" : "") + "\n";
}

struct OddListingCase {
    const char* name;
    const char* root;
    const char* directory;
    // The listed folder as the server names it, always with a closing slash, even in the row where
    // root and directory are given without one.
    const char* self;
    bool recursive;
    // Folders first, then files, each in the order of their map's keys.
    std::string records;
};

void PrintTo(const OddListingCase& c, std::ostream* out) { *out << c.name; }

// "Tree" adds the entries under "deep/", which a one-level listing leaves out because they are not
// direct children. "SharedRoot" has the records of "OneLevel" with "user/" in front of each path,
// and "RootWithoutSlash" has exactly the same text as "OneLevel". "SlashRoot" expects no records
// at all. When editing the escaped names, mind that a hex escape swallows every hex digit after
// it: in "\xe6 eca" the space is what ends it.
const OddListingCase kOddListingCases[] = {
    {"OneLevel", "/webdav/user/", "Docs/", "/webdav/user/Docs/", false,
     "dir Docs/sub/ [Docs/sub/][/webdav/user/Docs/sub/][/bus/scoD][2019-03-05 10:20:30][e:1][cccccccc] 1 dir filecollection\n"
     "dir Docs/sub2/ [Docs/sub2/][/webdav/user/Docs/sub2/][/2bus/scoD][][e:1][cccccccc] 1 dir account-root\n"
     "file .../scoD [Docs/...][/webdav/user/Docs/...][.../scoD][][e:1][cccccccc] 18446744073709551615\n"
     "file gib/scoD [Docs/big][/webdav/user/Docs/big][gib/scoD][2020-02-29 23:59:59][e:1][cccccccc] 0\n"
     "file s/scoD [Docs/s][/webdav/user/Docs/s][s/scoD][2019-03-05 10:20:30][e:1][cccccccc] 1\n"
     "file txt.a/scoD [Docs/a.txt][/webdav/user/Docs/a.txt][txt.a/scoD][2019-03-05 10:20:30][e:1][cccccccc] 1\n"
     "file txt.elbuod/scoD [Docs/double.txt][/webdav/user/Docs/double.txt][txt.elbuod/scoD][0-03-05 10:20:30][e:1][cccccccc] 1\n"
     "file txt.tod/scoD [Docs/dot.txt][/webdav/user/Docs/dot.txt][txt.tod/scoD][][e:1][cccccccc] 1\n"
     "file txt.\xa2\xbc\xe6 eca ps/scoD [Docs/sp ace \xe6\xbc\xa2.txt][/webdav/user/Docs/sp ace \xe6\xbc\xa2.txt][txt.\xa2\xbc\xe6 eca ps/scoD][2019-03-05 10:20:60][e:1][cccccccc] 1\n"},
    {"Tree", "/webdav/user/", "Docs/", "/webdav/user/Docs/", true,
     "dir Docs/deep/dir/ [Docs/deep/dir/][/webdav/user/Docs/deep/dir/][/rid/peed/scoD][][e:1][cccccccc] 1 dir filecollection\n"
     "dir Docs/sub/ [Docs/sub/][/webdav/user/Docs/sub/][/bus/scoD][2019-03-05 10:20:30][e:1][cccccccc] 1 dir filecollection\n"
     "dir Docs/sub2/ [Docs/sub2/][/webdav/user/Docs/sub2/][/2bus/scoD][][e:1][cccccccc] 1 dir account-root\n"
     "file .../scoD [Docs/...][/webdav/user/Docs/...][.../scoD][][e:1][cccccccc] 18446744073709551615\n"
     "file gib/scoD [Docs/big][/webdav/user/Docs/big][gib/scoD][2020-02-29 23:59:59][e:1][cccccccc] 0\n"
     "file s/scoD [Docs/s][/webdav/user/Docs/s][s/scoD][2019-03-05 10:20:30][e:1][cccccccc] 1\n"
     "file txt.a/scoD [Docs/a.txt][/webdav/user/Docs/a.txt][txt.a/scoD][2019-03-05 10:20:30][e:1][cccccccc] 1\n"
     "file txt.elbuod/scoD [Docs/double.txt][/webdav/user/Docs/double.txt][txt.elbuod/scoD][0-03-05 10:20:30][e:1][cccccccc] 1\n"
     "file txt.tod/scoD [Docs/dot.txt][/webdav/user/Docs/dot.txt][txt.tod/scoD][][e:1][cccccccc] 1\n"
     "file txt.x/peed/scoD [Docs/deep/x.txt][/webdav/user/Docs/deep/x.txt][txt.x/peed/scoD][][e:1][cccccccc] 1\n"
     "file txt.y/rehtO [Other/y.txt][/webdav/user/Other/y.txt][txt.y/rehtO][][e:1][cccccccc] 1\n"
     "file txt.\xa2\xbc\xe6 eca ps/scoD [Docs/sp ace \xe6\xbc\xa2.txt][/webdav/user/Docs/sp ace \xe6\xbc\xa2.txt][txt.\xa2\xbc\xe6 eca ps/scoD][2019-03-05 10:20:60][e:1][cccccccc] 1\n"},
    {"SharedRoot", "/webdav/", "user/Docs/", "/webdav/user/Docs/", false,
     "dir user/Docs/sub/ [user/Docs/sub/][/webdav/user/Docs/sub/][/bus/scoD/resu][2019-03-05 10:20:30][e:1][cccccccc] 1 dir filecollection\n"
     "dir user/Docs/sub2/ [user/Docs/sub2/][/webdav/user/Docs/sub2/][/2bus/scoD/resu][][e:1][cccccccc] 1 dir account-root\n"
     "file .../scoD/resu [user/Docs/...][/webdav/user/Docs/...][.../scoD/resu][][e:1][cccccccc] 18446744073709551615\n"
     "file gib/scoD/resu [user/Docs/big][/webdav/user/Docs/big][gib/scoD/resu][2020-02-29 23:59:59][e:1][cccccccc] 0\n"
     "file s/scoD/resu [user/Docs/s][/webdav/user/Docs/s][s/scoD/resu][2019-03-05 10:20:30][e:1][cccccccc] 1\n"
     "file txt.a/scoD/resu [user/Docs/a.txt][/webdav/user/Docs/a.txt][txt.a/scoD/resu][2019-03-05 10:20:30][e:1][cccccccc] 1\n"
     "file txt.elbuod/scoD/resu [user/Docs/double.txt][/webdav/user/Docs/double.txt][txt.elbuod/scoD/resu][0-03-05 10:20:30][e:1][cccccccc] 1\n"
     "file txt.tod/scoD/resu [user/Docs/dot.txt][/webdav/user/Docs/dot.txt][txt.tod/scoD/resu][][e:1][cccccccc] 1\n"
     "file txt.\xa2\xbc\xe6 eca ps/scoD/resu [user/Docs/sp ace \xe6\xbc\xa2.txt][/webdav/user/Docs/sp ace \xe6\xbc\xa2.txt][txt.\xa2\xbc\xe6 eca ps/scoD/resu][2019-03-05 10:20:60][e:1][cccccccc] 1\n"},
    {"RootWithoutSlash", "/webdav/user", "Docs", "/webdav/user/Docs/", false,
     "dir Docs/sub/ [Docs/sub/][/webdav/user/Docs/sub/][/bus/scoD][2019-03-05 10:20:30][e:1][cccccccc] 1 dir filecollection\n"
     "dir Docs/sub2/ [Docs/sub2/][/webdav/user/Docs/sub2/][/2bus/scoD][][e:1][cccccccc] 1 dir account-root\n"
     "file .../scoD [Docs/...][/webdav/user/Docs/...][.../scoD][][e:1][cccccccc] 18446744073709551615\n"
     "file gib/scoD [Docs/big][/webdav/user/Docs/big][gib/scoD][2020-02-29 23:59:59][e:1][cccccccc] 0\n"
     "file s/scoD [Docs/s][/webdav/user/Docs/s][s/scoD][2019-03-05 10:20:30][e:1][cccccccc] 1\n"
     "file txt.a/scoD [Docs/a.txt][/webdav/user/Docs/a.txt][txt.a/scoD][2019-03-05 10:20:30][e:1][cccccccc] 1\n"
     "file txt.elbuod/scoD [Docs/double.txt][/webdav/user/Docs/double.txt][txt.elbuod/scoD][0-03-05 10:20:30][e:1][cccccccc] 1\n"
     "file txt.tod/scoD [Docs/dot.txt][/webdav/user/Docs/dot.txt][txt.tod/scoD][][e:1][cccccccc] 1\n"
     "file txt.\xa2\xbc\xe6 eca ps/scoD [Docs/sp ace \xe6\xbc\xa2.txt][/webdav/user/Docs/sp ace \xe6\xbc\xa2.txt][txt.\xa2\xbc\xe6 eca ps/scoD][2019-03-05 10:20:60][e:1][cccccccc] 1\n"},
    {"TopOfTheRoot", "/webdav/user/", "", "/webdav/user/", false,
     "dir sub/ [sub/][/webdav/user/sub/][/bus][2019-03-05 10:20:30][e:1][cccccccc] 1 dir filecollection\n"
     "dir sub2/ [sub2/][/webdav/user/sub2/][/2bus][][e:1][cccccccc] 1 dir account-root\n"
     "file ... [...][/webdav/user/...][...][][e:1][cccccccc] 18446744073709551615\n"
     "file gib [big][/webdav/user/big][gib][2020-02-29 23:59:59][e:1][cccccccc] 0\n"
     "file s [s][/webdav/user/s][s][2019-03-05 10:20:30][e:1][cccccccc] 1\n"
     "file txt.a [a.txt][/webdav/user/a.txt][txt.a][2019-03-05 10:20:30][e:1][cccccccc] 1\n"
     "file txt.elbuod [double.txt][/webdav/user/double.txt][txt.elbuod][0-03-05 10:20:30][e:1][cccccccc] 1\n"
     "file txt.tod [dot.txt][/webdav/user/dot.txt][txt.tod][][e:1][cccccccc] 1\n"
     "file txt.\xa2\xbc\xe6 eca ps [sp ace \xe6\xbc\xa2.txt][/webdav/user/sp ace \xe6\xbc\xa2.txt][txt.\xa2\xbc\xe6 eca ps][2019-03-05 10:20:60][e:1][cccccccc] 1\n"},
    {"SlashRoot", "/", "webdav/user/Docs/", "/webdav/user/Docs/", true,
     ""},
};

// Needs neither server nor database, as the answer is handed over already parsed.
class OddListingTest : public ::testing::TestWithParam<OddListingCase> {};

TEST_P(OddListingTest, RecordsReadAsRecorded) {
    const OddListingCase& c = GetParam();
    // The records are made from the given resources without a request. With no blacklist, owners
    // play no part, and with both kinds asked for, a missing entry was refused for its path, type
    // or mark.
    const rv::RVAutoPtr<KXSyncKestrixDirectoryList> listing(KXSyncKestrixDirectoryList::fromAnswerForTesting(
        oddAnswer(c.self), RVPath(c.directory), RVPath(c.root), nullptr, c.recursive, KXIDirectoryList::LIST_ALL));
    std::string records;
    for (const auto& entry : listing->dirs)
        records += recordText("dir " + entry.first, entry.second);
    for (const auto& entry : listing->files)
        records += recordText("file " + entry.first, entry.second);
    // One comparison of the whole text catches missing, additional and reordered records alike,
    // and a failure shows them side by side.
    EXPECT_EQ(records, c.records);
}

INSTANTIATE_TEST_SUITE_P(Table, OddListingTest, ::testing::ValuesIn(kOddListingCases),
                         [](const ::testing::TestParamInfo<OddListingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx::test
