// The conditions that writes put on the server's copy, sent by the WebDAV client to the Kestrix test
// server on 127.0.0.1 and read back from its request log: a changed or newly created server file
// is never overwritten or deleted unseen.
#include "core/src/KXWritePrecondition.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/MemoryInputStream.h"
#include "tests/support/SharedTestServer.h"
#include "tests/support/TestServer.h"
#include "webdav/KXServerExceptions.h"
#include "webdav/KXWebdavClient.h"

namespace kx {
namespace {

using brindle::test::MemoryInputStream;
using brindle::test::TestServer;

// Each upload row is turned into a journal record, then into a condition by uploadPrecondition,
// and sent as a PUT by the real client. The test then checks whether the client threw, which
// condition headers the server logged and what the server now holds. The delete test takes the
// same path through deletePrecondition and rm. The order of steps matters: the tag is read before
// the server's file is changed, and the log is cleared just before the request under test, so that
// requests from the preparation cannot match.
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "alice-secret";
constexpr char kRoot[] = "/webdav/alice/";
constexpr char kFile[] = "c.txt";

// Takes the first field with this key and expects one space after the colon. Escapes are not
// decoded, so a string value must not contain a quote. A missing key gives an empty string.
std::string jsonField(const std::string& json, const std::string& key) {
    const std::string marker = "\"" + key + "\": ";
    size_t at = json.find(marker);
    if (at == std::string::npos)
        return std::string();
    at += marker.size();
    if (json[at] == '"') {
        const size_t end = json.find('"', at + 1);
        return json.substr(at + 1, end - at - 1);
    }
    // Numbers and booleans run to the next comma or closing brace: {"size": 4} gives "4".
    const size_t end = json.find_first_of(",}", at);
    return json.substr(at, end - at);
}

// Current and Stale fill the record alike; they differ in whether the server's file changes after
// its tag was read.
enum class Tag { Current, Stale, Empty, Weak };
enum class Header { IfMatch, IfNoneMatch, None };

struct UploadCase {
    const char* name;
    const char* onServer;  // the server file's content before the upload; nullptr: none
    KXFile::State remote;
    Tag tag;
    Header header;
    bool stored;  // false: refused with 412, the server's copy unchanged
};

// The uploaded body is "mine" in every row, so CreateOverTheSameContent shows that equal content
// is refused too: If-None-Match with * asks whether the file exists, not what it holds. An empty
// tag alone does not decide the header, for with ON_UNKNOWN it gives If-None-Match and with
// ON_REMOTE none.
const UploadCase kUploadCases[] = {
    {"UpdateOfTheKnownVersion", "known", KXFile::ON_REMOTE, Tag::Current, Header::IfMatch, true},
    {"UpdateOverAServerChange", "known", KXFile::ON_REMOTE, Tag::Stale, Header::IfMatch, false},
    {"CreateOfANewFile", nullptr, KXFile::ON_UNKNOWN, Tag::Empty, Header::IfNoneMatch, true},
    {"CreateOverTheSameContent", "mine", KXFile::ON_UNKNOWN, Tag::Empty, Header::IfNoneMatch, false},
    {"CreateOverOtherContent", "theirs", KXFile::ON_UNKNOWN, Tag::Empty, Header::IfNoneMatch, false},
    {"EmptyTagSendsNoCondition", "known", KXFile::ON_REMOTE, Tag::Empty, Header::None, true},
    {"WeakTagSendsNoCondition", "known", KXFile::ON_REMOTE, Tag::Weak, Header::None, true},
};

class WritePreconditionTest : public brindle::test::SharedTestServer<> {
protected:

    void SetUp() override {
        ASSERT_TRUE(server->ready()) << server->readyLine();
        ASSERT_EQ(server->control("POST", "reset", "{}").status, 200);
        ASSERT_TRUE(client.init(server->httpUrl(), kUser, kPassword));
        client.setRootPath(kRoot);
    }

    // The assertion leaves only this helper: a refused step fails the test, but the caller runs
    // on.
    void act(const std::string& json) { ASSERT_EQ(server->control("POST", "act", json).status, 200) << json; }
    std::string node() { return server->control("GET", std::string("node?user=alice&path=") + kFile).body; }
    // The server's tag of the file without its quotes, as listings hand it over.
    std::string serverTag() {
        const std::string state = node();
        // Item id 7 at version 2 gives 7:2.
        return jsonField(state, "item_id") + ":" + jsonField(state, "version");
    }
    std::string log() { return server->control("GET", "log").body; }
    void clearLog() { ASSERT_EQ(server->control("DELETE", "log").status, 200); }

    // The row the journal would hold for the file, with the tag the case asks for.
    KXFile record(KXFile::State remote, Tag tag, const std::string& knownTag) {
        KXFile file{rv::fs::RVPath(kFile)};
        file.localState = KXFile::ON_MODIFIED;
        file.remoteState = remote;
        // For tag 7:2 a weak row holds W/"7:2. If-Match compares strongly, so a weak tag sent
        // there could never match.
        if (tag == Tag::Current || tag == Tag::Stale)
            file.etag = KXHash(knownTag);
        else if (tag == Tag::Weak)
            file.etag = KXHash("W/\"" + knownTag);
        return file;
    }

    KXWebdavClient client;
};

class UploadPreconditionTest : public WritePreconditionTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(UploadPreconditionTest, UploadSendsTheConditionOfItsRow) {
    const UploadCase& c = GetParam();
    std::string knownTag;
    if (c.onServer) {
        act(std::string(R"({"user": "alice", "op": "create", "path": "c.txt", "text": ")") + c.onServer + "\"}");
        // Read before the change below, so that a Stale row keeps the tag of the replaced version.
        knownTag = serverTag();
        ASSERT_FALSE(knownTag.empty()) << node();
        if (c.tag == Tag::Stale)
            act(R"({"user": "alice", "op": "change", "path": "c.txt", "text": "changed elsewhere"})");
    }
    // Taken after the Stale change, since that is the content a refused upload must leave in
    // place.
    const std::string before = jsonField(node(), "sha256");
    clearLog();

    const KXWebdavPrecondition precondition = uploadPrecondition(record(c.remote, c.tag, knownTag));
    MemoryInputStream body("mine");
    bool refused = false;
    // Only a failed precondition counts as a refusal; another exception leaves the test body and
    // fails the test.
    try {
        client.put(body, std::string(kRoot) + kFile, precondition);
    } catch (const KXPreconditionException&) {
        refused = true;
    }
    EXPECT_EQ(refused, !c.stored);

    const std::string requests = log();
    EXPECT_NE(requests.find("\"method\": \"PUT\""), std::string::npos) << requests;
    const bool ifMatch = requests.find("[\"If-Match\", \"\\\"" + knownTag + "\\\"\"]") != std::string::npos;
    // Catches an If-Match with some other value, which the exact search above would miss. The text
    // does not occur inside If-None-Match.
    const bool anyIfMatch = requests.find("If-Match") != std::string::npos;
    const bool ifNoneMatch = requests.find("[\"If-None-Match\", \"*\"]") != std::string::npos;
    EXPECT_EQ(ifMatch, c.header == Header::IfMatch) << requests;
    EXPECT_EQ(anyIfMatch, c.header == Header::IfMatch) << requests;
    EXPECT_EQ(ifNoneMatch, c.header == Header::IfNoneMatch) << requests;
    // "mine" has 4 bytes and "known" has 5, so the size tells the new content from the old.
    if (c.stored)
        EXPECT_EQ(jsonField(node(), "size"), "4");
    else
        EXPECT_EQ(jsonField(node(), "sha256"), before) << "the server's copy stays";
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, UploadPreconditionTest, ::testing::ValuesIn(kUploadCases),
                         [](const ::testing::TestParamInfo<UploadCase>& info) { return info.param.name; });

// A file delete names the version its row knows: a server change made since keeps the file.
TEST_F(WritePreconditionTest, DeleteNamesTheKnownVersion) {
    act(R"({"user": "alice", "op": "create", "path": "c.txt", "text": "known"})");
    const std::string knownTag = serverTag();
    act(R"({"user": "alice", "op": "change", "path": "c.txt", "text": "changed elsewhere"})");
    clearLog();
    KXFile row = record(KXFile::ON_REMOTE, Tag::Stale, knownTag);
    row.localState = KXFile::ON_DELETED;
    const KXWebdavPrecondition precondition = deletePrecondition(row);
    // Fatal on a mismatch, because the etag passed to rm below has a meaning only with this kind.
    ASSERT_EQ(precondition.kind, KXWebdavPrecondition::IfMatch);
    EXPECT_THROW(static_cast<void>(client.rm(std::string(kRoot) + kFile, precondition.etag)), KXPreconditionException);
    // The logged header shows that the refusal answered a request that named the old version.
    EXPECT_NE(log().find("[\"If-Match\", \"\\\"" + knownTag + "\\\"\"]"), std::string::npos) << log();
    EXPECT_EQ(jsonField(node(), "exists"), "true");

    // Only the kind is checked here; no request is sent.
    EXPECT_EQ(deletePrecondition(record(KXFile::ON_REMOTE, Tag::Empty, knownTag)).kind, KXWebdavPrecondition::None);
    EXPECT_EQ(deletePrecondition(record(KXFile::ON_REMOTE, Tag::Weak, knownTag)).kind, KXWebdavPrecondition::None);
}

}  // namespace
}  // namespace kx
