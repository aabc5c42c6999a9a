// The WebDAV requests of the client against the Kestrix test server on 127.0.0.1 (listings,
// searches, home discovery, access lists, transfers and changes), and against a canned-answer
// server for hostile answers the real one never sends: unsafe hrefs, listings cut short, nesting
// that the reader refuses and external entities.
#include "webdav/KXWebdavClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <limits>
#include <unordered_set>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "corelib/RVException.h"
#include "corelib/threads/RVCancellationToken.h"
#include "corelib/xml/RVXmlSAX.h"
#include "tests/support/CannedServer.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/MemoryInputStream.h"
#include "tests/support/MemoryOutputStream.h"
#include "tests/support/TempDir.h"
#include "tests/support/SharedTestServer.h"
#include "tests/support/TestServer.h"
#include "webdav/KXServerExceptions.h"

namespace {

using brindle::test::MemoryInputStream;
using brindle::test::MemoryOutputStream;
using brindle::test::TestServer;

// The one account the fixture signs in with. Canned-answer tests reuse the name and password,
// though their server gives the same reply to every request. Client paths are absolute and begin
// with kRoot, while the control requests below take paths relative to the user's own folder.
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "alice-secret";
constexpr const char* kRoot = "/webdav/alice/";
constexpr size_t kMiB = size_t{1} << 20;

// Counts rewinds and can cancel its own token after the first blocks were read.
class ObservedInputStream : public MemoryInputStream {
public:
    // The default failAfter is the largest size_t, so the stream never breaks unless a test asks
    // for it. The token is a member of the base class and is assigned in the constructor body,
    // because source is a member of this class and exists only after the base has been built.
    explicit ObservedInputStream(std::string bytes, size_t failAfter = std::numeric_limits<size_t>::max())
        : MemoryInputStream(std::move(bytes), failAfter) {
        token.assign(source.token());
    }
    // While cancelAfterReads is 0 the condition stops at its first half and reads is not counted.
    // With 2, the first call makes reads 1 and passes; the second makes it 2, cancels, and still
    // goes on to the base read. The count runs on across rewinds, since reset leaves it alone.
    size_t read(unsigned char* buffer, size_t length) override {
        if (cancelAfterReads > 0 && ++reads >= cancelAfterReads)
            source.cancel();
        return MemoryInputStream::read(buffer, length);
    }
    using rv::RVIStream::reset;
    // This override would hide any other reset overload of the base, which is why the
    // using-declaration stands above it. The counter goes up before the rewind, so an attempt
    // counts even if the base call throws.
    void reset() override {
        ++resets;
        MemoryInputStream::reset();
    }
    rv::RVCancellationTokenSource source;
    int cancelAfterReads = 0;
    int reads = 0;
    int resets = 0;
};

// A field of the server's JSON node: a text as it stands, any other value as JSON writes it ("17",
// "true"); "" when the node does not read or lacks the field.
std::string jsonField(const std::string& json, const std::string& key) {
    // With exceptions switched off, text that is not JSON gives a discarded value instead of a
    // throw. Such a value is no object, so the next line takes end() and the function returns an
    // empty string.
    const nlohmann::json node = nlohmann::json::parse(json, nullptr, false);
    const auto found = node.is_object() ? node.find(key) : node.end();
    if (found == node.end())
        return std::string();
    // dump() would put quotes round a text, so strings are taken out with get. Booleans and
    // numbers have no quotes, which lets the tests compare with "false" or "17" directly.
    return found->is_string() ? found->get<std::string>() : found->dump();
}

// The server outlives a single test, while the fixture object, and so the client, is made anew for
// each one. Whatever a test stores on the server is cleared by the next SetUp, not by a tear-down.
class KXWebdavClientOperationsTest : public brindle::test::SharedTestServer<> {
protected:

    // A failed ASSERT here keeps the test body from running. The reset comes before the sign-in,
    // so every test starts from the server's initial state and with a client that has sent none of
    // its own requests yet.
    void SetUp() override {
        ASSERT_TRUE(server->ready()) << server->readyLine();
        ASSERT_EQ(server->control("POST", "reset", "{}").status, 200);
        ASSERT_TRUE(client.init(server->httpUrl(), kUser, kPassword));
        client.setRootPath(kRoot);
    }

    // ASSERT macros need a function returning void, and on failure they leave only this helper:
    // the calling test is marked failed but carries on with its next line.
    void act(const std::string& json) { ASSERT_EQ(server->control("POST", "act", json).status, 200) << json; }
    // The tests count on a fault being spent by one matching request. Where a loop needs three bad
    // answers it sets three faults, and the plain request after it reaches the real behaviour
    // again.
    void fault(const std::string& json) { ASSERT_EQ(server->control("POST", "faults", json).status, 200) << json; }
    // The path goes into the query string as it is, so callers pass only paths that need no
    // escaping. The default user looks in alice's folder; an item in another account's folder
    // needs that user's name, as with "Shared/New" and "bob".
    std::string node(const std::string& path, const std::string& user = kUser) {
        return server->control("GET", "node?user=" + user + "&path=" + path).body;
    }
    std::string log() { return server->control("GET", "log").body; }

    // A new client per test means a new session, on which
    // ADigestChallengeRewindsAndSendsTheWholeBody depends. Tests that need the challenge behind
    // them must send a harmless request first.
    KXWebdavClient client;
};

// ---------------------------------------------------------------------------------------------------
// Reading operations
// ---------------------------------------------------------------------------------------------------

TEST_F(KXWebdavClientOperationsTest, ListingsOfPresentEmptyAndMissingCollections) {
    // Docs gets one file and one folder, and that folder gets one more file, so a one-level
    // listing and a full tree give different counts. The file name has a space in it, which shows
    // whether paths come back decoded.
    act(R"({"user": "alice", "op": "mkdir", "path": "Docs"})");
    act(R"({"user": "alice", "op": "mkdir", "path": "Empty"})");
    act(R"({"user": "alice", "op": "create", "path": "Docs/a b.txt", "text": "hello"})");
    act(R"({"user": "alice", "op": "mkdir", "path": "Docs/Sub"})");
    act(R"({"user": "alice", "op": "create", "path": "Docs/Sub/c.txt", "text": "c"})");

    // With true the collection itself is left out: two entries here, against three for the same
    // call with false further down. The count is asserted because the following lines index into
    // the vector.
    const std::vector<KXWebdavResource> docs = client.ls("/webdav/alice/Docs/", true);
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs[0].path, "/webdav/alice/Docs/a b.txt");
    EXPECT_EQ(docs[0].size, 5u);
    EXPECT_FALSE(docs[0].etag.empty());
    EXPECT_EQ(docs[0].etag.front() == '"', false);
    EXPECT_EQ(docs[1].path, "/webdav/alice/Docs/Sub/");
    EXPECT_NE(docs[1].resourceType.find("collection"), std::string::npos);
    EXPECT_EQ(client.ls("/webdav/alice/Docs/", false).size(), 3u);

    EXPECT_TRUE(client.ls("/webdav/alice/Empty/", true).empty());
    // A collection that is not there gives an empty list from ls but an exception from tree. A
    // caller of ls therefore cannot tell a missing folder from an empty one when it also leaves
    // the collection itself out.
    EXPECT_TRUE(client.ls("/webdav/alice/Missing/", false).empty());
    EXPECT_THROW(client.tree("/webdav/alice/Missing/", false), KXException);
    // The three are "a b.txt", Sub and Sub/c.txt: tree goes below the first level and, with true,
    // leaves Docs itself out.
    EXPECT_EQ(client.tree("/webdav/alice/Docs/", true).size(), 3u);

    EXPECT_TRUE(client.exist("/webdav/alice/Docs/a b.txt"));
    EXPECT_FALSE(client.exist("/webdav/alice/Docs/nothing.txt"));
    KXWebdavResource file;
    ASSERT_TRUE(client.metadata("/webdav/alice/Docs/a b.txt", file));
    EXPECT_EQ(file.size, 5u);
    // The same object is passed in again on purpose: a miss returns false and must leave the
    // earlier result in it, which the next line checks by its path.
    EXPECT_FALSE(client.metadata("/webdav/alice/Docs/nothing.txt", file));
    EXPECT_EQ(file.path, "/webdav/alice/Docs/a b.txt");
    // Depth 0 of a collection holds the collection alone.
    KXWebdavResource folder;
    EXPECT_TRUE(client.metadata("/webdav/alice/Docs/", folder));
    EXPECT_TRUE(folder.shouldDisplayDirectory());
}

TEST_F(KXWebdavClientOperationsTest, PropfindFillsTheAskedKeysAndUnwrapsHrefValues) {
    KXWebdavClient::PropertyMap properties;
    // Indexing the map with [] is what asks for a property: it creates the key with an empty inner
    // map, which propfind then fills with one value per path.
    properties[{KXWebdavClient::kPrivateNamespace, "default-files-URL"}];
    client.propfind("/webdav/users/alice/", properties);
    // Only default-files-URL was asked for, yet displayname has a key after the call, so propfind
    // adds that one itself. Callers that walk the map will meet it.
    ASSERT_EQ(properties.count({"DAV:", "displayname"}), 1u);
    const auto& roots = properties[{KXWebdavClient::kPrivateNamespace, "default-files-URL"}];
    ASSERT_EQ(roots.count("/webdav/users/alice/"), 1u);
    EXPECT_EQ(roots.at("/webdav/users/alice/"), "/webdav/alice/Documents/");

    KXWebdavClient::PropertyMap all;
    // An empty map names no property and still brings some back. Either of the two properties
    // below is enough, so the check does not depend on a folder having an ETag.
    client.propfind(kRoot, all);
    EXPECT_FALSE(all.empty());
    EXPECT_EQ(all.count({"DAV:", "getetag"}) + all.count({"DAV:", "resourcetype"}) > 0, true);

    KXWebdavClient::PropertyMap missing;
    missing[{"DAV:", "getetag"}];
    // Asking about a missing collection does not throw, it just records nothing. The [] in the
    // check below creates the key where it is absent, so what is checked is that there is no
    // value, not that there is no key.
    client.propfind("/webdav/alice/Missing/", missing);
    const KXWebdavClient::PropertyName displayName("DAV:", "displayname");
    EXPECT_TRUE(missing[displayName].empty());
}

TEST_F(KXWebdavClientOperationsTest, HomeDiscoveryUsersAndShareLink) {
    const std::unordered_set<std::string> roots = client.getDefaultRoots();
    EXPECT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots.count("/webdav/alice/Documents/"), 1u);

    ASSERT_EQ(server->control("POST", "users", R"({"login": "a+b@x.org", "password": "p"})").status, 200);
    const auto users = client.getAllUsers();
    std::vector<std::string> names;
    for (const auto& [name, display] : users)
        names.push_back(name);
    EXPECT_NE(std::find(names.begin(), names.end(), "a+b@x.org"), names.end()) << ::testing::PrintToString(names);
    EXPECT_NE(std::find(names.begin(), names.end(), "bob"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), ""), names.end());

    act(R"({"user": "alice", "op": "create", "path": "f.txt", "text": "x"})");
    // A file without a link gives an empty string and no exception, so callers test for emptiness.
    // The same call returns the address once the link exists.
    EXPECT_EQ(client.getShareLink("/webdav/alice/f.txt"), "");
    act(R"({"user": "alice", "op": "link", "path": "f.txt", "url": "https://share.example.test/f"})");
    EXPECT_EQ(client.getShareLink("/webdav/alice/f.txt"), "https://share.example.test/f");
}

TEST_F(KXWebdavClientOperationsTest, SearchesFindCollectionsAndItemIds) {
    act(R"({"user": "alice", "op": "mkdir", "path": "Docs"})");
    act(R"({"user": "alice", "op": "mkdir", "path": "Docs/Sub"})");
    act(R"({"user": "alice", "op": "create", "path": "Docs/f.txt", "text": "x"})");
    // The folder search leaves out f.txt and, with false, keeps the folder asked for as its first
    // entry, so Sub is at index 1. With true only Sub is left.
    const std::vector<KXWebdavResource> folders = client.dirTree("/webdav/alice/Docs/", false);
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[1].path, "/webdav/alice/Docs/Sub/");
    EXPECT_NE(folders[1].resourceType.find("collection"), std::string::npos);
    EXPECT_EQ(client.dirTree("/webdav/alice/Docs/", true).size(), 1u);

    // The id is read from the server's own record of the file and not through the client, so the
    // search is checked against an independent source.
    const std::string itemId = jsonField(node("Docs/f.txt"), "item_id");
    ASSERT_FALSE(itemId.empty());
    const KXWebdavResource found = client.getResourcePathFromServerId(itemId, "/webdav/alice/Docs/");
    EXPECT_EQ(found.path, "/webdav/alice/Docs/f.txt");
    // Markup in an id is text, never structure of the search.
    EXPECT_TRUE(client.getResourcePathFromServerId("</D:literal>x", "/webdav/alice/Docs/").path.empty());
    // An id that matches nothing gives a resource with an empty path rather than an exception;
    // callers have to check the path before using the result.
    EXPECT_TRUE(client.getResourcePathFromServerId("no-such-id", "/webdav/alice/Docs/").path.empty());
}

TEST_F(KXWebdavClientOperationsTest, ObsoleteSearchScopesOwnAccountOrTheOwnersFolder) {
    // The log is emptied before each search, so that a path found in it can only come from the
    // call that follows. The looked-for text includes the closing quote, so a longer path below
    // the same folder does not match.
    ASSERT_EQ(server->control("DELETE", "log").status, 200);
    static_cast<void>(client.getResourcePathFromServerIdObsolete("alice", "whatever", ""));
    EXPECT_NE(log().find("\"path\": \"/webdav/alice/\""), std::string::npos);
    ASSERT_EQ(server->control("DELETE", "log").status, 200);
    try {
        // The search may throw here, and the log is read after the catch either way: the request
        // has already been recorded with its scope when the answer turns out badly.
        static_cast<void>(client.getResourcePathFromServerIdObsolete("bob", "plain", ""));
    } catch (const KXException&) {
        // alice sees nothing of bob's folder here; only the scope asked for matters
    }
    const std::string searched = log();
    EXPECT_NE(searched.find("\"path\": \"/webdav/bob/\""), std::string::npos) << searched;
}

TEST_F(KXWebdavClientOperationsTest, AccessListRoundTripsThroughTheServer) {
    act(R"({"user": "alice", "op": "mkdir", "path": "Team"})");
    KXWebDavACL acl = client.getACL("/webdav/alice/Team/");
    // setACL takes nothing but the list, so the list has to carry the path it is for. loadACL
    // works the same way, which is why the path is also set on the empty list further down.
    acl.setPath("/webdav/alice/Team/");
    acl.setPermissionToUser("bob", KXACL_READ);
    acl.setPermissionToUser("carol", KXACL_WRITE);
    EXPECT_TRUE(client.setACL(acl));
    // The list is fetched again instead of looking at the local object, so the check covers both
    // the writing of the two levels and the reading of them.
    const KXWebDavACL back = client.getACL("/webdav/alice/Team/");
    EXPECT_EQ(back.getUserPermissions("bob").permission, KXACL_READ);
    EXPECT_EQ(back.getUserPermissions("carol").permission, KXACL_WRITE);
    KXWebDavACL loaded;
    loaded.setPath("/webdav/alice/Team/");
    client.loadACL(loaded, true);
    EXPECT_EQ(loaded.getUserPermissions("bob").permission, KXACL_READ);

    // These answers are set by hand to pin the result by status: 200 counts as success, while 403
    // raises an exception and does not return false.
    fault(R"({"method": "ACL", "action": "status", "status": 200})");
    EXPECT_TRUE(client.setACL(acl));
    fault(R"({"method": "ACL", "action": "status", "status": 403})");
    EXPECT_THROW(static_cast<void>(client.setACL(acl)), KXException);
}

// ---------------------------------------------------------------------------------------------------
// Transfers and changes
// ---------------------------------------------------------------------------------------------------

TEST_F(KXWebdavClientOperationsTest, UploadThenDownloadAndACutDownloadFails) {
    // The 17 extra bytes make the last block a short one whatever power of two the transfer uses.
    // The pattern repeats every 251 bytes, which does not divide such a block either, so a block
    // that is lost, doubled or swapped changes the comparison. It also holds zero bytes, which
    // would end a C string early.
    std::string content(3 * kMiB + 17, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 31 % 251);
    MemoryInputStream in(content);
    client.put(in, "/webdav/alice/big.bin");
    EXPECT_EQ(jsonField(node("big.bin"), "size"), std::to_string(content.size()));

    MemoryOutputStream out;
    client.get("/webdav/alice/big.bin", out);
    EXPECT_EQ(out.bytes, content);

    // The index is taken before the broken download because it must differ afterwards: a transfer
    // that fails still moves the meter on.
    const int32_t slotBefore = client.getDownloadMeter().index();
    fault(R"({"method": "GET", "action": "cut", "bytes": 1000})");
    MemoryOutputStream cut;
    EXPECT_THROW(client.get("/webdav/alice/big.bin", cut), KXException);
    // Bytes that arrived before the cut may already be in the output, so a caller must throw its
    // partial file away when get throws. Fewer than 1000 are accepted, as the last ones need not
    // have reached the writer.
    EXPECT_LE(cut.bytes.size(), 1000u);
    EXPECT_NE(client.getDownloadMeter().index(), slotBefore);
    EXPECT_THROW(client.get("/webdav/alice/missing.bin", cut), KXException);

    // An upload of no bytes is valid and must go through. There is no expectation round the call
    // because an exception from it fails the test by itself.
    MemoryInputStream invalid("");
    client.put(invalid, "/webdav/alice/never.bin");
}

// No Range is sent, so only a 200 is the file: another 2xx is a failure whose body is never written,
// and the connection stays usable.
TEST_F(KXWebdavClientOperationsTest, OnlyAWholeAnswerIsADownload) {
    MemoryInputStream in("the whole file");
    client.put(in, "/webdav/alice/whole.txt");
    for (const int status : {206, 203, 204}) {
        SCOPED_TRACE(status);
        // The fault is set inside the loop so that each status gets its own. The file behind the
        // address is present and whole; the status alone makes the download fail.
        fault(R"({"method": "GET", "action": "status", "status": )" + std::to_string(status) +
              R"(, "body": "part", "content_type": "application/octet-stream"})");
        MemoryOutputStream partial;
        EXPECT_THROW(client.get("/webdav/alice/whole.txt", partial), KXException);
        EXPECT_EQ(partial.bytes, "");
    }
    // The same client asks again after the three refused answers. If a rest of the body "part"
    // were still waiting on the connection, this answer would be misread.
    MemoryOutputStream out;
    client.get("/webdav/alice/whole.txt", out);
    EXPECT_EQ(out.bytes, "the whole file");
}

// A download its writer refused halfway leaves the rest of its body on the connection: the next
// request must not read those bytes as its own answer.
TEST_F(KXWebdavClientOperationsTest, RefusedDownloadLeavesTheClientUsable) {
    std::string content(4 * kMiB + 3, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 17 % 253);
    MemoryInputStream in(content);
    client.put(in, "/webdav/alice/big.bin");

    MemoryOutputStream refusing;
    // The writer gives up after 1 MiB of a little over 4, which leaves about 3 MiB of the body
    // unread when get throws.
    refusing.refuseAfter = kMiB;
    EXPECT_THROW(client.get("/webdav/alice/big.bin", refusing), KXException);
    MemoryOutputStream out;
    client.get("/webdav/alice/big.bin", out);
    // The comparison is wrapped in EXPECT_TRUE so that a failure prints the size received and not
    // two texts of 4 MiB each.
    EXPECT_TRUE(out.bytes == content) << out.bytes.size() << " bytes";
}

TEST_F(KXWebdavClientOperationsTest, ADigestChallengeRewindsAndSendsTheWholeBody) {
    const std::string content(2 * kMiB, 'd');
    ObservedInputStream in(content);
    // A fresh session: the PUT is the first request and meets the challenge.
    client.put(in, "/webdav/alice/digest.bin");
    // At least one rewind is asked for, not exactly one, since the number of attempts is not the
    // point. The size check is what proves the rewind useful: a second attempt from where the
    // first stopped would store fewer bytes than the content has.
    EXPECT_GE(in.resets, 1);
    EXPECT_EQ(jsonField(node("digest.bin"), "size"), std::to_string(content.size()));
}

TEST_F(KXWebdavClientOperationsTest, ACancelledOrFailingUploadStoresNothing) {
    // Without this request the upload below could meet the challenge, and its two reads would be
    // spent on an attempt the server turns down anyway instead of on the real transfer.
    ASSERT_TRUE(client.touch("/webdav/alice/warmup.txt"));  // past the challenge
    {
        ObservedInputStream in(std::string(4 * kMiB, 'c'));
        in.cancelAfterReads = 2;
        EXPECT_THROW(client.put(in, "/webdav/alice/cancelled.bin"), KXException);
        // The comparison is with the word "false" and not with an empty string, because jsonField
        // also returns an empty string when the server's answer cannot be read.
        EXPECT_EQ(jsonField(node("cancelled.bin"), "exists"), "false");
    }
    {
        // The stream breaks after 1 MiB: its 0 is a failure, not the end of the file.
        ObservedInputStream in(std::string(4 * kMiB, 'f'), kMiB);
        EXPECT_THROW(client.put(in, "/webdav/alice/broken.bin"), KXException);
        EXPECT_EQ(jsonField(node("broken.bin"), "exists"), "false");
    }
}

TEST_F(KXWebdavClientOperationsTest, RefusedUploadsCarryTheAccessListWhereReadOnly) {
    act(R"({"user": "bob", "op": "mkdir", "path": "Shared"})");
    act(R"({"user": "bob", "op": "share", "path": "Shared", "with": "alice", "level": "read"})");
    MemoryInputStream in("data");
    // A try block is used instead of EXPECT_THROW because the exception carries data to check: the
    // user whose rights were looked up and the access list itself. The message starts from another
    // operation name, "put_acl(", than that of an ordinary failed upload, "put(".
    try {
        client.put(in, "/webdav/bob/Shared/new.txt");
        ADD_FAILURE() << "the upload into a read-only share succeeded";
    } catch (const KXACLException& e) {
        EXPECT_EQ(e.getUser(), "alice");
        EXPECT_EQ(e.getAcl().getUserPermissions("alice").permission, KXACL_READ);
        EXPECT_NE(std::string(e.what()).find("put_acl("), std::string::npos);
    }

    act(R"({"user": "alice", "op": "mkdir", "path": "Mine"})");
    // Only PUT is made to fail, so the client can still read the folder's real access list. That
    // list lets alice write, so the 403 must stay a plain upload failure: a refusal by status
    // alone is not enough for KXACLException.
    fault(R"({"method": "PUT", "action": "status", "status": 403})");
    MemoryInputStream again("data");
    // Handlers are tried in order, so the one for the access-list refusal stands before the
    // general one; the other way round the two outcomes could not be told apart.
    try {
        client.put(again, "/webdav/alice/Mine/x.txt");
        ADD_FAILURE() << "a refused upload succeeded";
    } catch (const KXACLException&) {
        ADD_FAILURE() << "a writable folder raised the access-list refusal";
    } catch (const KXException& e) {
        EXPECT_NE(std::string(e.what()).find("put("), std::string::npos) << e.what();
    }
}

// A folder the access list refuses is told apart from one that fails otherwise: the sync moves
// what it meant to put in the first, and tries the second again.
TEST_F(KXWebdavClientOperationsTest, AFolderRefusedByAccessListIsTheAccessListRefusal) {
    act(R"({"user": "bob", "op": "mkdir", "path": "Shared"})");
    act(R"({"user": "bob", "op": "share", "path": "Shared", "with": "alice", "level": "read"})");
    EXPECT_THROW(static_cast<void>(client.mkdir("/webdav/bob/Shared/New/")), KXACLException);
    // The folder belongs to bob's account, so his name goes with the query; under the default user
    // the path would be looked up in alice's folder.
    EXPECT_EQ(jsonField(node("Shared/New", "bob"), "exists"), "false");

    act(R"({"user": "alice", "op": "mkdir", "path": "Here"})");
    try {
        static_cast<void>(client.mkdir("/webdav/alice/Here/"));
        ADD_FAILURE() << "creating a folder that is there succeeded";
    } catch (const KXACLException& e) {
        ADD_FAILURE() << "a folder that is there read as refused by access list: " << e.what();
    } catch (const KXException&) {
    }
}

TEST_F(KXWebdavClientOperationsTest, ConditionalWritesRefuseAChangedServerCopy) {
    MemoryInputStream first("one");
    // ifNoneMatchAny lets the write through only while nothing is stored at the path. This first
    // upload therefore succeeds, and the same condition a few lines below fails.
    client.put(first, "/webdav/alice/c.txt", KXWebdavClient::Precondition::ifNoneMatchAny());
    KXWebdavResource seen;
    ASSERT_TRUE(client.metadata("/webdav/alice/c.txt", seen));

    MemoryInputStream overwrite("two");
    EXPECT_THROW(client.put(overwrite, "/webdav/alice/c.txt", KXWebdavClient::Precondition::ifNoneMatchAny()),
                 KXPreconditionException);

    // The change is made on the server behind the client's back, so seen.etag is out of date from
    // here on. Both the upload and the delete that name it must be refused.
    act(R"({"user": "alice", "op": "change", "path": "c.txt", "text": "changed elsewhere"})");
    MemoryInputStream stale("three");
    EXPECT_THROW(client.put(stale, "/webdav/alice/c.txt", KXWebdavClient::Precondition::ifMatch(seen.etag)),
                 KXPreconditionException);
    EXPECT_THROW(static_cast<void>(client.rm("/webdav/alice/c.txt", seen.etag)), KXPreconditionException);
    // "changed elsewhere" has 17 characters, while the refused uploads have 3 and 5. The size thus
    // shows that neither of them was stored and that the delete did not happen.
    EXPECT_EQ(jsonField(node("c.txt"), "size"), "17");

    KXWebdavResource current;
    ASSERT_TRUE(client.metadata("/webdav/alice/c.txt", current));
    MemoryInputStream fresh("four");
    // The ETag goes in just as metadata returned it, without its outer quotes. The upload gives
    // the file a new one, so it has to be read once more before the conditional delete.
    client.put(fresh, "/webdav/alice/c.txt", KXWebdavClient::Precondition::ifMatch(current.etag));
    EXPECT_EQ(jsonField(node("c.txt"), "size"), "4");
    ASSERT_TRUE(client.metadata("/webdav/alice/c.txt", current));
    EXPECT_TRUE(client.rm("/webdav/alice/c.txt", current.etag));
    EXPECT_EQ(jsonField(node("c.txt"), "exists"), "false");
}

// The server has nothing to delete in either half, and the outcome follows from the folder's
// rights: where alice may write, the file being gone counts as success and rm returns true; in a
// share she can only read, it raises the access-list refusal.
TEST_F(KXWebdavClientOperationsTest, DeletingAGoneFileDependsOnTheRightsOnItsFolder) {
    act(R"({"user": "alice", "op": "mkdir", "path": "Mine"})");
    EXPECT_TRUE(client.rm("/webdav/alice/Mine/gone.txt"));

    act(R"({"user": "bob", "op": "mkdir", "path": "Shared"})");
    act(R"({"user": "bob", "op": "share", "path": "Shared", "with": "alice", "level": "read"})");
    try {
        static_cast<void>(client.rm("/webdav/bob/Shared/gone.txt"));
        ADD_FAILURE() << "deleting in a read-only share succeeded";
    } catch (const KXACLException& e) {
        EXPECT_NE(std::string(e.what()).find("rm(/webdav/bob/Shared/gone.txt)"), std::string::npos) << e.what();
    }
}

// The server takes "ALICE" and names her "alice" in its access lists: her own rights are looked up
// under the account name the client was given, which a copy keeps and a new login forgets.
struct AccountNameCase {
    const char* name;
    // A function and not a ready client, because the parameters are made before the fixture runs
    // and the server's address is known only inside the test.
    std::function<std::unique_ptr<KXWebdavClient>(const std::string& url)> client;  // signed in as "ALICE"
    bool counted;  // a gone file in the writable share counts as deleted
};

// GoogleTest finds this overload through the type's namespace and prints the case by its name.
// Without it a failure would show the raw bytes of the struct.
void PrintTo(const AccountNameCase& c, std::ostream* out) { *out << c.name; }

// EXPECT is used since ASSERT needs a function that returns void. A failed sign-in is reported
// here and the client is returned all the same.
std::unique_ptr<KXWebdavClient> signedInUpperCased(const std::string& url) {
    auto client = std::make_unique<KXWebdavClient>();
    EXPECT_TRUE(client->init(url, "ALICE", kPassword));
    return client;
}

// The first base brings the server, its reset and the helpers, the second brings GetParam. The
// client inherited from the fixture is signed in too, but the test asks through the one its case
// builds.
class KXWebdavClientAccountNameTest : public KXWebdavClientOperationsTest,
                                      public ::testing::WithParamInterface<AccountNameCase> {};

TEST_P(KXWebdavClientAccountNameTest, OwnRightsAreLookedUpUnderIt) {
    act(R"({"user": "bob", "op": "mkdir", "path": "Shared"})");
    act(R"({"user": "bob", "op": "share", "path": "Shared", "with": "alice", "level": "write"})");
    const std::unique_ptr<KXWebdavClient> asked = GetParam().client(server->httpUrl());
    // The rights are given for a file that does not exist, which is what rm relies on when the
    // server reports nothing to delete. The share grants writing in all four cases; KXACL_NONE
    // comes only from looking up a name that is not in the list.
    EXPECT_EQ(asked->getUserPermission("/webdav/bob/Shared/gone.txt").permission,
              GetParam().counted ? KXACL_WRITE : KXACL_NONE);
    if (GetParam().counted) {
        EXPECT_TRUE(asked->rm("/webdav/bob/Shared/gone.txt"));
    } else {
        EXPECT_THROW(static_cast<void>(asked->rm("/webdav/bob/Shared/gone.txt")), KXACLException);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, KXWebdavClientAccountNameTest,
    ::testing::Values(
        AccountNameCase{"TheServersSpellingGiven",
                        [](const std::string& url) {
                            auto client = signedInUpperCased(url);
                            client->setAccountName("alice");
                            return client;
                        },
                        true},
        AccountNameCase{"CopyOfAClientGivenIt",
                        [](const std::string& url) {
                            // The original is destroyed when this function returns, so the copy
                            // must hold the address, the login and the account name on its own.
                            const auto original = signedInUpperCased(url);
                            original->setAccountName("alice");
                            return std::make_unique<KXWebdavClient>(*original);
                        },
                        true},
        // The list's lookup is byte for byte: the typed spelling names nobody in it.
        AccountNameCase{"NoneGiven", signedInUpperCased, false},
        AccountNameCase{"ForgottenAtTheNextLogin",
                        [](const std::string& url) {
                            auto client = signedInUpperCased(url);
                            client->setAccountName("alice");
                            // The second sign-in uses the very same address and login and still
                            // clears the account name. Code that signs in again has to call
                            // setAccountName after init, not before.
                            EXPECT_TRUE(client->init(url, "ALICE", kPassword));
                            return client;
                        },
                        false}),
    [](const ::testing::TestParamInfo<AccountNameCase>& info) { return std::string(info.param.name); });

TEST_F(KXWebdavClientOperationsTest, CollectionsCopyMoveTouchAndHash) {
    EXPECT_TRUE(client.mkdir("/webdav/alice/New"));
    EXPECT_EQ(jsonField(node("New"), "is_dir"), "true");
    EXPECT_THROW(static_cast<void>(client.mkdir("/webdav/alice/No/Parent")), KXException);
    // The second argument is markup for an extra resource type. The fragment uses the prefix C
    // without declaring it, so the request the client builds has to declare it. The new item is
    // still a folder, with calendar added to its type.
    EXPECT_TRUE(client.mkdir("/webdav/alice/Cal", "<C:calendar/>"));
    EXPECT_EQ(jsonField(node("Cal"), "is_dir"), "true");
    KXWebdavResource calendar;
    ASSERT_TRUE(client.metadata("/webdav/alice/Cal/", calendar));
    EXPECT_NE(calendar.resourceType.find("calendar"), std::string::npos) << calendar.resourceType;

    // An upload into a folder that is gone fails as an upload, not as the access-list read.
    fault(R"({"method": "PUT", "action": "status", "status": 404})");
    MemoryInputStream orphan("x");
    try {
        client.put(orphan, "/webdav/alice/Gone/x.txt");
        ADD_FAILURE() << "an upload into a missing folder succeeded";
    } catch (const KXException& e) {
        // rfind with position 0 matches only at the start of the message. "put_acl(" would not
        // match: the folder is not there, so reading its access list fails as well, and the first
        // failure is the one that must be reported.
        EXPECT_EQ(std::string(e.what()).rfind("put(", 0), 0u) << e.what();
    }

    EXPECT_TRUE(client.touch("/webdav/alice/New/t.txt"));
    // touch stores one byte, not an empty file.
    EXPECT_EQ(jsonField(node("New/t.txt"), "size"), "1");
    EXPECT_TRUE(client.copy("/webdav/alice/New/t.txt", "/webdav/alice/New/u.txt", false));
    EXPECT_TRUE(client.mv("/webdav/alice/New/u.txt", "/webdav/alice/New/v.txt", false));
    EXPECT_EQ(jsonField(node("New/v.txt"), "exists"), "true");
    EXPECT_EQ(jsonField(node("New/u.txt"), "exists"), "false");

    // A redirect moved nothing: it is no success.
    fault(R"({"method": "MOVE", "action": "status", "status": 302, "location": "/elsewhere"})");
    // The status is a redirect and not an error, so a client that treated everything below 400 as
    // success would report the move as done. The same holds for the copy, and w.txt must exist
    // after neither.
    EXPECT_THROW(static_cast<void>(client.mv("/webdav/alice/New/v.txt", "/webdav/alice/New/w.txt", false)),
                 KXException);
    fault(R"({"method": "COPY", "action": "status", "status": 302, "location": "/elsewhere"})");
    EXPECT_THROW(static_cast<void>(client.copy("/webdav/alice/New/v.txt", "/webdav/alice/New/w.txt", false)),
                 KXException);
    EXPECT_EQ(jsonField(node("New/w.txt"), "exists"), "false");

    ASSERT_EQ(server->control("POST", "config", R"({"filehash": "none"})").status, 200);
    client.setHash("/webdav/alice/New/v.txt", "abc123");
    EXPECT_EQ(client.getHash("/webdav/alice/New/v.txt"), "abc123");
    EXPECT_THROW(client.setHash("/webdav/alice/Missing/v.txt", "x"), KXException);
    // In a folder that is not there touch returns false, whereas setHash just above throws;
    // callers have to handle both ways of failing.
    EXPECT_FALSE(client.touch("/webdav/alice/Missing/t.txt"));
}

// ---------------------------------------------------------------------------------------------------
// Hostile answers, from a server that answers every request with one canned reply
// ---------------------------------------------------------------------------------------------------

using brindle::test::CannedServer;
using brindle::test::multistatus;
using brindle::test::multistatusReply;
using brindle::test::response;

// For a dropped row the path is an empty string, because the id search, when it finds nothing,
// returns a resource with an empty path and is compared with this field.
struct HrefCase {
    const char* name;
    const char* href;
    bool kept;
    const char* path;  // decoded path when kept
};

// The rows follow the path after decoding, where an encoded ".." or slash counts like a plain one.
// SiblingPrefix begins with "/webdav/alice/dir" but lies outside that folder, so the comparison
// has to include the slash. Decoding happens once and only for percent signs: "50%25%23x" becomes
// "50%#x", and a "+" stays a plus.
const HrefCase kHrefCases[] = {
    {"EncodedDotDot", "/webdav/alice/dir/%2E%2E", false, ""},
    {"RawDotDot", "/webdav/alice/dir/../../bob/x", false, ""},
    {"EncodedSlash", "/webdav/alice/dir/a%2Fb", false, ""},
    {"EncodedNul", "/webdav/alice/dir/a%00b", false, ""},
    {"DoubleSlash", "/webdav/alice/dir//x", false, ""},
    {"OutsideTheRoot", "/webdav/bob/x.txt", false, ""},
    {"SiblingPrefix", "/webdav/alice/dirx/y.txt", false, ""},
    {"Plus", "/webdav/alice/dir/a+b.txt", true, "/webdav/alice/dir/a+b.txt"},
    {"PercentAndHash", "/webdav/alice/dir/50%25%23x.txt", true, "/webdav/alice/dir/50%#x.txt"},
    {"Space", "/webdav/alice/dir/a%20b/", true, "/webdav/alice/dir/a b/"},
};

class KXWebdavClientHrefTest : public ::testing::TestWithParam<HrefCase> {};

TEST_P(KXWebdavClientHrefTest, UnsafeHrefsAreDroppedFromListingsAndSearches) {
    const HrefCase& c = GetParam();
    // The first response is the folder asked for, which a listing must contain; the second carries
    // the href under test. Both are collections, so the folder search has no reason of its own to
    // leave the second out.
    const CannedServer server(multistatusReply(
        multistatus(response("/webdav/alice/dir/", "<D:resourcetype><D:collection/></D:resourcetype>") +
                    response(c.href, "<D:resourcetype><D:collection/></D:resourcetype>"))));
    KXWebdavClient client;
    ASSERT_TRUE(client.init(server.url(), kUser, kPassword));
    for (const bool search : {false, true}) {
        SCOPED_TRACE(search ? "dirTree" : "ls");
        const std::vector<KXWebdavResource> listed =
            search ? client.dirTree("/webdav/alice/dir/", true) : client.ls("/webdav/alice/dir/", true);
        if (c.kept) {
            ASSERT_EQ(listed.size(), 1u);
            EXPECT_EQ(listed[0].path, c.path);
        } else {
            // The streamed text is evaluated only when the check fails, and then the list has an
            // entry, so listed[0] is not read on an empty vector.
            EXPECT_TRUE(listed.empty()) << listed[0].path;
        }
    }
    // The reply does not depend on the id. For a dropped href the answer still holds the folder
    // itself, and the empty result shows that the folder searched in is not taken for the item
    // found.
    const KXWebdavResource found = client.getResourcePathFromServerId("id", "/webdav/alice/dir/");
    EXPECT_EQ(found.path, c.kept ? c.path : "");
}

INSTANTIATE_TEST_SUITE_P(Hrefs, KXWebdavClientHrefTest, ::testing::ValuesIn(kHrefCases),
                         [](const ::testing::TestParamInfo<HrefCase>& info) { return std::string(info.param.name); });

TEST(KXWebdavClientHostileAnswerTest, AListingCutShortFailsInsteadOfComingBackShort) {
    const std::string body = multistatus(response("/webdav/alice/dir/") + response("/webdav/alice/dir/a.txt") +
                                         response("/webdav/alice/dir/b.txt"));
    // The cut falls inside the third response, after two complete ones. A client that kept what it
    // had read so far would return a.txt alone and look successful. The reply is built with the
    // size of the uncut body next to the shortened text.
    const std::string cut = body.substr(0, body.find("/webdav/alice/dir/b.txt"));
    const CannedServer server(multistatusReply(cut, body.size()));
    KXWebdavClient client;
    ASSERT_TRUE(client.init(server.url(), kUser, kPassword));
    EXPECT_THROW(client.ls("/webdav/alice/dir/", true), KXException);
    EXPECT_THROW(client.tree("/webdav/alice/dir/", true), KXException);
    EXPECT_THROW(client.dirTree("/webdav/alice/dir/", true), KXException);
}

TEST(KXWebdavClientHostileAnswerTest, AReaderThatThrowsMidAnswerFailsTheSearch) {
    // The loops run up to and including kMaxDepth, so this markup alone is one level deeper than
    // the limit. It is put in the second of three responses, where the reader has already accepted
    // one and has another still to come.
    std::string deep;
    for (size_t i = 0; i <= rv::xml::RVXmlSAX::kMaxDepth; ++i)
        deep += "<D:x>";
    for (size_t i = 0; i <= rv::xml::RVXmlSAX::kMaxDepth; ++i)
        deep += "</D:x>";
    const CannedServer server(multistatusReply(multistatus(
        response("/webdav/alice/dir/") + response("/webdav/alice/dir/a/", deep) + response("/webdav/alice/dir/b/"))));
    KXWebdavClient client;
    ASSERT_TRUE(client.init(server.url(), kUser, kPassword));
    EXPECT_THROW(client.dirTree("/webdav/alice/dir/", true), rv::RVException);
    EXPECT_THROW(client.getResourcePathFromServerId("id", "/webdav/alice/dir/"), rv::RVException);
}

TEST(KXWebdavClientHostileAnswerTest, TwoResponsesAtDepthZeroAreNoMetadata) {
    const CannedServer server(multistatusReply(
        multistatus(response("/webdav/alice/a.txt") + response("/webdav/alice/b.txt"))));
    KXWebdavClient client;
    ASSERT_TRUE(client.init(server.url(), kUser, kPassword));
    KXWebdavResource out;
    // The marker shows that a false result leaves the caller's object alone: had the first of the
    // two responses been copied before the count was checked, the name would be overwritten.
    out.displayName = "untouched";
    EXPECT_FALSE(client.metadata("/webdav/alice/a.txt", out));
    EXPECT_EQ(out.displayName, "untouched");
}

TEST(KXWebdavClientHostileAnswerTest, DefaultRootsIgnoreAValueWithoutHref) {
    const CannedServer server(multistatusReply(
        multistatus(response("/webdav/users/alice/", "<KX:default-files-URL>plain</KX:default-files-URL>"))));
    KXWebdavClient client;
    ASSERT_TRUE(client.init(server.url(), kUser, kPassword));
    // A value that is plain text is skipped and gives an empty set. That differs from an answer
    // about the wrong principal, which makes the same call throw.
    EXPECT_TRUE(client.getDefaultRoots().empty());
}

// The account's principal as a server answers it to a login typed in another letter case: servers
// take the login in any case and name the principal with their own spelling. Only the login's
// segment may differ; a response in any other place is not the account's.
struct PrincipalSpellingCase {
    const char* name;
    std::string body;                        // the answer's responses
    std::unordered_set<std::string> roots;   // what getDefaultRoots gives
    bool refused;                            // getDefaultRoots throws instead
};

void PrintTo(const PrincipalSpellingCase& c, std::ostream* out) { *out << c.name; }

constexpr const char* kTypedLogin = "Alice@Example.Test";

// The href declares its namespace on itself and has line breaks around it, so the value must be
// recognised without a prefix and returned without the surrounding whitespace.
std::string defaultFiles(const std::string& href) {
    return "<KX:default-files-URL>\n<href xmlns=\"DAV:\">" + href + "</href>\n</KX:default-files-URL>";
}

class KXWebdavClientPrincipalSpellingTest : public ::testing::TestWithParam<PrincipalSpellingCase> {};

TEST_P(KXWebdavClientPrincipalSpellingTest, DefaultRootsComeFromTheAccountsOwnPrincipal) {
    const PrincipalSpellingCase& row = GetParam();
    const CannedServer server(multistatusReply(multistatus(row.body)));
    KXWebdavClient client;
    ASSERT_TRUE(client.init(server.url(), kTypedLogin, kPassword));
    // When the call throws, the assignment does not happen and the set stays empty, which is why
    // refused rows list no roots.
    std::unordered_set<std::string> roots;
    bool refused = false;
    try {
        roots = client.getDefaultRoots();
    } catch (const KXException& e) {
        refused = true;
        EXPECT_NE(std::string(e.what()).find("getDefaultRoots"), std::string::npos) << e.what();
    }
    EXPECT_EQ(refused, row.refused);
    EXPECT_EQ(roots, row.roots);
    const std::vector<std::string> requests = server.requests();
    // Exactly one request is expected: the client settles the spelling from the answer it has and
    // does not ask again under another name.
    ASSERT_EQ(requests.size(), 1u);
    // The request line is checked in two pieces because the "@" between them may be sent as it is
    // or as "%40". The space after the slash in the second piece marks the end of the path, so
    // nothing may follow the login.
    EXPECT_EQ(requests[0].rfind("PROPFIND /webdav/users/Alice", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("Example.Test/ "), std::string::npos) << "asked at the login as typed: " << requests[0];
}

const std::string kServerPrincipal = "/webdav/users/alice@example.test/";
const std::string kServerDocuments = "/webdav/alice@example.test/Documents/";

// The typed spelling wins if it is among the responses, wherever it stands. Failing that, a single
// principal that differs only in letter case is accepted; two of them leave no way to choose and
// are refused. "/webdav/mallory/" is a marker that no expected set contains, so a root taken from
// a wrong response shows up at once.
INSTANTIATE_TEST_SUITE_P(
    Answers, KXWebdavClientPrincipalSpellingTest,
    ::testing::Values(
        PrincipalSpellingCase{"TypedSpelling",
                              response("/webdav/users/Alice@Example.Test/", defaultFiles(kServerDocuments)),
                              {kServerDocuments}, false},
        PrincipalSpellingCase{"ServerSpelling", response(kServerPrincipal, defaultFiles(kServerDocuments)),
                              {kServerDocuments}, false},
        PrincipalSpellingCase{"ServerSpellingEscaped",
                              response("/webdav/users/alice%40example.test/", defaultFiles(kServerDocuments)),
                              {kServerDocuments}, false},
        PrincipalSpellingCase{"ServerSpellingWithoutSlash",
                              response("/webdav/users/alice@example.test", defaultFiles(kServerDocuments)),
                              {kServerDocuments}, false},
        PrincipalSpellingCase{"ServerSpellingAndItsMember",
                              response(kServerPrincipal, defaultFiles(kServerDocuments)) +
                                  response(kServerPrincipal + "calendar/", defaultFiles("/webdav/alice@example.test/B/")),
                              {kServerDocuments, "/webdav/alice@example.test/B/"}, false},
        // Below the account's segment the server's own spelling holds, as for any listing.
        PrincipalSpellingCase{"MemberInAnotherSpellingDropped",
                              response(kServerPrincipal, defaultFiles(kServerDocuments)) +
                                  response("/webdav/users/ALICE@EXAMPLE.TEST/x/", defaultFiles("/webdav/mallory/")),
                              {kServerDocuments}, false},
        PrincipalSpellingCase{"TypedSpellingPreferred",
                              response(kServerPrincipal, defaultFiles("/webdav/mallory/")) +
                                  response("/webdav/users/Alice@Example.Test/", defaultFiles(kServerDocuments)),
                              {kServerDocuments}, false},
        PrincipalSpellingCase{"TwoOtherSpellingsRefused",
                              response(kServerPrincipal, defaultFiles(kServerDocuments)) +
                                  response("/webdav/users/ALICE@example.test/", defaultFiles("/webdav/mallory/")),
                              {}, true},
        PrincipalSpellingCase{"AnotherUsersPrincipalRefused",
                              response("/webdav/users/bob@example.test/", defaultFiles("/webdav/bob@example.test/D/")),
                              {}, true},
        PrincipalSpellingCase{"ALongerNameRefused",
                              response("/webdav/users/alice@example.test.evil/", defaultFiles("/webdav/mallory/")),
                              {}, true},
        PrincipalSpellingCase{"ANestedPathRefused",
                              response("/webdav/users/x/alice@example.test/", defaultFiles("/webdav/mallory/")),
                              {}, true},
        PrincipalSpellingCase{"TheUserCollectionRefused",
                              response("/webdav/users/", defaultFiles("/webdav/mallory/")), {}, true},
        PrincipalSpellingCase{"AnotherServerRefused",
                              response("http://evil.example/webdav/users/alice@example.test/",
                                       defaultFiles("/webdav/mallory/")),
                              {}, true}),
    [](const ::testing::TestParamInfo<PrincipalSpellingCase>& info) { return std::string(info.param.name); });

// neon's libxml2 parser keeps the document type it read and never frees it: the request runs in a
// child, so that leak of the library stays out of the test process's leak check.
TEST(KXWebdavClientHostileAnswerTest, AnExternalEntityReadsNoLocalFile) {
    const brindle::test::TempDir folder;
    const std::string secretPath = (folder.path() / "secret.txt").string();
    brindle::test::writeText(secretPath, "SECRET-CONTENT");
    // The document type defines an entity whose content is the local file. The display name
    // further down refers to it, so a parser that resolved it would put the file's text into the
    // listing.
    const std::string prolog = "<!DOCTYPE D:multistatus [<!ENTITY leak SYSTEM \"file://" + secretPath + "\">]>";
    constexpr int kNothingRead = 0;
    constexpr int kSecretRead = 1;
    // The child reports through its return value, so each outcome has its own number. The 2 for a
    // failed sign-in differs from both constants, which keeps a run that never listed anything
    // from passing as kNothingRead.
    const int status = brindle::test::inChild([&] {
        const CannedServer server(multistatusReply(multistatus(
            response("/webdav/alice/dir/") +
                response("/webdav/alice/dir/a.txt", "<D:displayname>&leak;</D:displayname><D:resourcetype/>"),
            prolog)));
        KXWebdavClient client;
        if (!client.init(server.url(), kUser, kPassword))
            return 2;
        try {
            for (const KXWebdavResource& resource : client.ls("/webdav/alice/dir/", false))
                if (resource.displayName.find("SECRET") != std::string::npos)
                    return kSecretRead;
        } catch (const KXException&) {
            // refusing the answer outright reads nothing either
        }
        return kNothingRead;
    });
    EXPECT_EQ(status, kNothingRead);
}

TEST(KXWebdavClientHostileAnswerTest, PropfindRecordsStripTagsAndSurviveBadLengths) {
    const CannedServer server(multistatusReply(multistatus(
        response("/webdav/alice/dir/",
                 "<D:resourcetype> <D:collection/><KX:filecollection/> </D:resourcetype><D:getetag>\"strong\"</D:getetag>") +
        response("/webdav/alice/dir/weak.txt",
                 "<D:resourcetype/><D:getetag>W/\"weak\"</D:getetag><D:getcontentlength>x12</D:getcontentlength>"
                 "<D:getlastmodified>Tue, 05 Mar 2019 10:20:30 GMT</D:getlastmodified>") +
        response("/webdav/alice/dir/huge.txt",
                 "<D:resourcetype/><D:getcontentlength>99999999999999999999999</D:getcontentlength>"
                 "<KX:filehash>abc</KX:filehash><KX:collectionowner>bob</KX:collectionowner>"))));
    KXWebdavClient client;
    ASSERT_TRUE(client.init(server.url(), kUser, kPassword));
    const std::vector<KXWebdavResource> listed = client.ls("/webdav/alice/dir/", false);
    ASSERT_EQ(listed.size(), 3u);
    // The quotes round a strong ETag are removed. A weak one begins with W, not with a quote, so
    // only its closing quote goes: W/"weak" is kept as W/"weak, as checked below.
    EXPECT_EQ(listed[0].etag, "strong");
    // The hrefs in the answer are bare paths, so the host can only come from the address the
    // client was given.
    EXPECT_EQ(listed[0].host, "127.0.0.1");
    // neon hands element content over flattened: "<" namespace name ">".
    EXPECT_NE(listed[0].resourceType.find("<DAV:collection>"), std::string::npos) << listed[0].resourceType;
    EXPECT_NE(listed[0].resourceType.find("filecollection"), std::string::npos);
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(listed[0].resourceType.front())));
    EXPECT_TRUE(listed[0].shouldDisplayDirectory());
    EXPECT_EQ(listed[1].etag, "W/\"weak");
    // "x12" is not a number and gives 0, not 12. The length of huge.txt does not fit in 64 bits
    // and gives 0 as well, not the largest value, and neither keeps its entry out of the listing.
    EXPECT_EQ(listed[1].size, 0u);
    std::tm modified{};
    EXPECT_TRUE(listed[1].getLastModified(&modified));
    // tm_year counts from 1900, so 2019 is 119.
    EXPECT_EQ(modified.tm_year, 119);
    EXPECT_EQ(listed[2].size, 0u);
    EXPECT_EQ(listed[2].fileHash, "abc");
    EXPECT_EQ(listed[2].collectionOwner, "bob");
    EXPECT_FALSE(listed[2].shouldDisplayDirectory());
}

// A listing always holds the collection itself; one without it is no empty folder.
TEST(KXWebdavClientHostileAnswerTest, AListingWithoutTheCollectionItselfIsNoEmptyFolder) {
    const CannedServer server(multistatusReply(multistatus("")));
    KXWebdavClient client;
    ASSERT_TRUE(client.init(server.url(), kUser, kPassword));
    // With the collection itself left out, an empty result would look just like an empty folder,
    // so the missing entry must raise an exception.
    EXPECT_THROW(client.ls("/webdav/alice/dir/", true), KXException);
    EXPECT_THROW(client.tree("/webdav/alice/dir/", true), KXException);
}

// ---------------------------------------------------------------------------------------------------
// Access lists read whole or not at all
// ---------------------------------------------------------------------------------------------------

// A sharing change writes the whole list back: every user the read left out would lose access.
TEST_F(KXWebdavClientOperationsTest, AListOfThreeHundredUsersIsReadAndWrittenBackWhole) {
    constexpr int kUsers = 300;
    std::string shares;
    for (int i = 0; i < kUsers; ++i) {
        char login[64];
        // Each login is 51 characters long, which fits the buffer of 64 with its terminator. The
        // length is there to make the access list large, and the fixed three digits keep all of
        // them equally long.
        std::snprintf(login, sizeof(login), "sharer-%03d-with-a-name-long-enough-to-fill-the-list", i);
        shares += std::string(shares.empty() ? "" : ", ") + R"({"owner": "alice", "path": "Team", "user": ")" +
                  login + R"(", "level": "full"})";
    }
    // This second reset replaces the state SetUp left and creates the folder with all its shares
    // in one request.
    ASSERT_EQ(server->control("POST", "reset", R"({"folders": [{"user": "alice", "path": "Team"}], "shares": [)" +
                                                   shares + "]}")
                  .status,
              200);
    const KXWebDavACL read = client.getACL("/webdav/alice/Team/");
    ASSERT_EQ(read.getElements().size(), static_cast<size_t>(kUsers) + 1) << "the owner and every sharer";
    // The size is asserted so that the test keeps its point: a reader that stops at some buffer
    // size would lose the end of a list over 100 KiB. The last sharer, number 299, is looked up
    // next for the same reason.
    ASSERT_GT(read.getXML().size(), size_t{100} * 1024);
    EXPECT_EQ(read.getUserPermissions("sharer-299-with-a-name-long-enough-to-fill-the-list").permission, KXACL_FULL);

    KXWebDavACL loaded;
    loaded.setPath("/webdav/alice/Team/");
    client.loadACL(loaded, true);
    ASSERT_EQ(loaded.getElements().size(), static_cast<size_t>(kUsers) + 1);
    loaded.setPermissionToUser("carol", KXACL_READ);
    ASSERT_TRUE(client.setACL(loaded));
    const std::string after = node("Team");
    size_t kept = 0;
    // The opening quote is part of the pattern, so only a name that starts with "sharer-" counts.
    // The search resumes one character further on, since starting at the same place would find the
    // same name forever.
    for (size_t at = after.find("\"sharer-"); at != std::string::npos; at = after.find("\"sharer-", at + 1))
        ++kept;
    EXPECT_EQ(kept, static_cast<size_t>(kUsers));
    // 259 is 0x103, the mask the server stores for the read level just given to carol.
    EXPECT_NE(after.find("\"carol\": 259"), std::string::npos) << after;
}

TEST_F(KXWebdavClientOperationsTest, ADenialIsNeverReadAsAGrantNorLostWhenTheListIsWrittenBack) {
    act(R"({"user": "alice", "op": "mkdir", "path": "Team"})");
    act(R"({"user": "alice", "op": "share", "path": "Team", "with": "bob", "level": "write"})");
    act(R"({"user": "alice", "op": "deny", "path": "Team", "with": "bob", "privileges": ["write-content"]})");
    const KXWebDavACL read = client.getACL("/webdav/alice/Team/");
    // The write level is the mask 0x13B and the denied privilege is the bit 0x8, so 0x13B without
    // 0x8 leaves 0x133.
    EXPECT_EQ(read.getUserMask("bob"), 0x133u) << "write less the denied write-content";
    // The remaining mask equals no named level, and it is not rounded down to a lower one.
    // KXACL_NONE can therefore mean rights that fit no level; getUserMask tells the two apart.
    EXPECT_EQ(read.getUserPermissions("bob").permission, KXACL_NONE);

    KXWebDavACL loaded;
    loaded.setPath("/webdav/alice/Team/");
    client.loadACL(loaded, true);
    EXPECT_EQ(loaded.getUserMask("bob"), 0x133u);
    loaded.setPermissionToUser("carol", KXACL_READ);
    ASSERT_TRUE(client.setACL(loaded));
    const std::string after = node("Team");
    // The denial must still be there as an entry of its own after the write. Sending only the
    // reduced mask 0x133 as a grant would look the same to a reader but would lose it.
    EXPECT_NE(after.find("\"deny\": {\"bob\": 8}"), std::string::npos) << after;
    EXPECT_NE(after.find("\"carol\": 259"), std::string::npos) << after;
}

struct AccessListAnswerCase {
    const char* name;
    std::string reply;  // the whole HTTP answer
    bool readable;
    uint64_t bobMask;   // when readable
};

void PrintTo(const AccessListAnswerCase& c, std::ostream* out) { *out << c.name; }

std::string aclAnswer(const std::string& propstats) {
    return multistatusReply(multistatus("<D:response><D:href>/webdav/alice/dir/</D:href>" + propstats +
                                        "</D:response>"));
}

std::string aclPropstat(const std::string& aces, const std::string& statuses = "<D:status>HTTP/1.1 200 OK</D:status>") {
    return "<D:propstat><D:prop><D:acl>" + aces + "</D:acl></D:prop>" + statuses + "</D:propstat>";
}

const std::string kBobHref = "<D:principal><D:href>/webdav/users/bob/</D:href></D:principal>";

// A function builds the rows because some of them need text put together first. In the first row
// lookup gives bit 0x1, and the denied write-content takes away 0x8, which was not granted, so 0x1
// remains.
std::vector<AccessListAnswerCase> accessListAnswerCases() {
    std::string deep;
    for (size_t i = 0; i < 100; ++i)
        deep += "<D:x>";
    for (size_t i = 0; i < 100; ++i)
        deep += "</D:x>";
    // Two rows share this body: one sends its first half along with the full size, the other sends
    // it whole without a content type. What differs between them is only the delivery, so the list
    // itself cannot explain the result.
    const std::string body = multistatus("<D:response><D:href>/webdav/alice/dir/</D:href>" +
                                         aclPropstat("<D:ace>" + kBobHref + "<D:grant><D:privilege><KX:lookup/>"
                                                     "</D:privilege></D:grant></D:ace>") +
                                         "</D:response>");
    return {
        {"GrantAndDenyInOneAce",
         aclAnswer(aclPropstat("<D:ace>" + kBobHref + "<D:grant><D:privilege><KX:lookup/></D:privilege></D:grant>"
                               "<D:deny><D:privilege><D:write-content/></D:privilege></D:deny></D:ace>")),
         true, 0x1},
        {"CarriageReturnsAndAnHrefDeclaringItsNamespace",
         aclAnswer(aclPropstat("<D:ace>&#13;\n<D:principal>&#13;<href xmlns=\"DAV:\">/webdav/users/bob/</href>"
                               "</D:principal>&#13;<D:grant><D:privilege><KX:lookup/></D:privilege></D:grant></D:ace>")),
         true, 0x1},
        // neon's own PROPFIND reader frees one string twice on this answer.
        {"SecondStatusWithoutStatusLine",
         multistatusReply("<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/a/</D:href>"
                          "<D:propstat><D:prop><D:acl/></D:prop><D:status>HTTP/1.1 200 OK</D:status><D:status>x"
                          "</D:status></D:propstat></D:response></D:multistatus>"),
         false, 0},
        {"NestedTooDeep", aclAnswer(aclPropstat("<D:ace>" + kBobHref + deep + "</D:ace>")), false, 0},
        {"CutShort", multistatusReply(body.substr(0, body.size() / 2), body.size()), false, 0},
        {"NoMultistatus",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", false, 0},
        // Read whatever the type says, as every multistatus answer is: never taken for an empty list.
        {"MultistatusWithoutContentType",
         "HTTP/1.1 207 Multi-Status\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\nConnection: close\r\n\r\n" + body,
         true, 0x1},
        {"NoAccessListInTheAnswer", aclAnswer("<D:propstat><D:prop/><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"),
         true, 0},
        {"Refused", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false, 0},
    };
}

class KXWebdavClientAccessListAnswerTest : public ::testing::TestWithParam<AccessListAnswerCase> {};

TEST_P(KXWebdavClientAccessListAnswerTest, IsReadByElementOrRefusedWhole) {
    const AccessListAnswerCase& c = GetParam();
    const CannedServer server(c.reply);
    KXWebdavClient client;
    ASSERT_TRUE(client.init(server.url(), kUser, kPassword));
    KXWebDavACL loaded;
    loaded.setPath("/webdav/alice/dir/");
    // The list starts with an entry of its own, so that a failed load can be seen to leave it as
    // it was.
    loaded.setPermissionToUser("carol", KXACL_WRITE);
    if (!c.readable) {
        EXPECT_THROW(static_cast<void>(client.getACL("/webdav/alice/dir/")), KXException);
        EXPECT_THROW(client.loadACL(loaded, true), KXException);
        // 0x13B is the mask of the write level set above. Had loadACL emptied the list before
        // reading the answer, carol's entry would be gone, and writing the list back would take
        // her access away.
        EXPECT_EQ(loaded.getUserMask("carol"), 0x13Bu) << "a list read in part changes nothing";
        return;
    }
    // getACL and loadACL are both asked, since each hands the list over in its own way and they
    // have to agree on the same answer. A mask of 0 is also a readable result: it means bob is
    // given nothing, not that reading failed.
    EXPECT_EQ(client.getACL("/webdav/alice/dir/").getUserMask("bob"), c.bobMask);
    client.loadACL(loaded, true);
    EXPECT_EQ(loaded.getUserMask("bob"), c.bobMask);
}

INSTANTIATE_TEST_SUITE_P(Answers, KXWebdavClientAccessListAnswerTest, ::testing::ValuesIn(accessListAnswerCases()),
                         [](const ::testing::TestParamInfo<AccessListAnswerCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
