// The server command executor against the test server, with a real journal: each command's requests
// (read from the server's request log), rows and events; the upload's failures and its record of
// what it sent; conditional writes meeting a server change; folder deletes checked against the
// journal; folders in shares, owner folders and default folders.
#include "core/src/modules/KXCommandsProcessor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/src/KXContextInstance.h"
#include "core/src/KXSyncPath.h"
#include "corelib/RVAny.h"
#include "corelib/RVException.h"
#include "corelib/fs/RVInputFilesStream.h"
#include "corelib/threads/RVCancellationToken.h"
#include "tests/corelib/db/DbTestSupport.h"
#include "tests/support/MemoryInputStream.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/Sha256Hex.h"
#include "tests/support/SharedTestServer.h"
#include "webdav/KXServerExceptions.h"

namespace kx::module::test {
namespace {

using brindle::test::MemoryInputStream;
using brindle::test::RecordingListener;
using rv::fs::RVPath;

// Journal paths are relative to one of these two roots and are joined to it by plain
// concatenation: "Mine/old.txt" hangs under kRoot, "anna/Docs/d.txt" under kUsersRoot and so
// becomes "/webdav/anna/Docs/d.txt". Both need their final slash.
constexpr char kRoot[] = "/webdav/alice/";
constexpr char kUsersRoot[] = "/webdav/";

// alice's own folders and files; anna shares Docs (read), Photos and Drop (write; in Drop alice may
// not create folders), and keeps Notes to herself.
constexpr char kFixture[] = R"({
    "users": [
        {"login": "alice", "password": "alice-secret", "email": "alice@example.test",
         "default_files": "/webdav/alice/Documents/"},
        {"login": "anna", "password": "anna-secret", "email": "anna@example.test"}],
    "folders": [{"user": "alice", "path": "Mine/Deep"}, {"user": "anna", "path": "Docs"},
                {"user": "anna", "path": "Photos"}, {"user": "anna", "path": "Notes"},
                {"user": "anna", "path": "Drop"}],
    "files": [{"user": "alice", "path": "Mine/old.txt", "text": "old"},
              {"user": "alice", "path": "Mine/Deep/deep.txt", "text": "deep"},
              {"user": "alice", "path": "Documents/doc.txt", "text": "doc"},
              {"user": "anna", "path": "Docs/d.txt", "text": "d"}],
    "shares": [{"owner": "anna", "path": "Docs", "user": "alice", "level": "read"},
               {"owner": "anna", "path": "Photos", "user": "alice", "level": "write"},
               {"owner": "anna", "path": "Drop", "user": "alice", "level": "write"}]})";

std::string sha256(const std::string& text) { return brindle::test::sha256Hex(text); }

// The table rows below drive the fixture through its helpers, so they are public.
class ServerExecutorTest : public brindle::test::SharedTestServer<rv::db::test::DbTest> {
public:
    // The order matters: the server is reset to the fixture before a client logs in, the folders
    // exist before the context is opened in one of them, and the processor has its context before
    // it is told the account and its shares.
    void SetUp() override {
        DbTest::SetUp();
        ASSERT_TRUE(server->ready()) << server->readyLine();
        ASSERT_EQ(server->control("POST", "reset", kFixture).status, 200);
        // The fixture shares Drop with level "write"; this takes the right to make folders away
        // again, which leaves alice a share that accepts files but no new subfolder.
        act(R"({"user": "anna", "op": "deny", "path": "Drop", "with": "alice", "privileges": ["bind-collection"]})");
        std::filesystem::create_directories(dir.path() / "app");
        std::filesystem::create_directories(dir.path() / "sync");
        context = new KXContextInstance(RVPath(dir.str() + "app/"));
        context->setNotificationListener(listener);
        ASSERT_TRUE(uploadClient.init(server->httpUrl(), "alice", "alice-secret"));
        ASSERT_TRUE(listingClient.init(server->httpUrl(), "alice", "alice-secret"));
        processor = new KXCommandsProcessor(uploadClient, RVPath(kRoot));
        processor->setContext(context);
        processor->refreshSharedAddr(KXSettingsSection{{"userName", rv::RVAny(std::string("alice"))}}, listingClient);
        processor->setSystemPaths({"/webdav/alice/Documents/"});
        // The session's first request meets the login challenge; the requests a test reads come after.
        ASSERT_TRUE(uploadClient.exist(kRoot));
        // The setup's own requests, the login among them, must not show up in sent(), which the
        // tests compare with exact lists.
        clearLog();
    }
    // The processor was given the context in SetUp, so it is let go first.
    void TearDown() override {
        processor = nullptr;
        context = nullptr;
    }

    // ASSERT_EQ in a void helper ends the helper, not the test that called it: the failure is
    // recorded with the JSON, and the test goes on against a server that did not take the change.
    void act(const std::string& json) { ASSERT_EQ(server->control("POST", "act", json).status, 200) << json; }
    void fault(const std::string& json) { ASSERT_EQ(server->control("POST", "faults", json).status, 200) << json; }
    void clearLog() { ASSERT_EQ(server->control("DELETE", "log").status, 200); }
    // The path is relative to the user's own folder, unlike a journal path: what the journal calls
    // "anna/Photos/New/a.txt" is asked for as "Photos/New/a.txt" with user "anna". It goes into
    // the query unescaped, so callers keep to plain characters.
    nlohmann::json node(const std::string& path, const std::string& user = "alice") {
        return nlohmann::json::parse(server->control("GET", "node?user=" + user + "&path=" + path).body);
    }
    bool onServer(const std::string& path, const std::string& user = "alice") {
        return node(path, user).value("exists", false);
    }
    // Despite the name this gives the SHA-256 in hex, to be compared with sha256(text). An entry
    // that is missing, or has no string there, gives an empty string.
    std::string serverContent(const std::string& path, const std::string& user = "alice") {
        const nlohmann::json found = node(path, user);
        return found.contains("sha256") && found["sha256"].is_string() ? found["sha256"].get<std::string>()
                                                                      : std::string();
    }

    // "METHOD path" of every WebDAV request since the log was cleared, login challenges left out.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const nlohmann::json& entry : nlohmann::json::parse(server->control("GET", "log").body)) {
            // An entry without a status gets a null, which does not equal 401, so it stays in the
            // list. A 401 made by a fault is dropped like a real login challenge; a test of such a
            // fault cannot find it here.
            if (entry.value("method", "") == "WS" || entry.value("status", nlohmann::json()) == 401)
                continue;
            out.push_back(entry.value("method", "") + " " + entry.value("path", ""));
        }
        return out;
    }
    // The names of the events, progress below 1.0 left out (how much of a body goes before the server
    // answers is the network's affair) and repeats of one name in a row counted once.
    std::vector<std::string> milestones() {
        // Filtering comes before merging: with the progress events below 1.0 gone, equal names
        // they stood between become neighbours. std::unique merges neighbours alone, so a name
        // that comes back after a different one is kept.
        std::vector<std::string> names;
        for (const RecordingListener::Event& event : listener->events())
            if (event.name != "progressItemChanged" || event.value >= 1.0)
                names.push_back(event.name);
        names.erase(std::unique(names.begin(), names.end()), names.end());
        return names;
    }
    std::vector<std::string> sentMethods() {
        std::vector<std::string> out;
        for (const std::string& request : sent())
            out.push_back(request.substr(0, request.find(' ')));
        return out;
    }

    // The journal's row of a server entry as a listing gave it, the version the journal knows as
    // synced. Entries of shares are relative to "/webdav/" (owner/folder/...).
    KXFile synced(const std::string& path) {
        // rfind with position 0 matches at the start or not at all, so this asks whether the path
        // begins with "anna/".
        const bool shared = path.rfind("anna/", 0) == 0;
        KXWebdavResource resource;
        // This asks the server, so the request lands in the log: a test that compares requests
        // calls clearLog() after its last synced(). EXPECT is used because ASSERT cannot leave a
        // function that returns a value.
        EXPECT_TRUE(listingClient.metadata((shared ? kUsersRoot : kRoot) + path, resource)) << path;
        KXFile record(resource, shared ? kUsersRoot : kRoot);
        record.localState = KXFile::ON_LOCAL;
        record.remoteState = KXFile::ON_REMOTE;
        // The callback changes nothing, and the row handed back is the one the tests pass to
        // commands. It carries the etag of this moment, so a later edit on the server makes it
        // stale.
        return context->files()->update(record, [](KXFile&) {}, true);
    }
    // A new local entry the server never had.
    KXFile fresh(const std::string& path, const std::string& content = std::string()) {
        // The record is not written to the journal, and it has no etag. Its hash is that of the
        // content given here, which need not be what the stream delivers; the test of a rewritten
        // file relies on that.
        KXFile record{RVPath(path)};
        record.localState = KXFile::ON_LOCAL;
        record.hash(KXHash(sha256(content), 0));
        return record;
    }
    std::optional<KXFile> row(const std::string& path) {
        KXFile stored;
        if (context->files()->tryGetRecord(KXFile(RVPath(path)), stored))
            return stored;
        return std::nullopt;
    }
    // The folders marked to be listed again arrive through the callback. The call's own result
    // does not matter here, hence the cast to void.
    std::vector<std::string> marks() {
        std::vector<std::string> out;
        static_cast<void>(context->files()->deltaMemdb(std::chrono::microseconds(0),
                                                      [&out](const std::string& directory) { out.push_back(directory); }));
        return out;
    }

    // A stream over a local file, as the local module makes one for the diff.
    rv::RVInputFilesStream* localFile(const std::string& name, const std::string& content) {
        // The temporary ofstream is closed at the end of its statement, so the content is on disk
        // before the input stream is made. A second call with the same name replaces the file.
        const std::string path = dir.str() + "sync/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        return new rv::RVInputFilesStream(rv::fs::RVFile(path), true);
    }

    // An exception from process() passes through to the test, and the smart pointer still releases
    // the command. The stream goes to the command with its constructor, so callers make a new one
    // for each call.
    void upload(const KXFile& record, KXInputStream* stream,
                const cmd::KXCancellationToken& token = rv::RVCancellationToken::None) {
        const rv::RVAutoPtr<cmd::KXCUpdateFile, cmd::KXICommand> command(new cmd::KXCUpdateFile(record, stream));
        processor->process(*command, token);
    }
    void createFile(const KXFile& record, KXInputStream* stream) {
        const rv::RVAutoPtr<cmd::KXCCreateFile, cmd::KXICommand> command(new cmd::KXCCreateFile(record, stream));
        processor->process(*command, rv::RVCancellationToken::None);
    }
    // The caller writes the path with its final slash; the directory flag is set here by hand and
    // is not taken from the path.
    void createDir(const std::string& path) {
        KXFile record{RVPath(path)};
        record.isDirectory = true;
        record.localState = KXFile::ON_LOCAL;
        const rv::RVAutoPtr<cmd::KXCCreateDir, cmd::KXICommand> command(new cmd::KXCCreateDir(record));
        processor->process(*command);
    }
    void deleteDir(const KXFile& record) {
        const rv::RVAutoPtr<cmd::KXCDeleteDir, cmd::KXICommand> command(new cmd::KXCDeleteDir(record));
        processor->process(*command);
    }
    void deleteFile(const KXFile& record) {
        const rv::RVAutoPtr<cmd::KXCDeleteFile, cmd::KXICommand> command(new cmd::KXCDeleteFile(record));
        processor->process(*command);
    }
    // Makes a row known on both sides without asking the server, so the request log stays empty
    // and the entry need not exist there. In spite of the name it also makes file rows:
    // "anna/x.txt" has no final slash and so is not a directory.
    KXFile folderRow(const std::string& path) {
        KXFile record{RVPath(path)};
        record.isDirectory = RVPath(path).isDirectoryPath();
        record.localState = KXFile::ON_LOCAL;
        record.remoteState = KXFile::ON_REMOTE;
        return context->files()->update(record, [](KXFile&) {}, true);
    }

    // Members are destroyed from the last to the first, so the processor, which was built on
    // uploadClient and given the context, goes before both. Keep it declared after them.
    rv::RVAutoPtr<RecordingListener> listener{new RecordingListener};
    rv::RVAutoPtr<KXContextInstance> context;
    // The processor sends its commands through this client; the other one reads the shares in
    // SetUp and the metadata in synced(). Both reach the same server and the same log.
    KXWebdavClient uploadClient;
    KXWebdavClient listingClient;
    rv::RVAutoPtr<KXCommandsProcessor> processor;
};

// ---- commands to requests, rows and events ----

struct CommandCase {
    const char* name;
    // Prepares and runs one command. A case that needs rows first makes them with synced() and
    // then clears the log, so that the list below holds the command's own requests.
    std::function<void(ServerExecutorTest&)> run;
    // Compared whole and in order, so an additional request fails the case as much as a missing
    // one.
    std::vector<std::string> requests;
    std::vector<std::string> events;
    const char* rowPath;
    int remoteState;  // of the row afterwards; -1: no row
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

// The 2 in these rows is the value of KXFile::ON_REMOTE. A PROPFIND follows a MKCOL or PUT and
// reads back what the server now holds, which gives the row its etag. Inside a share the parent is
// asked about first, and for the shared folder itself no MKCOL goes out at all.
const CommandCase kCommandCases[] = {
    {"NewFolder", [](ServerExecutorTest& t) { t.createDir("New/"); },
     {"MKCOL /webdav/alice/New/", "PROPFIND /webdav/alice/New/"}, {"directoryCreated"}, "New/", 2},
    // The server refuses the MKCOL of a folder that is there; what it holds is recorded all the same.
    {"FolderThereAlready", [](ServerExecutorTest& t) { t.createDir("Mine/"); },
     {"MKCOL /webdav/alice/Mine/", "PROPFIND /webdav/alice/Mine/"}, {"directoryCreated"}, "Mine/", 2},
    {"TheSharedFolderItself", [](ServerExecutorTest& t) { t.createDir("anna/Photos/"); },
     {"PROPFIND /webdav/anna/Photos/"}, {"directoryCreated"}, "anna/Photos/", 2},
    {"FolderInAWritableShare", [](ServerExecutorTest& t) { t.createDir("anna/Photos/New/"); },
     {"PROPFIND /webdav/anna/Photos/", "MKCOL /webdav/anna/Photos/New/", "PROPFIND /webdav/anna/Photos/New/"},
     {"directoryCreated"}, "anna/Photos/New/", 2},
    {"SyncedFile",
     [](ServerExecutorTest& t) {
         const KXFile record = t.synced("Mine/old.txt");
         t.clearLog();
         t.deleteFile(record);
     },
     {"DELETE /webdav/alice/Mine/old.txt"}, {"itemDeleted"}, "Mine/old.txt", -1},
    {"SyncedFolder",
     [](ServerExecutorTest& t) {
         // Everything below Mine/ must be in the journal before the folder is deleted. With one
         // entry left out the delete would throw, as the test with late.txt shows.
         t.synced("Mine/old.txt");
         t.synced("Mine/Deep/deep.txt");
         t.synced("Mine/Deep/");
         const KXFile record = t.synced("Mine/");
         t.clearLog();
         t.deleteDir(record);
     },
     {"PROPFIND /webdav/alice/Mine/", "PROPFIND /webdav/alice/Mine/", "DELETE /webdav/alice/Mine/"},
     {"directoryDeleted"}, "Mine/", -1},
    {"DefaultFolder",
     [](ServerExecutorTest& t) {
         // SetUp named Documents/ a system path, so the delete sends nothing and warns the user.
         // The row is removed all the same, which lets the next listing bring the folder back.
         const KXFile record = t.synced("Documents/");
         t.clearLog();
         t.deleteDir(record);
     },
     {}, {"notify"}, "Documents/", -1},
    {"Move",
     [](ServerExecutorTest& t) {
         // synced() runs while the command is being built, so its request is made before the log
         // is cleared. The move itself sends nothing, and the row under the old path stays as it
         // was.
         const rv::RVAutoPtr<cmd::KXCMovePath, cmd::KXICommand> command(
             new cmd::KXCMovePath(t.synced("Mine/old.txt"), KXFile(RVPath("Mine/new.txt"))));
         t.clearLog();
         t.processor->process(*command);
     },
     {}, {}, "Mine/old.txt", 2},
    {"NewFile", [](ServerExecutorTest& t) { t.createFile(t.fresh("Mine/new.txt", "new"), t.localFile("n", "new")); },
     {"PUT /webdav/alice/Mine/new.txt", "PROPFIND /webdav/alice/Mine/new.txt"},
     {"beginItemChanged", "progressItemChanged", "endItemChanged", "itemUploaded"}, "Mine/new.txt", 2},
};

class CommandTest : public ServerExecutorTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, SendsItsRequestsWritesItsRowAndTellsTheUser) {
    const CommandCase& c = GetParam();
    c.run(*this);
    // The log is read before the row and the events are looked at, and the comparison includes the
    // order of the requests.
    EXPECT_EQ(sent(), c.requests);
    EXPECT_EQ(milestones(), c.events);
    const std::optional<KXFile> stored = row(c.rowPath);
    if (c.remoteState < 0) {
        EXPECT_FALSE(stored) << c.rowPath;
    } else {
        // ASSERT, not EXPECT: the lines below dereference the optional.
        ASSERT_TRUE(stored) << c.rowPath;
        EXPECT_EQ(stored->remoteState, c.remoteState);
        // A locally made record has no etag, so a filled one shows that the row was written from
        // the server's answer, for folders as well as files.
        EXPECT_FALSE(stored->etag.isEmpty());
    }
}

// The lambda turns the case's name into the test's name, so names must be unique within the table
// and made of letters and digits; GoogleTest rejects others.
INSTANTIATE_TEST_SUITE_P(Commands, CommandTest, ::testing::ValuesIn(kCommandCases),
                         [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// A MKCOL that made no folder, refused by a busy server or for want of its parent, is a failure the
// queue tries again: no row claims the folder is on the server, and no event says it was made.
TEST_F(ServerExecutorTest, AFolderTheServerDidNotMakeIsAFailure) {
    // The pattern ends in "$", so it hits "/New/" and not "/New/Inner/": the second folder is
    // refused by the server itself, because its parent was never made. The fault is used up by one
    // request, which is why the same MKCOL succeeds further down.
    fault(R"({"method": "MKCOL", "path": "/New/$", "action": "status", "status": 503})");
    EXPECT_THROW(createDir("New/"), KXException);
    EXPECT_THROW(createDir("New/Inner/"), KXException) << "its parent is missing: 409";
    EXPECT_FALSE(row("New/"));
    EXPECT_FALSE(row("New/Inner/"));
    EXPECT_TRUE(milestones().empty());

    // The same two calls now go through, parent first: the failures left nothing behind that
    // stands in the way of a second try.
    createDir("New/");
    createDir("New/Inner/");
    ASSERT_TRUE(row("New/Inner/"));
    EXPECT_EQ(row("New/Inner/")->remoteState, KXFile::ON_REMOTE);
}

TEST_F(ServerExecutorTest, AnUploadRecordsTheServersVersionAndTheHashOfWhatItSent) {
    createFile(fresh("Mine/new.txt", "new"), localFile("n", "new"));
    const std::optional<KXFile> stored = row("Mine/new.txt");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->localState, KXFile::ON_LOCAL);
    EXPECT_EQ(stored->remoteState, KXFile::ON_REMOTE);
    EXPECT_EQ(stored->hash(), KXHash(sha256("new"), 0));
    // The journal keeps the etag without its quotes and the test server reports it with them, so
    // they are put back for the comparison.
    EXPECT_EQ("\"" + stored->etag.toString() + "\"", node("Mine/new.txt").value("etag", std::string()));
    EXPECT_EQ(stored->size, 3u);
    const std::vector<RecordingListener::Event> events = listener->events();
    // Guards the indexes below, which count back from the end: size() is unsigned, and with fewer
    // than three events size() - 3 would wrap around.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 3].name, "progressItemChanged");
    // Exact equality is meant: the last progress is 1.0 itself, and it comes before the item is
    // ended and reported as uploaded.
    EXPECT_EQ(events[events.size() - 3].value, 1.0);
    EXPECT_EQ(events[events.size() - 2].name, "endItemChanged");
    EXPECT_EQ(events.back().name, "itemUploaded") << "the server took it";
}

// The diff hashed one content; another was written before the upload read the file. The row says
// what the server holds, so a later version reads as changed at the next diff, and the synced
// version the local side may replace is the one the server has.
TEST_F(ServerExecutorTest, AFileRewrittenBeforeItsUploadIsRecordedAsSent) {
    // "first" and "other" are both five bytes long, so the size gives nothing away and only the
    // hash can show that a different content was sent.
    const KXFile record = fresh("Mine/busy.txt", "first");
    rv::RVInputFilesStream* stream = localFile("busy", "first");
    std::ofstream(dir.str() + "sync/busy", std::ios::binary | std::ios::trunc) << "other";
    createFile(record, stream);
    const std::optional<KXFile> stored = row("Mine/busy.txt");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->hash(), KXHash(sha256("other"), 0));
    // Compared with the server's own hash too: a row that agreed with the local file alone would
    // not prove what was stored.
    EXPECT_EQ(stored->hash().value, serverContent("Mine/busy.txt"));
}

// Appended while it goes up: the size the diff saw is sent and recorded, the rest at the next pass.
TEST_F(ServerExecutorTest, AFileAppendedToDuringItsUploadEndsOnTheServerWhole) {
    // The stream is made while the file has 5 bytes, and three more are appended before the upload
    // begins. The PUT must keep to the 5 bytes: had it sent all 8, the hash below would be that of
    // "12345678".
    rv::RVInputFilesStream* stream = localFile("grow", "12345");
    std::ofstream(dir.str() + "sync/grow", std::ios::binary | std::ios::app) << "678";
    createFile(fresh("Mine/grow.txt", "12345"), stream);
    const KXFile sentFirst = *row("Mine/grow.txt");
    EXPECT_EQ(sentFirst.hash().value, sha256("12345"));
    EXPECT_EQ(serverContent("Mine/grow.txt"), sha256("12345"));

    // The next diff finds the local file changed against its row and uploads it again.
    KXFile changed = sentFirst;
    // The copy keeps the etag of the first upload, so this second write is made against the
    // version the server really has, and it goes through.
    changed.localState = KXFile::ON_MODIFIED;
    changed.hash(KXHash(sha256("12345678"), 0));
    // A new stream is needed: the earlier one was made when the file had 5 bytes, this one sees
    // all 8.
    upload(changed, new rv::RVInputFilesStream(rv::fs::RVFile(dir.str() + "sync/grow"), true));
    EXPECT_EQ(serverContent("Mine/grow.txt"), sha256("12345678"));
    EXPECT_EQ(row("Mine/grow.txt")->hash().value, sha256("12345678"));
}

TEST_F(ServerExecutorTest, AFileGoneSinceTheDiffSendsNothingAndMarksItsFolder) {
    rv::RVInputFilesStream* stream = localFile("gone", "bytes");
    std::filesystem::remove(dir.path() / "sync" / "gone");
    // No exception is expected here: a file that is gone is not a failure to try again. Its folder
    // is marked instead, so the next pass looks at it afresh.
    createFile(fresh("Mine/gone.txt", "bytes"), stream);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(listener->events().empty());
    EXPECT_FALSE(row("Mine/gone.txt"));
    EXPECT_EQ(marks(), std::vector<std::string>{"Mine/"});
}

// A stream that hands out its bytes in blocks of a fixed size.
class BlockStream : public MemoryInputStream {
public:
    // The cap makes the number of reads predictable whatever larger buffer the caller brings:
    // 100000 bytes in blocks of 100 take 1000 reads.
    BlockStream(std::string bytes, size_t block) : MemoryInputStream(std::move(bytes)), block(block) {}
    size_t read(unsigned char* buffer, size_t length) override {
        return MemoryInputStream::read(buffer, std::min(length, block));
    }

private:
    size_t block;
};

TEST_F(ServerExecutorTest, AThousandEqualBlocksReportProgressEverySixthBlock) {
    std::vector<double> seen;
    const KXFile record = fresh("Mine/blocks.bin", std::string(1000 * 100, 'b'));
    const rv::RVAutoPtr<BlockStream> stream(new BlockStream(std::string(1000 * 100, 'b'), 100));
    // uploadFile() is called directly here, without a command, so the test keeps the stream in its
    // own smart pointer and passes a plain one.
    processor->uploadFile(record, stream.get(), rv::RVCancellationToken::None,
                          [&seen](double fraction) { seen.push_back(fraction); });
    std::vector<double> below;
    for (const RecordingListener::Event& event : listener->events())
        if (event.name == "progressItemChanged" && event.value < 1.0)
            below.push_back(event.value);
    // 1000 blocks with a report at every sixth give 1000 / 6 = 166 reports, the last at block 6 *
    // 166 = 996, which is the fraction 0.996. The closing 1.0 is filtered out above.
    ASSERT_EQ(below.size(), 166u);
    EXPECT_DOUBLE_EQ(below.back(), 0.996);
    // The callback sees the same fractions as the listener, but not the closing 1.0, which goes to
    // the listener's events alone.
    EXPECT_EQ(seen, below);
    EXPECT_EQ(listener->count("endItemChanged"), 1u);
}

// ---- failures of the PUT ----

struct FailureCase {
    const char* name;
    const char* path;      // of the upload
    // When true, the path must be in the fixture, as synced() reads it from the server; when
    // false, the test expects no row afterwards.
    bool existing;         // the server has the file and the journal knows it as synced
    const char* faultJson;  // nullptr: none
    bool cancel;           // the token is cancelled once the body was read
    // Compared with the name the test gives to the handler that caught the exception; "none" would
    // mean that nothing was thrown.
    const char* thrown;    // "auth", "acl", "server", "canceled"
    std::vector<std::string> events;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// A 401 is injected twice because a single one looks like a login challenge, which the client
// answers by sending the request again. The read-only share needs no fault, since the server
// refuses that PUT by itself. Each case that is not cancelled closes what it began with
// progressItemChanged and itemDeleted; a cancelled one stops after beginItemChanged.
const FailureCase kFailureCases[] = {
    {"Unauthorized", "Mine/old.txt", true, R"({"method": "PUT", "action": "status", "status": 401, "count": 2})",
     false, "auth", {"beginItemChanged", "progressItemChanged", "itemDeleted"}},
    {"UnauthorizedWhileCancelled", "Mine/old.txt", true,
     R"({"method": "PUT", "action": "status", "status": 401, "count": 2})", true, "canceled", {"beginItemChanged"}},
    // Whatever else failed, a cancelled upload is only cancelled: no warning, no folder listed again.
    {"ServerErrorWhileCancelled", "Mine/old.txt", true, R"({"method": "PUT", "action": "status", "status": 500})",
     true, "canceled", {"beginItemChanged"}},
    {"ServerErrorOnANewFileWhileCancelled", "Mine/new.txt", false,
     R"({"method": "PUT", "action": "status", "status": 500})", true, "canceled", {"beginItemChanged"}},
    {"ReadOnlyShare", "anna/Docs/new.txt", false, nullptr, false, "acl",
     {"beginItemChanged", "progressItemChanged", "itemDeleted"}},
    {"ServerErrorOnANewFile", "Mine/new.txt", false, R"({"method": "PUT", "action": "status", "status": 500})",
     false, "server", {"beginItemChanged", "notify", "progressItemChanged", "itemDeleted"}},
    {"ServerErrorOnAnExistingFile", "Mine/old.txt", true, R"({"method": "PUT", "action": "status", "status": 500})",
     false, "server", {"beginItemChanged", "notify", "progressItemChanged", "itemDeleted"}},
};

class UploadFailureTest : public ServerExecutorTest, public ::testing::WithParamInterface<FailureCase> {};

// A stream that cancels its token's source once it has handed out all its bytes.
class CancellingStream : public MemoryInputStream {
public:
    // The source is borrowed, not owned, and must outlive the stream. A null source gives a plain
    // stream that cancels nothing.
    CancellingStream(std::string bytes, rv::RVCancellationTokenSource* source)
        : MemoryInputStream(std::move(bytes)), source(source) {}
    size_t read(unsigned char* buffer, size_t length) override {
        const size_t count = MemoryInputStream::read(buffer, length);
        // Asked after the read, so the cancel comes with the last bytes: the body has been handed
        // out in full, and the server's error then meets a token that is already cancelled. That
        // is the case where the cancellation has to win.
        if (eof() && source)
            source->cancel();
        return count;
    }

private:
    rv::RVCancellationTokenSource* source;
};

TEST_P(UploadFailureTest, LeavesTheRowAndThrowsForTheQueue) {
    const FailureCase& c = GetParam();
    // An existing file keeps the hash of its synced content, although the stream will send "mine";
    // the checks at the end can therefore tell an untouched row from one that was rewritten.
    const KXFile record = c.existing ? synced(c.path) : fresh(c.path, "mine");
    const std::string before = c.existing ? serverContent(c.path) : std::string();
    if (c.faultJson)
        fault(c.faultJson);
    // Declared before the upload, because the stream holds a pointer to it and the command takes
    // its token.
    rv::RVCancellationTokenSource source;
    std::string thrown = "none";
    // The specific types are caught first and KXException last, so "server" means a failure that
    // none of the others claimed. An exception of another type leaves the test and fails it.
    try {
        upload(record, new CancellingStream("mine", c.cancel ? &source : nullptr), source.token());
    } catch (const rv::RVOperationCanceledException&) {
        thrown = "canceled";
    } catch (const KXAuthenticationException&) {
        thrown = "auth";
    } catch (const KXACLException&) {
        thrown = "acl";
    } catch (const KXException&) {
        thrown = "server";
    }
    EXPECT_EQ(thrown, c.thrown);
    EXPECT_EQ(milestones(), c.events);
    const std::optional<KXFile> stored = row(c.path);
    if (c.existing) {
        ASSERT_TRUE(stored);
        // Etag and hash unchanged mean that the next pass still compares against the last version
        // that was really synced.
        EXPECT_EQ(stored->etag, record.etag);
        EXPECT_EQ(stored->hash(), record.hash());
        EXPECT_EQ(serverContent(c.path), before);
    } else {
        EXPECT_FALSE(stored);
    }
    if (std::string(c.thrown) == "server") {
        EXPECT_EQ(listener->texts("notify"), std::vector<std::string>{std::string("Server reject file ") + c.path});
        // The marked folder is written out here, so a new case that throws "server" must use a
        // path directly in Mine/.
        EXPECT_EQ(marks(), std::vector<std::string>{"Mine/"});
    } else {
        EXPECT_TRUE(marks().empty()) << ::testing::PrintToString(marks());
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, UploadFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---- a server change met by a conditional write ----

struct ChangedCase {
    const char* name;
    bool existing;           // the journal knows the file as synced; else it is new on both sides
    // Applied after the record is made, so the record's etag, or its lack of one, no longer fits
    // the server.
    const char* serverEdit;  // what the server took after the diff listed
    std::function<void(ServerExecutorTest&, const KXFile&)> write;
};

void PrintTo(const ChangedCase& c, std::ostream* out) { *out << c.name; }

// The test reads Mine/old.txt by name, so each case must work on that path. Both kinds of conflict
// are here: a version that moved on, for the upload and the delete, and a file that should not
// have been there, for the create.
const ChangedCase kChangedCases[] = {
    {"UploadOverAChangedFile", true, R"({"user": "alice", "op": "change", "path": "Mine/old.txt", "text": "theirs"})",
     [](ServerExecutorTest& t, const KXFile& record) { t.upload(record, t.localFile("o", "mine")); }},
    {"CreateWhereAFileWasMadeMeanwhile", false,
     R"({"user": "alice", "op": "create", "path": "Mine/old.txt", "text": "theirs"})",
     [](ServerExecutorTest& t, const KXFile& record) { t.createFile(record, t.localFile("o", "mine")); }},
    {"DeleteOfAChangedFile", true, R"({"user": "alice", "op": "change", "path": "Mine/old.txt", "text": "theirs"})",
     [](ServerExecutorTest& t, const KXFile& record) { t.deleteFile(record); }},
};

class ServerChangeTest : public ServerExecutorTest, public ::testing::WithParamInterface<ChangedCase> {};

TEST_P(ServerChangeTest, OverwritesNothingKeepsTheRowAndListsTheFolderAgain) {
    const ChangedCase& c = GetParam();
    // The fixture already holds this file. It is removed first so that the server edit is a true
    // creation between the diff and the write.
    if (!c.existing)
        act(R"({"user": "alice", "op": "delete", "path": "Mine/old.txt"})");
    const KXFile record = c.existing ? synced("Mine/old.txt") : fresh("Mine/old.txt", "mine");
    act(c.serverEdit);
    // A lost condition is not an error for the queue: trying the same write again would fail the
    // same way. The call returns normally, and the marked folder leads to a new listing that finds
    // the other version.
    EXPECT_NO_THROW(c.write(*this, record));
    EXPECT_EQ(serverContent("Mine/old.txt"), sha256("theirs"));
    const std::optional<KXFile> after = row("Mine/old.txt");
    EXPECT_EQ(after.has_value(), c.existing);
    if (after) {
        EXPECT_EQ(after->etag, record.etag);
        EXPECT_EQ(after->hash(), record.hash());
    }
    EXPECT_TRUE(listener->texts("notify").empty());
    EXPECT_EQ(listener->count("endItemChanged"), 0u);
    // What was begun must be taken back. The uploads count one of each, the delete begins nothing
    // and counts none, so equality covers all three cases.
    EXPECT_EQ(listener->count("itemDeleted"), listener->count("beginItemChanged"));
    EXPECT_EQ(marks(), std::vector<std::string>{"Mine/"});
}

INSTANTIATE_TEST_SUITE_P(Conditions, ServerChangeTest, ::testing::ValuesIn(kChangedCases),
                         [](const ::testing::TestParamInfo<ChangedCase>& info) { return std::string(info.param.name); });

// A new file the server refuses because it takes the name for one it already holds, which its
// listing shows under that other name only: the next pass would send it again, to the same refusal.
// The user is told once; the queue backs the path off.
struct TakenNameCase {
    const char* name;
    const char* held;  // on the server, in the name it keeps
    const char* sent;
};

void PrintTo(const TakenNameCase& c, std::ostream* out) { *out << c.name; }

// The escaped bytes are the UTF-8 form of the Kelvin sign, U+212A, which Unicode case folding maps
// to the plain letter "k". To a server that ignores case the two names are one, though their bytes
// differ.
const TakenNameCase kTakenNameCases[] = {
    {"LetterCase", "Mine/case.txt", "Mine/CASE.txt"},
    {"KelvinSign", "Mine/kelvin-k.txt", "Mine/kelvin-\xE2\x84\xAA.txt"},
};

class TakenNameTest : public ServerExecutorTest, public ::testing::WithParamInterface<TakenNameCase> {};

TEST_P(TakenNameTest, RefusedCreateIsToldOnceAndThrownForTheBackOff) {
    const TakenNameCase& c = GetParam();
    // The name is pasted into the JSON as it stands, so it must hold no quotes or backslashes.
    act(std::string(R"({"user": "alice", "op": "create", "path": ")") + c.held + R"(", "text": "theirs"})");
    const KXFile record = fresh(c.sent, "mine");
    // Two attempts stand for two passes of the queue. The record is the same, but the stream is
    // made anew, as the first one went with its command.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW(createFile(record, localFile("n", "mine")), KXException) << attempt;
        // What the queue does with a command that threw.
        context->retryBackoff().recordFailure(record.path);
    }
    // A list of one text after two refusals: a warning at each attempt would make it two long.
    EXPECT_EQ(listener->texts("notify"),
              std::vector<std::string>{std::string("Not uploaded, as the server does not tell it from a name it "
                                                   "already holds: ") +
                                       c.sent});
    EXPECT_EQ(serverContent(c.held), sha256("theirs"));
    // The file exists on the server under the other name only; a row for the sent name would claim
    // a version that is not there.
    EXPECT_FALSE(row(c.sent));
    EXPECT_EQ(listener->count("endItemChanged"), 0u);
    EXPECT_EQ(listener->count("itemUploaded"), 0u);
    EXPECT_EQ(listener->count("itemDeleted"), listener->count("beginItemChanged"));
}

INSTANTIATE_TEST_SUITE_P(Names, TakenNameTest, ::testing::ValuesIn(kTakenNameCases),
                         [](const ::testing::TestParamInfo<TakenNameCase>& info) { return std::string(info.param.name); });

// The journal knows all of Mine/ except late.txt, which lies one level down. The check must
// therefore reach into subfolders: one that compared the direct children alone would find nothing
// amiss and delete the new file with the rest.
TEST_F(ServerExecutorTest, AFolderHoldingWhatTheJournalNeverListedIsNotDeleted) {
    synced("Mine/old.txt");
    synced("Mine/Deep/");
    synced("Mine/Deep/deep.txt");
    const KXFile folder = synced("Mine/");
    act(R"({"user": "alice", "op": "create", "path": "Mine/Deep/late.txt", "text": "late"})");
    EXPECT_THROW(deleteDir(folder), KXException);
    EXPECT_TRUE(onServer("Mine/Deep/late.txt"));
    EXPECT_TRUE(onServer("Mine/old.txt"));
    EXPECT_TRUE(row("Mine/old.txt"));
    // The log still holds the listings made by synced(), so the test looks for a DELETE and not
    // for an empty log.
    for (const std::string& request : sent())
        EXPECT_NE(request.rfind("DELETE", 0), 0u) << request;
    EXPECT_EQ(listener->count("directoryDeleted"), 0u);
}

// All names match the journal here, and only the etag of old.txt has moved on. Comparing names
// would not be enough to protect the change.
TEST_F(ServerExecutorTest, AFolderWhoseFileChangedOnTheServerIsNotDeleted) {
    synced("Mine/old.txt");
    synced("Mine/Deep/");
    synced("Mine/Deep/deep.txt");
    const KXFile folder = synced("Mine/");
    act(R"({"user": "alice", "op": "change", "path": "Mine/old.txt", "text": "theirs"})");
    EXPECT_THROW(deleteDir(folder), KXException);
    EXPECT_EQ(serverContent("Mine/old.txt"), sha256("theirs"));
}

// ---- folders in shares ----

TEST_F(ServerExecutorTest, AFolderInAWritableShareIsCreatedAndTakesItsFiles) {
    // The folder comes first, since the PUT needs its parent on the server. The checks then look
    // from anna's side, where the path has no "anna/" in front.
    createDir("anna/Photos/New/");
    createFile(fresh("anna/Photos/New/a.txt", "a"), localFile("a", "a"));
    EXPECT_TRUE(onServer("Photos/New/a.txt", "anna"));
    EXPECT_EQ(serverContent("Photos/New/a.txt", "anna"), sha256("a"));
    EXPECT_TRUE(row("anna/Photos/New/a.txt"));
}

struct RefusedFolderCase {
    const char* name;
    const char* path;
};

void PrintTo(const RefusedFolderCase& c, std::ostream* out) { *out << c.name; }

// Four grounds for refusal: a share with read access, a writable share whose right to add folders
// was denied in SetUp, a folder of anna's that is not shared, and her top folder itself.
const RefusedFolderCase kRefusedFolderCases[] = {
    {"ReadOnlyShare", "anna/Docs/New/"},
    {"WritableShareWithoutBindCollection", "anna/Drop/New/"},
    {"OwnerFolderOutsideTheShares", "anna/Notes/"},
    {"TheOwnerFolder", "anna/"},
};

class RefusedFolderTest : public ServerExecutorTest, public ::testing::WithParamInterface<RefusedFolderCase> {};

TEST_P(RefusedFolderTest, SendsNoMkcolAndThrowsTheAccessListRefusal) {
    const RefusedFolderCase& c = GetParam();
    EXPECT_THROW(createDir(c.path), KXACLException);
    // Other requests may go out: finding out what a share allows can take a PROPFIND of the
    // parent, as in the FolderInAWritableShare case.
    for (const std::string& method : sentMethods())
        EXPECT_NE(method, "MKCOL");
    EXPECT_FALSE(row(c.path));
    EXPECT_EQ(listener->count("directoryCreated"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Folders, RefusedFolderTest, ::testing::ValuesIn(kRefusedFolderCases),
                         [](const ::testing::TestParamInfo<RefusedFolderCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ServerExecutorTest, AMkcolRefusedByTheServerIsTheAccessListRefusal) {
    // The path lies in alice's own root, where no share rule stops the request, so the refusal has
    // to come from the answer. A 403 becomes KXACLException, while the tests above expect just
    // KXException for 503 and 409.
    fault(R"({"method": "MKCOL", "action": "status", "status": 403})");
    EXPECT_THROW(createDir("Refused/"), KXACLException);
    EXPECT_FALSE(row("Refused/"));
}

// ---- owner folders and protected folders ----

TEST_F(ServerExecutorTest, WritesInAnOwnerFolderOutsideItsSharesSendNothing) {
    EXPECT_THROW(createFile(fresh("anna/x.txt", "x"), localFile("x", "x")), KXACLException);
    EXPECT_THROW(upload(fresh("anna/Notes/y.txt", "y"), localFile("y", "y")), KXACLException);
    // Not even beginItemChanged is told: the refusal comes before the upload begins. For a
    // read-only share the PUT goes out and the events are begun and taken back.
    EXPECT_TRUE(listener->events().empty());
    EXPECT_TRUE(sent().empty());
}

struct KeptFolderCase {
    const char* name;
    const char* path;
    // Replaces the set from SetUp for the case. It is empty for anna's entries, so their
    // protection does not depend on the system paths.
    std::unordered_set<std::string> systemPaths;
    // The folder to be listed again is the entry's parent; the empty string is the top of the sync
    // root.
    const char* parent;  // marked dirty
    const char* warning;  // nullptr: none
};

void PrintTo(const KeptFolderCase& c, std::ostream* out) { *out << c.name; }

// A default folder must be recognised with or without the final slash in the given path. The file
// in the owner folder is dropped without a warning, while the folders name themselves in one.
const KeptFolderCase kKeptFolderCases[] = {
    {"DefaultFolder", "Documents/", {"/webdav/alice/Documents/"}, "", "Cannot delete system folder /webdav/alice/Documents/"},
    {"DefaultFolderNamedWithoutItsSlash", "Documents/", {"/webdav/alice/Documents"}, "",
     "Cannot delete system folder /webdav/alice/Documents/"},
    {"TheSharedFolderItself", "anna/Docs/", {}, "anna/", "Cannot delete system folder /webdav/anna/Docs/"},
    {"TheOwnerFolder", "anna/", {}, "", "Cannot delete system folder anna/"},
    {"AFileInTheOwnerFolder", "anna/x.txt", {}, "anna/", nullptr},
};

class KeptFolderTest : public ServerExecutorTest, public ::testing::WithParamInterface<KeptFolderCase> {};

TEST_P(KeptFolderTest, IsNotDeletedOnTheServerAndComesBackAtTheNextListing) {
    const KeptFolderCase& c = GetParam();
    processor->setSystemPaths(c.systemPaths);
    // folderRow() sends no request, so the empty log checked below needs no clearLog().
    const KXFile record = folderRow(c.path);
    if (record.isDirectory)
        deleteDir(record);
    else
        deleteFile(record);
    EXPECT_TRUE(sent().empty());
    // The row goes while the server keeps the entry. Together with the mark on the parent this
    // makes the next listing see the entry as new and fetch it back.
    EXPECT_FALSE(row(c.path));
    EXPECT_EQ(marks(), std::vector<std::string>{c.parent});
    if (c.warning)
        EXPECT_EQ(listener->texts("notify"), std::vector<std::string>{c.warning});
    else
        EXPECT_TRUE(listener->texts("notify").empty());
    // Checked in every case, so a delete that hit the wrong folder is noticed as well.
    EXPECT_TRUE(onServer("Documents/doc.txt"));
    EXPECT_TRUE(onServer("Docs/d.txt", "anna"));
}

INSTANTIATE_TEST_SUITE_P(Kept, KeptFolderTest, ::testing::ValuesIn(kKeptFolderCases),
                         [](const ::testing::TestParamInfo<KeptFolderCase>& info) { return std::string(info.param.name); });

// ---- deletes while the sync folder is swapped away ----

namespace stdfs = std::filesystem;

struct SwapCase {
    const char* name;
    const char* path;  // synced, deleted locally; folders end in "/"
    // Chooses the command: KXCDeleteFile, KXCDeletePath or KXCDeleteDir. The test treats any other
    // word as "file".
    const char* kind;  // "file", "path" or "folder"
    // What takes the sync folder's place between the pass's decision and the DELETE; nullptr: the
    // folder stays.
    void (*swap)(const stdfs::path& sync, const stdfs::path& aside);
};

void PrintTo(const SwapCase& c, std::ostream* out) { *out << c.name; }

// As an unmounted disk leaves its mount point: empty but for the cache folder.
void unmounted(const stdfs::path& sync, const stdfs::path& aside) {
    // The rename keeps the real content, marker included, under the other name; the new folder in
    // its place has no marker that could bind it to the journal.
    stdfs::rename(sync, aside);
    stdfs::create_directories(sync / ".kestrix.cache");
}
// Nothing is left at the old path, so the check meets a missing folder and not just an empty one.
void goneAway(const stdfs::path& sync, const stdfs::path& aside) { stdfs::rename(sync, aside); }
// Another journal's folder of the same account.
void anotherJournals(const stdfs::path& sync, const stdfs::path& aside) {
    stdfs::rename(sync, aside);
    stdfs::create_directories(sync);
    // The user is the same as the journal's, and only the uuid differs. A check that compared the
    // account alone would take this folder for its own.
    std::ofstream(sync / ".kestrix") << R"({"tag": "kestrix", "user": "alice", "uuid": "FEDCBA9876543210"})";
}

// The two cases with nullptr are the counter-proof: with the folder in place the DELETE must go
// out, so a processor that never deleted would fail them.
const SwapCase kSwapCases[] = {
    {"FileWhileTheFolderStays", "Mine/old.txt", "file", nullptr},
    {"FolderWhileTheFolderStays", "Mine/Deep/", "folder", nullptr},
    {"FileOfAnUnmountedFolder", "Mine/old.txt", "file", unmounted},
    {"PathOfAnUnmountedFolder", "Mine/old.txt", "path", unmounted},
    {"FolderOfAnUnmountedFolder", "Mine/Deep/", "folder", unmounted},
    {"FileOfAFolderGone", "Mine/old.txt", "file", goneAway},
    {"FolderOfAFolderGone", "Mine/Deep/", "folder", goneAway},
    {"FileOfAnotherJournalsFolder", "Mine/old.txt", "file", anotherJournals},
    {"FolderOfAnotherJournalsFolder", "Mine/Deep/", "folder", anotherJournals},
};

class SwappedFolderTest : public ServerExecutorTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwappedFolderTest, DeletesOnTheServerOnlyWhileTheFolderIsTheJournals) {
    const SwapCase& c = GetParam();
    const stdfs::path sync = dir.path() / "sync";
    const RVPath root(sync.string() + "/");
    KXSyncPath marker(root, RVPath(".kestrix.cache/"));
    // The marker gets the uuid of this very journal, so the check passes until a swap takes the
    // folder away.
    ASSERT_TRUE(marker.initialize("alice", context->files()->metadata().get("uuid", "")));
    // The root is captured by value, as the context keeps the function beyond this statement. The
    // check looks at the disk when it is called, so it sees a swap made after the command began.
    context->setSyncFolderCheck(
        [root](const KXContextInstance& bound) { return KXSyncPath::bindsToJournal(root, "alice", bound); });

    const std::string kind(c.kind);
    KXFile record;
    if (kind == "folder") {
        // Deleting a folder compares its content with the journal; without this row the delete
        // would throw for an unlisted file and never reach the swap.
        synced("Mine/Deep/deep.txt");
        record = synced(c.path);
    } else {
        record = synced(c.path);
    }
    int hooked = 0;
    // The hook runs after the processor has decided to delete and before the DELETE, the gap in
    // which a disk can vanish. Its captures are references to locals, so it must not be called
    // after this test body.
    processor->setBeforeDeleteForTesting([&](const KXFile& deleted) {
        ++hooked;
        EXPECT_EQ(deleted.path, c.path);
        if (c.swap)
            c.swap(sync, dir.path() / "aside");
    });
    // Drops the requests of synced(), so that sent() shows those of the delete alone.
    clearLog();
    if (kind == "folder") {
        deleteDir(record);
    } else if (kind == "path") {
        const rv::RVAutoPtr<cmd::KXCDeletePath, cmd::KXICommand> command(new cmd::KXCDeletePath(record));
        processor->process(*command);
    } else {
        deleteFile(record);
    }
    // Proves that the swap really took place: if the hook were not called, the folder would still
    // be there and the case would test nothing. For a folder, too, it runs once and not again for
    // the files inside.
    EXPECT_EQ(hooked, 1);

    const std::vector<std::string> methods = sentMethods();
    const bool deleted = std::find(methods.begin(), methods.end(), "DELETE") != methods.end();
    std::string onServerPath(c.path);
    // Folder cases end in a slash, which is taken off for the question to the server's control
    // interface; the journal lookups below keep it.
    if (onServerPath.back() == '/')
        onServerPath.pop_back();
    if (c.swap) {
        EXPECT_FALSE(deleted) << ::testing::PrintToString(sent());
        EXPECT_TRUE(onServer(onServerPath));
        // The row must stay along with the server's entry: without it the journal would no longer
        // know an entry that still exists on the server.
        EXPECT_TRUE(row(c.path)) << "the journal keeps what was not deleted";
        // The delete is given up silently: no event claims it happened, and no exception has left
        // the command, as that would have failed the test above.
        EXPECT_TRUE(listener->events().empty());
    } else {
        EXPECT_TRUE(deleted) << ::testing::PrintToString(sent());
        EXPECT_FALSE(onServer(onServerPath));
        EXPECT_FALSE(row(c.path));
    }
}

INSTANTIATE_TEST_SUITE_P(Swaps, SwappedFolderTest, ::testing::ValuesIn(kSwapCases),
                         [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx::module::test
