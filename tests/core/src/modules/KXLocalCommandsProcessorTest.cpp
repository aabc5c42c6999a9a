// The local executor over a temporary sync folder, a real journal and the input queue's worker,
// with downloads streamed from the test server on 127.0.0.1: what reaches the disk, the journal and
// the listener when a download or a local change meets a fault, and that a failure is retried after
// its back-off instead of being recorded as done.
#include "core/src/modules/KXLocalCommandsProcessor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/src/KXContextInstance.h"
#include "core/src/modules/KXSyncKestrixDownloadStream.h"
#include "tests/core/src/modules/Patterned.h"
#include "tests/corelib/db/DbTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/MemoryInputStream.h"
#include "tests/support/RecordedSystemCalls.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/Sha256Hex.h"
#include "tests/support/SharedTestServer.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/WaitFor.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using rv::fs::RVPath;
using InputCommand = rv::RVAutoPtr<cmd::KXILocalCommand>;
using brindle::test::patterned;

constexpr size_t kMiB = size_t{1} << 20;
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "alice-secret";
constexpr const char* kServerTime = "2020-01-02 03:04:05";
constexpr const char* kDirectory = "<folder>";  // an expected folder rather than file content

// Gives each test a fresh folder with "app/" for the context and "sync/" for the synced files, a
// context with its journal and queue, and the executor registered as the queue's visitor. A test
// prepares the server, the disk and the rows, passes a command to run(), and then reads the disk,
// the rows, the dirty folders, the listener and the back-off through the helpers below.
class LocalExecutorTest : public brindle::test::SharedTestServer<rv::db::test::DbTest> {
public:
    // Public for the tables of cases, which set the ground up through them.
    using rv::db::test::DbTest::dir;

    void SetUp() override {
        DbTest::SetUp();
        ASSERT_TRUE(server->ready()) << server->readyLine();
        // The server outlives a single test, so files and faults set by an earlier one have to go
        // before this one logs in.
        ASSERT_EQ(server->control("POST", "reset", "{}").status, 200);
        ASSERT_TRUE(client.init(server->httpUrl(), kUser, kPassword));
        ASSERT_TRUE(uploader.init(server->httpUrl(), kUser, kPassword));
        // Logged in before a fault is set, which would otherwise hit the login's challenge.
        KXWebdavClient::AuthState state = KXWebdavClient::AuthFailed;
        ASSERT_TRUE(client.isAuthenticated(state)) << state;
        fs::create_directories(dir.path() / "app");
        fs::create_directories(dir.path() / "sync");
        context = new KXContextInstance(RVPath(dir.str() + "app/"), std::chrono::milliseconds(50),
                                        std::chrono::milliseconds(400));
        context->setNotificationListener(listener);
        context->setCacheDir(RVPath(syncRoot + ".kestrix.cache/"));
        executor->setContext(context);
        executor->setPath(RVPath(syncRoot));
        // Registered last, once the executor has its context and path, so a queued command cannot
        // reach an executor that is half set up.
        context->inputQueue().registerVisitor(std::string(), executor);
    }
    void TearDown() override {
        // The queue is stopped before the references are dropped, so that no command is still
        // running in the executor while the fixture takes it apart.
        context->forceStopAndClear();
        executor = nullptr;
        context = nullptr;
    }

    void act(const std::string& json) { ASSERT_EQ(server->control("POST", "act", json).status, 200) << json; }
    void fault(const std::string& json) { ASSERT_EQ(server->control("POST", "faults", json).status, 200) << json; }
    // Puts a file on the server through the second client, leaving the client under test to the
    // downloads. The parent folder is made first, for example "Docs" for "Docs/f.bin"; a file at
    // the top has an empty parent and skips that step. The stream is created with one reference,
    // which is given back here after the upload.
    void serverFile(const std::string& path, const std::string& content) {
        const std::string parent = RVPath(path).dirPath().toString();
        if (!parent.empty())
            act(R"({"user": "alice", "op": "mkdir", "path": ")" + parent + R"("})");
        auto* in = new brindle::test::MemoryInputStream(content);
        uploader.put(*in, "/webdav/alice/" + path);
        in->releaseRef();
    }

    // The record a server listing would give for the path. Time and etag are fixed, so a test can
    // compare the stored row with the same constants.
    KXFile serverRecord(const std::string& path, size_t size) {
        KXFile record{RVPath(path)};
        record.path = path;  // as the server listing gave it, even when it would leave the folder
        record.size = size;
        record.remoteState = KXFile::ON_REMOTE;
        record.modified = kServerTime;
        record.etag = KXHash("7:1");
        return record;
    }
    // The size goes to both the record and the stream and is only what they claim. It need not
    // match what the server sends, which is how a case can ask for a file of unknown size.
    InputCommand download(const std::string& path, size_t size) {
        const KXFile record = serverRecord(path, size);
        return InputCommand(
            new cmd::KXCCreateFile(record, new KXSyncKestrixDownloadStream(client, RVPath("/webdav/alice/" + path), size)));
    }
    // Returns after the queue has worked off the command, so what follows may look at the disk and
    // the journal without waiting. A test may call it again for a second command.
    void run(InputCommand command) {
        context->start();
        ASSERT_TRUE(context->inputQueue().queueCommand(std::move(command)));
        context->wait();
    }

    fs::path local(const std::string& path) const { return dir.path() / "sync" / path; }
    void writeLocal(const std::string& path, const std::string& text) {
        fs::create_directories(local(path).parent_path());
        brindle::test::writeText(local(path), text);
    }
    // Writes a row without touching the disk, so a test can make the two agree or differ as it
    // likes. A trailing slash makes it a folder's row. With content given the row gets that
    // content's hash, which marks it as the version last synced; without it the hash is left
    // alone.
    void putRow(const std::string& path, KXFile::State localState, KXFile::State remoteState,
                const std::string& content = std::string()) {
        KXFile record{RVPath(path)};
        record.isDirectory = !path.empty() && path.back() == '/';
        context->files()->update(
            record,
            [=](KXFile& row) {
                row.localState = localState;
                row.remoteState = remoteState;
                if (!content.empty())
                    row.hash(KXHash(brindle::test::sha256Hex(content), 0));
            },
            true);
    }
    // Looks the path up as written, so "Docs/f.bin" and "Docs/f.bin/" are asked for as two
    // different rows, the file's and the folder's.
    std::optional<KXFile> row(const std::string& path) {
        KXFile stored;
        if (!context->files()->tryGetRecord(KXFile(RVPath(path)), stored))
            return std::nullopt;
        return stored;
    }
    // Collects the folders the journal reports as changed. The status of the call is dropped on
    // purpose, as only the names handed to the callback matter here.
    std::vector<std::string> dirtyFolders() {
        std::vector<std::string> folders;
        static_cast<void>(context->files()->deltaMemdb(
            std::chrono::microseconds(0), [&folders](const std::string& folder) { folders.push_back(folder); }));
        return folders;
    }
    bool marked(const std::string& folder) {
        const std::vector<std::string> folders = dirtyFolders();
        return std::find(folders.begin(), folders.end(), folder) != folders.end();
    }
    // A cache folder that was never created counts as empty, so tests that fail before the first
    // write can use the same check.
    bool cacheIsEmpty() const {
        std::error_code error;
        const fs::path cache = dir.path() / "sync/.kestrix.cache";
        return !fs::exists(cache, error) || fs::is_empty(cache, error);
    }
    // What lies at a path: nothing, kDirectory, a link's mark, or a file's content.
    std::optional<std::string> onDisk(const fs::path& path) const {
        std::error_code error;
        // The status is that of the link itself, not of its target, so a dangling link still
        // counts as something at the path. The link test comes before the folder test for the same
        // reason: a link to a folder has to read as "<link>", or a test could not tell it from a
        // real folder.
        const fs::file_status status = fs::symlink_status(path, error);
        if (!fs::exists(status))
            return std::nullopt;
        if (fs::is_symlink(status))
            return std::string("<link>");
        if (fs::is_directory(status))
            return std::string(kDirectory);
        return brindle::test::readAll(path);
    }

    // Ends in a slash because the cache folder's name is appended to it directly. It is built from
    // the base class's folder, which exists before this member is initialised.
    const std::string syncRoot = dir.str() + "sync/";
    KXWebdavClient client;
    KXWebdavClient uploader;
    rv::RVAutoPtr<KXContextInstance> context;
    rv::RVAutoPtr<brindle::test::RecordingListener> listener{new brindle::test::RecordingListener};
    rv::RVAutoPtr<KXLocalCommandsProcessor> executor{new KXLocalCommandsProcessor};
};

// ---- Downloads ---------------------------------------------------------------------------------

TEST_F(LocalExecutorTest, DownloadIsStampedPlacedThenRecorded) {
    // Ten times 1 MiB, which gives the progress events checked below round fractions.
    const std::string content = patterned(10 * kMiB);
    serverFile("Docs/f.bin", content);
    run(download("Docs/f.bin", content.size()));

    // Sizes are compared first, and the content inside EXPECT_TRUE, so that a failure prints a
    // number or a false and not 10 MiB of bytes.
    ASSERT_EQ(onDisk(local("Docs/f.bin")).value_or("").size(), content.size());
    EXPECT_TRUE(onDisk(local("Docs/f.bin")) == content);
    struct stat info {};
    ASSERT_EQ(::lstat(local("Docs/f.bin").c_str(), &info), 0);
    std::tm when = KXFile(serverRecord("Docs/f.bin", 0)).getModified();
    // timegm reads the broken-down time as UTC. mktime would apply the machine's time zone and
    // make the result depend on where the test runs.
    EXPECT_EQ(info.st_mtime, timegm(&when)) << "the server's time";
    EXPECT_TRUE(cacheIsEmpty());
    const std::optional<KXFile> stored = row("Docs/f.bin");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->localState, KXFile::ON_LOCAL);
    EXPECT_EQ(stored->remoteState, KXFile::ON_REMOTE);
    // The journal has to hold the hash of the bytes that were written, since later runs compare
    // the file with it to tell whether the user has edited it.
    EXPECT_EQ(stored->hash().value, brindle::test::sha256Hex(content));
    EXPECT_EQ(stored->size, content.size());
    EXPECT_EQ(stored->modified, kServerTime);
    EXPECT_EQ(stored->etag.toString(), KXHash("7:1").toString());
    EXPECT_EQ(context->retryBackoff().failures("Docs/f.bin"), 0);

    // 1 MiB reads of 10 MiB: a tenth per event, 0.999 before the file is in place, 1.0 after.
    std::vector<double> fractions;
    for (const auto& event : listener->events())
        if (event.name == "progressItemChanged")
            fractions.push_back(event.value);
    const std::vector<double> expected = {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.999, 1.0};
    ASSERT_EQ(fractions.size(), expected.size());
    // The fractions come from divisions, and values such as 0.3 have no exact binary form, so they
    // are compared within a small tolerance.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(fractions[i], expected[i], 1e-9) << i;
    const std::vector<std::string> names = listener->names();
    EXPECT_EQ(names.front(), "beginItemChanged");
    EXPECT_EQ(names.back(), "endItemChanged");
}

// What a download puts on the disk is there before the journal says so: the cache file's content
// is synced, renamed onto the path and the folder holding it synced, all before the row records the
// file. A power cut may then take the row back, never the file a row vouches for.
struct DurableOrderCase {
    // The two cases cover both ways onto the path. A new file goes there with a rename that
    // refuses to replace anything; a file known to be the synced version is replaced by a plain
    // rename. Each way needs the same two syncs around it.
    const char* name;
    std::function<void(LocalExecutorTest&)> arrange;
    const char* placing;  // the call that puts the file at its path
};

void PrintTo(const DurableOrderCase& c, std::ostream* out) { *out << c.name; }

class DurableOrderTest : public LocalExecutorTest, public ::testing::WithParamInterface<DurableOrderCase> {};

TEST_P(DurableOrderTest, FileAndFolderReachTheDiskBeforeTheRow) {
    using Call = brindle::test::RecordedSystemCalls::Call;
    const std::string content = patterned(64 * 1024);
    const std::string hash = brindle::test::sha256Hex(content);
    serverFile("Docs/f.bin", content);
    if (GetParam().arrange)
        GetParam().arrange(*this);
    // Recording is limited to the inner block, so the file accesses of the checks further down do
    // not end up in the list. The calls are copied out before the recorder goes away.
    std::vector<Call> calls;
    {
        // The function given here reads the row and its answer is kept with the call as `seen`.
        // That ties each system call to the state of the journal at that moment, which the order
        // of the calls alone could not show.
        brindle::test::RecordedSystemCalls recorded([this, hash] {
            const std::optional<KXFile> stored = row("Docs/f.bin");
            return std::string(stored && stored->hash().value == hash ? "recorded" : "unrecorded");
        });
        run(download("Docs/f.bin", content.size()));
        calls = recorded.calls();
    }
    ASSERT_TRUE(onDisk(local("Docs/f.bin")) == content);
    const std::optional<KXFile> stored = row("Docs/f.bin");
    // Needed for the last loop to mean anything: if the row were never written, every call would
    // have seen "unrecorded" and the order would seem right.
    ASSERT_TRUE(stored && stored->hash().value == hash) << "the row does not record the download";

    // Compares places and not spellings, as the temporary folder may be reached through a link.
    // The weak form also accepts a path whose last part is gone, such as the cache file after its
    // rename.
    const auto same = [](const std::string& a, const fs::path& b) {
        return fs::weakly_canonical(a) == fs::weakly_canonical(b);
    };
    std::string made;
    for (const Call& call : calls)
        made += "\n  " + call.name + " " + call.from + " " + call.path + " (" + call.seen + ")";
    // The rename onto the destination is the fixed point: one sync is looked for before it and one
    // after it.
    const auto placed = std::find_if(calls.begin(), calls.end(), [&](const Call& call) {
        return call.name == GetParam().placing && same(call.path, local("Docs/f.bin"));
    });
    ASSERT_NE(placed, calls.end()) << "no " << GetParam().placing << " onto the path:" << made;
    // The search stops at the rename, so `placed` itself is the answer for "not found". The file
    // synced has to be the very one the rename moved, hence the comparison with `from`.
    const auto contentSynced = std::find_if(calls.begin(), placed, [&](const Call& call) {
        return call.name == "fsync" && same(call.path, placed->from);
    });
    ASSERT_NE(contentSynced, placed) << "the cache file is not synced before the rename:" << made;
    // A rename changes the folder's entries, not the file, so syncing the file alone would not
    // make the new name last. The search starts at the rename because an earlier sync of the
    // folder would not cover it.
    const auto folderSynced = std::find_if(placed, calls.end(), [&](const Call& call) {
        return call.name == "fsync" && same(call.path, local("Docs"));
    });
    ASSERT_NE(folderSynced, calls.end()) << "the folder is not synced after the rename:" << made;
    // All three steps have to come before the row. With the check above that the row does exist in
    // the end, this proves the order of disk first, journal second.
    for (const auto& step : {contentSynced, placed, folderSynced})
        EXPECT_EQ(step->seen, "unrecorded") << "the row came before " << step->name << " " << step->path << made;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DurableOrderTest,
    ::testing::Values(DurableOrderCase{"NewFile", nullptr, "renameNoReplace"},
                      DurableOrderCase{"ReplacesTheSyncedVersion",
                                       [](LocalExecutorTest& t) {
                                           // File and row carry the same content, so the executor
                                           // finds the version it knows and may replace it without
                                           // keeping a copy.
                                           t.writeLocal("Docs/f.bin", "synced before");
                                           t.putRow("Docs/f.bin", KXFile::ON_LOCAL, KXFile::ON_REMOTE,
                                                    "synced before");
                                       },
                                       "rename"}),
    [](const auto& info) { return std::string(info.param.name); });

// One download of "Docs/f.bin" meets one fault. Every case checks the disk (the destination, a
// " (Local Copy)", the cache folder), the journal, the listener and the back-off.
struct DownloadFaultCase {
    // The three hooks differ in when they act: `arrange` before the queue starts, `whilePaused`
    // between queuing and running, `during` from the test's thread while the worker is busy. The
    // remaining fields are the expected outcome, and check() looks at each of them in every case,
    // so a fault that also leaves something unexpected behind is noticed.
    const char* name;
    size_t size;
    std::function<void(LocalExecutorTest&)> arrange;   // before the queue starts
    std::function<void(LocalExecutorTest&)> whilePaused;  // after queuing, before the worker runs it
    std::function<void(LocalExecutorTest&)> during;       // while the worker runs it
    // With a size of 1000, a value of 0 makes the probe answer 2024 bytes, just enough, and -1
    // makes it answer 2023, one too few.
    std::optional<int64_t> freeSpaceBeyondNeed;  // the probe's answer less size + 1024; none: the disk's
    bool placed;             // the download is at the path, recorded (1, 2)
    const char* stays;       // what is at the path when nothing was placed; nullptr: nothing
    const char* copy;        // the " (Local Copy)"; nullptr: none
    int failures;            // back-off failures of the path
    bool notice;             // "Cannot download file to Docs/f.bin"
    // With nullptr a lone "notify" is still let through, as a notice is checked by its own field.
    const char* lastEvent;   // the listener's last call; nullptr: no call at all
    bool marked;             // "Docs/" is dirty
    bool writeLimited = false;  // the worker runs in a child whose files may not grow past 1 MiB
    // Given as 0 it takes away the size check, so the case has to fail for another reason than a
    // short body.
    std::optional<size_t> knownSize = std::nullopt;  // the size the record holds; none: `size`
};

void PrintTo(const DownloadFaultCase& c, std::ostream* out) { *out << c.name; }

class DownloadFaultTest : public LocalExecutorTest, public ::testing::WithParamInterface<DownloadFaultCase> {
public:
    static constexpr const char* kPath = "Docs/f.bin";

    // Gathers what is wrong as text instead of using the test macros, because it also runs in a
    // child process, where a recorded failure would never reach the parent's result.
    std::vector<std::string> check(const DownloadFaultCase& c, const std::string& content) {
        std::vector<std::string> errors;
        const auto expect = [&errors](bool ok, const std::string& what) {
            if (!ok)
                errors.push_back(what);
        };
        const std::optional<std::string> atPath = onDisk(local(kPath));
        if (c.placed) {
            expect(atPath == content, "the download is not in place");
            const std::optional<KXFile> stored = row(kPath);
            expect(stored && stored->localState == KXFile::ON_LOCAL && stored->remoteState == KXFile::ON_REMOTE &&
                       stored->hash().value == brindle::test::sha256Hex(content),
                   "no row (1, 2) with the download's hash");
        } else {
            // Compares optionals, so a path that holds nothing and one that holds an empty file
            // are told apart.
            expect(c.stays ? atPath == std::string(c.stays) : !atPath,
                   "the path holds " + atPath.value_or("nothing") + ", not " + (c.stays ? c.stays : "nothing"));
            // A row from before the download may stay. What must not exist is a row with the new
            // content's hash, which would make the missing file look like one the user deleted.
            expect(!row(kPath) || row(kPath)->hash().value != brindle::test::sha256Hex(content),
                   "a row records a download that was not placed");
        }
        const std::optional<std::string> copy = onDisk(local("Docs/f (Local Copy).bin"));
        expect(c.copy ? copy == std::string(c.copy) : !copy,
               "the local copy holds " + copy.value_or("nothing") + ", not " + (c.copy ? c.copy : "nothing"));
        // Holds for success and failure alike: a placed file was moved out of the cache, and a
        // failed one has to be removed from it.
        expect(cacheIsEmpty(), "a cache file was left behind");
        expect(context->retryBackoff().failures(kPath) == c.failures,
               "back-off failures " + std::to_string(context->retryBackoff().failures(kPath)));
        const std::vector<std::string> notices = listener->texts("notify");
        const bool noticed = std::find(notices.begin(), notices.end(), "Cannot download file to Docs/f.bin") != notices.end();
        expect(noticed == c.notice, noticed ? "an unexpected notice" : "no notice");
        const std::vector<std::string> names = listener->names();
        // Only the last call is compared, since the number of progress events before it depends on
        // how far the download came.
        if (c.lastEvent)
            expect(!names.empty() && names.back() == c.lastEvent,
                   "last event " + (names.empty() ? std::string("none") : names.back()));
        else
            expect(names.empty() || (names.size() == 1 && names[0] == "notify"), "unexpected events");
        expect(marked("Docs/") == c.marked, c.marked ? "Docs/ not marked" : "Docs/ marked");
        return errors;
    }
};

TEST_P(DownloadFaultTest, LosesNothingAndRecordsNothingFalse) {
    const DownloadFaultCase& c = GetParam();
    const std::string content = patterned(c.size);
    serverFile(kPath, content);
    if (c.arrange)
        c.arrange(*this);
    // The sum is done in signed numbers so that -1 can be added, and turned into the probe's
    // unsigned type only when it is returned.
    if (c.freeSpaceBeyondNeed) {
        const int64_t answer = static_cast<int64_t>(c.size) + 1024 + *c.freeSpaceBeyondNeed;
        executor->setFreeSpaceProbeForTesting([answer](const RVPath&) { return static_cast<uint64_t>(answer); });
    }
    // One run of the queue for the case, kept in a lambda because it is needed both here and in
    // the child.
    const auto work = [&] {
        context->start();
        // The pause is set before the command is queued. The other way round the worker could take
        // the command first, and the change meant to fall in between would come too late.
        if (c.whilePaused)
            context->inputQueue().setPaused(true);
        if (!context->inputQueue().queueCommand(download(kPath, c.knownSize.value_or(c.size))))
            return;
        if (c.whilePaused) {
            c.whilePaused(*this);
            context->inputQueue().setPaused(false);
        }
        // Runs while the worker does, so a hook that needs a certain stage has to wait for it
        // itself, as the cancel case does with the first progress event.
        if (c.during)
            c.during(*this);
        context->wait();
    };
    if (!c.writeLimited) {
        work();
        for (const std::string& error : check(c, content))
            ADD_FAILURE() << error;
        return;
    }
    // The limit on file size applies to a whole process, so it is set in a child and leaves the
    // other tests alone. The queue is started inside the child too, because threads do not survive
    // a fork. The child reports only 0 or 1, so the details go to its error output.
    const int status = brindle::test::inChild([&] {
        brindle::test::limitFileSize(kMiB);
        work();
        const std::vector<std::string> errors = check(c, content);
        for (const std::string& error : errors)
            std::cerr << "in the child: " << error << std::endl;
        return errors.empty() ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    // The parent looks once more at the same folder after the child has ended, so nothing may turn
    // up late.
    EXPECT_FALSE(onDisk(local(kPath)));
    EXPECT_FALSE(row(kPath));
    EXPECT_TRUE(cacheIsEmpty());
}

// The values follow the order of the struct's fields: the hooks, the free space, `placed`,
// `stays`, `copy`, `failures`, `notice`, `lastEvent` and `marked`. The first values after the free
// space show the two kinds of case: true where the download ends at its path, perhaps with the old
// content set aside, and false where it stops and leaves the path as it was.
const DownloadFaultCase kDownloadFaultCases[] = {
    {"FolderInTheWayIsSetAsideAsLocalCopy", 1000,
     [](LocalExecutorTest& t) { t.writeLocal("Docs/f.bin/inside.txt", "mine"); }, nullptr, nullptr, std::nullopt,
     true, nullptr, kDirectory, 0, false, "endItemChanged", true},
    {"ContentAlreadyInPlaceOnlyGetsItsRow", 1000,
     [](LocalExecutorTest& t) { t.writeLocal("Docs/f.bin", patterned(1000)); }, nullptr, nullptr, std::nullopt, true,
     nullptr, nullptr, 0, false, "endItemChanged", false},
    // No Range is sent: a partial answer is no download, though the record holds no size to check.
    {"PartialContentIsNoDownload", 1000,
     [](LocalExecutorTest& t) {
         // The answer carries 4 bytes while the file has 1000. As the record and the stream both
         // hold size 0 here, the status 206 is what has to stop the download.
         t.fault(R"({"method": "GET", "path": "f\\.bin$", "action": "status", "status": 206, "body": "part",)"
                 R"( "content_type": "application/octet-stream"})");
     },
     nullptr, nullptr, std::nullopt, false, nullptr, nullptr, 1, false, "itemDeleted", true, false, 0},
    {"LocalEditBeforePlacingIsKeptAsLocalCopy", 1000,
     [](LocalExecutorTest& t) {
         // The row knows "synced" and the file holds it when the command is queued. The hook then
         // writes "edited", so the file no longer matches the row's hash and has to be kept as the
         // copy.
         t.writeLocal("Docs/f.bin", "synced");
         t.putRow("Docs/f.bin", KXFile::ON_LOCAL, KXFile::ON_MODIFIED, "synced");
     },
     [](LocalExecutorTest& t) { t.writeLocal("Docs/f.bin", "edited"); }, nullptr, std::nullopt, true, nullptr,
     "edited", 0, false, "endItemChanged", true},
    {"FileCreatedAtANewFilesPathIsKeptAsLocalCopy", 1000, nullptr,
     [](LocalExecutorTest& t) { t.writeLocal("Docs/f.bin", "created meanwhile"); }, nullptr, std::nullopt, true,
     nullptr, "created meanwhile", 0, false, "endItemChanged", true},
    {"SyncedVersionIsReplaced", 1000,
     [](LocalExecutorTest& t) {
         // The counterpart of the edited case: file and row still agree when the download is
         // placed, so no copy is made and the folder is not marked for another look.
         t.writeLocal("Docs/f.bin", "synced");
         t.putRow("Docs/f.bin", KXFile::ON_LOCAL, KXFile::ON_MODIFIED, "synced");
     },
     nullptr, nullptr, std::nullopt, true, nullptr, nullptr, 0, false, "endItemChanged", false},
    {"LinkAtThePathIsSetAside", 1000,
     [](LocalExecutorTest& t) {
         fs::create_directories(t.local("Docs"));
         brindle::test::writeText(t.dir.path() / "outside.txt", "outside");
         // The link itself is what goes aside, which is why the copy is expected to read "<link>".
         // Writing through it would have changed the file outside.
         fs::create_symlink(t.dir.path() / "outside.txt", t.local("Docs/f.bin"));
     },
     nullptr, nullptr, std::nullopt, true, nullptr, "<link>", 0, false, "endItemChanged", true},
    {"WriteFailureLeavesNothing", 3 * kMiB, nullptr, nullptr, nullptr, std::nullopt, false, nullptr, nullptr, 1,
     false, "itemDeleted", true, true},
    {"GetCutAfterFiveMiBLeavesNothing", 8 * kMiB,
     [](LocalExecutorTest& t) {
         // 5242880 bytes are 5 MiB of the 8, so several reads have already been written when the
         // connection breaks, and the part file has to be removed.
         t.fault(R"({"method": "GET", "path": "f\\.bin$", "action": "cut", "bytes": 5242880})");
     },
     nullptr, nullptr, std::nullopt, false, nullptr, nullptr, 1, false, "itemDeleted", true},
    {"CancelLeavesNothing", 1000,
     [](LocalExecutorTest& t) {
         // The delay keeps the answer back for 1.5 seconds, which gives the hook time to stop the
         // queue before the content has come.
         t.fault(R"({"method": "GET", "path": "f\\.bin$", "action": "delay", "delay_ms": 1500})");
     },
     nullptr,
     [](LocalExecutorTest& t) {
         // The first progress event shows that the download has begun. Stopping earlier could drop
         // the command from the queue before it ran, and then no "itemDeleted" would come. A
         // cancel is no fault of the path, so its back-off count stays 0.
         ASSERT_TRUE(t.listener->waitForCount("progressItemChanged", 1, std::chrono::seconds(60)));
         t.context->forceStopAndClear();
     },
     std::nullopt, false, nullptr, nullptr, 0, false, "itemDeleted", false},
    {"FreeSpaceOfSizePlusMarginIsEnough", 1000, nullptr, nullptr, nullptr, 0, true, nullptr, nullptr, 0, false,
     "endItemChanged", false},
    {"FreeSpaceOneByteShortStopsBeforeAnything", 1000, nullptr, nullptr, nullptr, -1, false, nullptr, nullptr, 0,
     false, nullptr, false},
    {"LinkToAFolderOutsideIsNotFollowed", 1000,
     [](LocalExecutorTest& t) {
         fs::create_directories(t.dir.path() / "outside");
         // The folder on the way is a link out of the sync folder. The download fails before it
         // announces the item, so the notice is the listener's only call, and the path is backed
         // off.
         fs::create_directory_symlink(t.dir.path() / "outside", t.local("Docs"));
     },
     nullptr, nullptr, std::nullopt, false, nullptr, nullptr, 1, true, "notify", true},
    {"FileInTheWayOfItsFolderStays", 1000, [](LocalExecutorTest& t) { t.writeLocal("Docs", "a file"); }, nullptr,
     nullptr, std::nullopt, false, nullptr, nullptr, 1, true, "notify", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, DownloadFaultTest, ::testing::ValuesIn(kDownloadFaultCases),
                         [](const ::testing::TestParamInfo<DownloadFaultCase>& info) { return info.param.name; });

TEST_F(LocalExecutorTest, PathThatLeavesTheFolderWritesNothing) {
    serverFile("f.bin", "outside?");
    run(download("../f.bin", 8));
    // From "sync/", the path "../f.bin" would land here, next to the sync folder. The failure is
    // counted for the path, yet the listener hears nothing of it.
    EXPECT_FALSE(onDisk(dir.path() / "f.bin"));
    EXPECT_FALSE(row("../f.bin"));
    EXPECT_TRUE(listener->names().empty());
    EXPECT_EQ(context->retryBackoff().failures("../f.bin"), 1);
}

TEST_F(LocalExecutorTest, PlacingThatFailedRunsAgainAfterTheBackoff) {
    // The back-off's clock stands still until the test moves it, so a slow run cannot outlast the delay
    // before the test has looked.
    auto elapsed = std::make_shared<std::atomic<int64_t>>(0);
    const KXRetryBackoff::Clock::time_point start = KXRetryBackoff::Clock::now();
    context->retryBackoff().setClockForTesting(
        [elapsed, start] { return start + std::chrono::milliseconds(elapsed->load()); });

    const std::string content = patterned(1000);
    serverFile("Docs/f.bin", content);
    // A file named "Docs" stands where the folder is needed, so placing fails for a reason the
    // user can remove.
    writeLocal("Docs", "mine");
    run(download("Docs/f.bin", content.size()));
    ASSERT_EQ(context->retryBackoff().failures("Docs/f.bin"), 1);
    EXPECT_FALSE(context->retryBackoff().isDue("Docs/f.bin"));

    // The user moves the file away; once the back-off has passed the path is handed out again.
    fs::rename(local("Docs"), local("moved"));
    const std::optional<KXRetryBackoff::Clock::time_point> due = context->retryBackoff().dueTime("Docs/f.bin");
    ASSERT_TRUE(due);
    // Rounded up, because the due time may fall between two milliseconds. If it lay 50.3 ms after
    // the start, rounding down to 50 would leave the clock just before it and the path not yet
    // due.
    elapsed->store(std::chrono::ceil<std::chrono::milliseconds>(*due - start).count());
    ASSERT_TRUE(context->retryBackoff().isDue("Docs/f.bin"));
    run(download("Docs/f.bin", content.size()));
    EXPECT_TRUE(onDisk(local("Docs/f.bin")) == content);
    ASSERT_TRUE(row("Docs/f.bin"));
    EXPECT_EQ(row("Docs/f.bin")->localState, KXFile::ON_LOCAL);
    // The file that was in the way keeps its content at the place it was moved to.
    EXPECT_EQ(onDisk(local("moved")), "mine");
    // A success clears the count, so a later fault starts again from the shortest wait.
    EXPECT_EQ(context->retryBackoff().failures("Docs/f.bin"), 0);
}

// A stream shorter than its size is a failure even when it reports its end.
TEST_F(LocalExecutorTest, ShortContentIsNotPlaced) {
    // Opens up the base's size field so that the stream can claim 100 bytes while it holds the 9
    // of "only part". It then ends without an error, and only a count of the bytes received can
    // reveal the loss.
    struct Short : brindle::test::MemoryInputStream {
        using MemoryInputStream::MemoryInputStream;
        void claimSize(size_t size) { fixedSize = size; }
    };
    auto* stream = new Short("only part");
    stream->claimSize(100);
    KXFile record = serverRecord("short.bin", 100);
    run(InputCommand(new cmd::KXCCreateFile(record, stream)));
    EXPECT_FALSE(onDisk(local("short.bin")));
    EXPECT_FALSE(row("short.bin"));
    EXPECT_TRUE(cacheIsEmpty());
    EXPECT_EQ(context->retryBackoff().failures("short.bin"), 1);
    EXPECT_EQ(listener->names().back(), "itemDeleted");
}

// Bytes in memory that tell whether the download started them, and that may change the disk at
// their first read, while the download is under way.
class WatchedStream : public brindle::test::MemoryInputStream {
public:
    // `started` is shared with the test, which still reads it after the command and its stream may
    // be gone. `onFirstRead` may be empty when the disk is to stay as it is.
    WatchedStream(std::string bytes, std::shared_ptr<std::atomic<bool>> started, std::function<void()> onFirstRead)
        : MemoryInputStream(std::move(bytes)), started(std::move(started)), onFirstRead(std::move(onFirstRead)) {}
    using MemoryInputStream::reset;
    // Rewinding is taken as the start of a download. Overriding this one function would hide the
    // base's other overloads of the name, so the using line above brings them back.
    void reset() override {
        started->store(true);
        MemoryInputStream::reset();
    }
    size_t read(unsigned char* buffer, size_t length) override {
        if (onFirstRead) {
            // The function is moved out and the member cleared before the call, so it runs once
            // even if it led to another read. The explicit clearing is needed, as a moved-from
            // std::function need not be empty.
            const std::function<void()> act = std::move(onFirstRead);
            onFirstRead = nullptr;
            act();
        }
        return MemoryInputStream::read(buffer, length);
    }

private:
    std::shared_ptr<std::atomic<bool>> started;
    std::function<void()> onFirstRead;
};

// A local folder holds the name of the server's file: it goes aside whole, with what it holds, as
// the file's local copy; its rows are forgotten, so it goes up as new and nothing below it reads as
// deleted on the server.
TEST_F(LocalExecutorTest, FolderInTheWayGoesAsideWithWhatItHolds) {
    const std::string content = patterned(1000);
    serverFile("Docs/f.bin", content);
    writeLocal("Docs/f.bin/inside.txt", "mine");
    // The folder's row and the row of the file inside are both known to the journal, so the test
    // can see that moving the folder aside forgets the whole subtree and not just its top.
    putRow("Docs/f.bin/", KXFile::ON_MODIFIED, KXFile::ON_UNKNOWN);
    putRow("Docs/f.bin/inside.txt", KXFile::ON_LOCAL, KXFile::ON_REMOTE, "mine");
    run(download("Docs/f.bin", content.size()));
    EXPECT_TRUE(onDisk(local("Docs/f.bin")) == content);
    EXPECT_EQ(onDisk(local("Docs/f (Local Copy).bin/inside.txt")), "mine");
    EXPECT_FALSE(row("Docs/f.bin/"));
    EXPECT_FALSE(row("Docs/f.bin/inside.txt"));
    // The new row is the file's, without the trailing slash; the folder's row of the same name was
    // checked to be gone just above.
    ASSERT_TRUE(row("Docs/f.bin"));
    EXPECT_EQ(row("Docs/f.bin")->hash().value, brindle::test::sha256Hex(content));
    EXPECT_TRUE(marked("Docs/")) << "the copy is found";
    EXPECT_TRUE(marked("Docs/f (Local Copy).bin/")) << "what the copy holds is found";
}

// The folders of a download change while its bytes come: it is not placed, and its failure names
// what happened.
struct WayChangeCase {
    // `change` runs on the worker at the first read, after the download has looked at its folders
    // and before it places the file. `reason` is the end of the log line expected for it.
    const char* name;
    std::function<void(LocalExecutorTest&)> change;  // at the stream's first read
    const char* reason;
};

void PrintTo(const WayChangeCase& c, std::ostream* out) { *out << c.name; }

class WayChangeTest : public LocalExecutorTest, public ::testing::WithParamInterface<WayChangeCase> {};

TEST_P(WayChangeTest, NothingIsPlacedAndTheRealReasonIsGiven) {
    const WayChangeCase& c = GetParam();
    // Made for both cases, though only one links to it, because fs::is_empty throws on a path that
    // does not exist.
    fs::create_directories(dir.path() / "outside");
    fs::create_directories(local("Docs"));
    const std::string content = patterned(1000);
    auto started = std::make_shared<std::atomic<bool>>(false);
    // Capturing has to begin before the run and end before the checks, so that the log holds the
    // executor's lines and the messages of failed checks are still printed.
    brindle::test::StdoutCapture output;
    // The hook captures the fixture and the case by address. That works because run() waits for
    // the command, so both outlive the stream's reads.
    run(InputCommand(new cmd::KXCCreateFile(serverRecord("Docs/f.bin", content.size()),
                                            new WatchedStream(content, started, [this, &c] { c.change(*this); }))));
    const std::string log = output.finish();
    EXPECT_TRUE(started->load());
    EXPECT_TRUE(fs::is_empty(dir.path() / "outside")) << "placed through the link";
    EXPECT_FALSE(row("Docs/f.bin"));
    EXPECT_TRUE(cacheIsEmpty());
    EXPECT_EQ(context->retryBackoff().failures("Docs/f.bin"), 1);
    // The wording is part of the test: a changed log message in the executor has to be changed
    // here and in the table as well.
    EXPECT_NE(log.find(std::string("cannot move from cache to destination: ") + c.reason), std::string::npos) << log;
}

const WayChangeCase kWayChangeCases[] = {
    {"FolderReplacedByALinkToOutside",
     [](LocalExecutorTest& t) {
         // The folder has to go first, since a link cannot be created under a name that is taken.
         fs::remove_all(t.local("Docs"));
         fs::create_directory_symlink(t.dir.path() / "outside", t.local("Docs"));
     },
     "a folder on its way is a symbolic link"},
    {"FolderRenamedAway", [](LocalExecutorTest& t) { fs::rename(t.local("Docs"), t.local("Renamed")); },
     "a folder on its way is gone"},
};

INSTANTIATE_TEST_SUITE_P(Cases, WayChangeTest, ::testing::ValuesIn(kWayChangeCases),
                         [](const ::testing::TestParamInfo<WayChangeCase>& info) { return info.param.name; });

// The user creates the file between the download's look at its place and the rename: the rename
// never replaces it, and it is kept as the download's local copy.
TEST_F(LocalExecutorTest, FileCreatedJustBeforeTheRenameIsKept) {
    const std::string content = patterned(1000);
    serverFile("Docs/f.bin", content);
    auto created = std::make_shared<int>(0);
    executor->setBeforePlacingNewFileForTesting([created](const std::string& target) {
        // Only the first call writes the file. If each attempt met a new file, the executor could
        // never place the download and the test would check something else.
        if ((*created)++ == 0)
            brindle::test::writeText(target, "created just before the rename");
    });
    run(download("Docs/f.bin", content.size()));
    executor->setBeforePlacingNewFileForTesting(nullptr);
    // At least once and not exactly once, as the executor may try again after the rename was
    // refused.
    ASSERT_GE(*created, 1);
    const std::optional<std::string> atPath = onDisk(local("Docs/f.bin"));
    const std::optional<std::string> copy = onDisk(local("Docs/f (Local Copy).bin"));
    // Two outcomes are accepted: the user's file stays at its path, or it is moved to the local
    // copy. In both its content survives.
    EXPECT_TRUE(atPath == std::string("created just before the rename") ||
                copy == std::string("created just before the rename"))
        << "the user's file is lost";
    EXPECT_TRUE(cacheIsEmpty());
}

// A server name longer than the disk holds would be fetched whole at every retry only to be
// dropped at the rename: nothing is fetched, the user is told why, and the path is backed off.
TEST_F(LocalExecutorTest, NameTheDiskCannotHoldIsNeverFetched) {
    // The name has 296 letters and ".txt", so 300 bytes, above the 255 that common file systems
    // allow for one name. The folder part is short, so it is the name and not the whole path that
    // is too long.
    const std::string path = "Docs/" + std::string(296, 'S') + ".txt";
    auto started = std::make_shared<std::atomic<bool>>(false);
    run(InputCommand(new cmd::KXCCreateFile(serverRecord(path, 4), new WatchedStream("long", started, nullptr))));
    // The flag is set when the stream is rewound, so it shows that the name was checked before the
    // content was asked for.
    EXPECT_FALSE(started->load()) << "the download was fetched";
    EXPECT_TRUE(cacheIsEmpty());
    EXPECT_FALSE(row(path));
    EXPECT_EQ(context->retryBackoff().failures(path), 1);
    EXPECT_EQ(listener->texts("notify"), std::vector<std::string>{"Cannot download file to " + path});
}

// ---- Folders and deletes -------------------------------------------------------------------------

enum class Command { CreateDir, DeleteDir, DeleteFile };

// One command against a prepared disk and journal. `after`, `rows` and `noRows` list what has to
// be there or gone; things a case leaves out are not checked. The item events, the failures and
// the notices are compared exactly.
struct LocalChangeCase {
    const char* name;
    std::function<void(LocalExecutorTest&)> arrange;
    Command command;
    const char* path;
    std::vector<std::pair<const char*, const char*>> after;  // path below the sync folder (or "../" for
                                                             // outside) and what it holds; nullptr: nothing
    std::vector<const char*> rows;    // rows that are left
    std::vector<const char*> noRows;  // rows that are gone
    // A folder that still holds something unsynced cannot be deleted. Its row then says present
    // here and unknown on the server, so that it goes up again together with what it holds.
    const char* keptFolder;           // a folder row at (1, 0); nullptr: none
    const char* event;                // the one item event; nullptr: none
    int failures;
    std::vector<const char*> marked;  // dirty folders
    const char* notice = nullptr;
};

void PrintTo(const LocalChangeCase& c, std::ostream* out) { *out << c.name; }

class LocalChangeTest : public LocalExecutorTest, public ::testing::WithParamInterface<LocalChangeCase> {};

TEST_P(LocalChangeTest, TakesOnlyWhatTheJournalKnows) {
    const LocalChangeCase& c = GetParam();
    if (c.arrange)
        c.arrange(*this);
    KXFile record{RVPath(c.path)};
    // The record's kind follows the command, not the disk, so a case can send a file command to a
    // path where a folder lies.
    record.isDirectory = c.command != Command::DeleteFile;
    InputCommand command;
    switch (c.command) {
        case Command::CreateDir:
            command = InputCommand(new cmd::KXCCreateDir(record));
            break;
        case Command::DeleteDir:
            command = InputCommand(new cmd::KXCDeleteDir(record));
            break;
        case Command::DeleteFile:
            command = InputCommand(new cmd::KXCDeleteFile(record));
            break;
    }
    run(std::move(command));

    for (const auto& [path, content] : c.after) {
        const std::string text = path;
        // Paths are taken below the sync folder unless they start with "../". That prefix of 3
        // characters is cut off, so "../outside/sub" is looked up as "outside/sub" beside the sync
        // folder.
        const fs::path where = text.rfind("../", 0) == 0 ? dir.path() / text.substr(3) : local(text);
        const std::optional<std::string> found = onDisk(where);
        if (content)
            EXPECT_EQ(found, std::string(content)) << path;
        else
            EXPECT_FALSE(found) << path << " holds " << *found;
    }
    for (const char* path : c.rows)
        EXPECT_TRUE(row(path)) << path;
    for (const char* path : c.noRows)
        EXPECT_FALSE(row(path)) << path;
    if (c.keptFolder) {
        const std::optional<KXFile> kept = row(c.keptFolder);
        ASSERT_TRUE(kept) << c.keptFolder;
        EXPECT_EQ(kept->localState, KXFile::ON_LOCAL);
        EXPECT_EQ(kept->remoteState, KXFile::ON_UNKNOWN) << "to be created on the server again";
    }
    // All three events are counted in each case. The expected one has to come exactly once and the
    // others not at all, so a wrong or doubled event fails too.
    for (const char* name : {"itemDeleted", "directoryDeleted", "directoryCreated"})
        EXPECT_EQ(listener->count(name), c.event && std::string(c.event) == name ? 1u : 0u) << name;
    EXPECT_EQ(context->retryBackoff().failures(c.path), c.failures);
    // Checks only that these folders are marked; a further marked folder does not fail the case.
    for (const char* folder : c.marked)
        EXPECT_TRUE(marked(folder)) << folder;
    const std::vector<std::string> notices = listener->texts("notify");
    if (c.notice)
        EXPECT_EQ(notices, std::vector<std::string>{c.notice});
    else
        EXPECT_TRUE(notices.empty());
}

// Declared ahead because syncedDocs() uses it before its definition.
void synced(LocalExecutorTest& t, const std::string& path, const std::string& content);

// Rows and files of a synced tree "Docs/" whose server side was deleted.
void syncedDocs(LocalExecutorTest& t) {
    t.putRow("Docs/", KXFile::ON_LOCAL, KXFile::ON_DELETED);
    t.putRow("Docs/sub/", KXFile::ON_LOCAL, KXFile::ON_DELETED);
    synced(t, "Docs/a.txt", "a");
    synced(t, "Docs/sub/b.txt", "b");
}

// File and row get the same content, so the file counts as the synced version, which a delete may
// remove. A case that wants an edited file writes it again afterwards and leaves the row as it is.
void synced(LocalExecutorTest& t, const std::string& path, const std::string& content) {
    t.writeLocal(path, content);
    t.putRow(path, KXFile::ON_LOCAL, KXFile::ON_DELETED, content);
}

// The delete cases share one rule: a file goes only when its content matches the row's hash and no
// link lies on the way. What is kept leaves its folders in place and marks them, so that the next
// look finds it.
const LocalChangeCase kLocalChangeCases[] = {
    {"CreateDirMakesTheFolder", nullptr, Command::CreateDir, "Docs/new/", {{"Docs/new", kDirectory}},
     {"Docs/new/"}, {}, nullptr, "directoryCreated", 0, {}},
    {"CreateDirBlockedByAFileKeepsTheFile", [](LocalExecutorTest& t) { t.writeLocal("Docs", "a file"); },
     Command::CreateDir, "Docs/", {{"Docs", "a file"}}, {}, {"Docs/"}, nullptr, nullptr, 1, {""},
     "Cannot create local dir Docs/"},
    {"CreateDirBelowALinkCreatesNothingOutside",
     [](LocalExecutorTest& t) {
         fs::create_directories(t.dir.path() / "outside");
         // The folder would be created in "outside" if the link were followed. The command fails
         // instead, with a notice and a back-off.
         fs::create_directory_symlink(t.dir.path() / "outside", t.local("Docs"));
     },
     Command::CreateDir, "Docs/sub/", {{"../outside/sub", nullptr}}, {}, {"Docs/sub/"}, nullptr, nullptr, 1, {"Docs/"},
     "Cannot create local dir Docs/sub/"},
    {"DeleteFileOfTheSyncedVersion", [](LocalExecutorTest& t) { synced(t, "a.txt", "a"); }, Command::DeleteFile,
     "a.txt", {{"a.txt", nullptr}}, {}, {"a.txt"}, nullptr, "itemDeleted", 0, {}},
    {"DeleteFileWhoseFileChangedKeepsIt",
     [](LocalExecutorTest& t) {
         synced(t, "a.txt", "a");
         // The row still has the hash of "a" while the file now holds "a edited", so the delete
         // leaves both. This is not counted as a failure, since trying again would not change it.
         t.writeLocal("a.txt", "a edited");
     },
     Command::DeleteFile, "a.txt", {{"a.txt", "a edited"}}, {"a.txt"}, {}, nullptr, nullptr, 0, {""}},
    {"DeleteFileNeverDeletesAFolder",
     [](LocalExecutorTest& t) {
         // Only the row is written for the file; the path itself becomes a folder. A delete that
         // trusted the journal alone would take the user's folder with it.
         t.putRow("a.txt", KXFile::ON_LOCAL, KXFile::ON_DELETED, "a");
         t.writeLocal("a.txt/inside.txt", "mine");
     },
     Command::DeleteFile, "a.txt", {{"a.txt/inside.txt", "mine"}}, {"a.txt"}, {}, nullptr, nullptr, 0, {""}},
    {"DeleteFileAlreadyGoneDropsTheRow",
     [](LocalExecutorTest& t) { t.putRow("a.txt", KXFile::ON_LOCAL, KXFile::ON_DELETED, "a"); }, Command::DeleteFile,
     "a.txt", {}, {}, {"a.txt"}, nullptr, "itemDeleted", 0, {}},
    {"DeleteFileBelowALinkTouchesNothingOutside",
     [](LocalExecutorTest& t) {
         // The file outside has the same content as the row, so comparing hashes would allow the
         // delete. Only noticing the link on the way keeps it.
         brindle::test::writeText(t.dir.path() / "a.txt", "a");
         fs::create_directory_symlink(t.dir.path(), t.local("Docs"));
         t.putRow("Docs/a.txt", KXFile::ON_LOCAL, KXFile::ON_DELETED, "a");
     },
     Command::DeleteFile, "Docs/a.txt", {{"../a.txt", "a"}}, {"Docs/a.txt"}, {}, nullptr, nullptr, 1, {"Docs/"}},
    {"DeleteDirOfASyncedTree", syncedDocs, Command::DeleteDir, "Docs/", {{"Docs", nullptr}}, {},
     {"Docs/", "Docs/sub/", "Docs/a.txt", "Docs/sub/b.txt"}, nullptr, "directoryDeleted", 0, {}},
    {"DeleteDirKeepsUnknownAndChangedFiles",
     [](LocalExecutorTest& t) {
         syncedDocs(t);
         // Two different leftovers: one file the journal knows in another version, and one it does
         // not know at all. The synced ones beside them still go, "Docs/" stays with its row at
         // (1, 0), and no deletion is announced.
         synced(t, "Docs/changed.txt", "c");
         t.writeLocal("Docs/changed.txt", "c edited");
         t.writeLocal("Docs/unknown.txt", "never synced");
     },
     Command::DeleteDir, "Docs/",
     {{"Docs/a.txt", nullptr}, {"Docs/sub", nullptr}, {"Docs/changed.txt", "c edited"}, {"Docs/unknown.txt", "never synced"}},
     {"Docs/changed.txt"}, {"Docs/a.txt", "Docs/sub/", "Docs/sub/b.txt"}, "Docs/", nullptr, 0, {"Docs/", ""}},
    {"DeleteDirKeepsAChangedFileDeepDown",
     [](LocalExecutorTest& t) {
         syncedDocs(t);
         // The edited file lies one level down, so both folders above it have to stay while
         // "Docs/a.txt" beside them is deleted.
         t.writeLocal("Docs/sub/b.txt", "b edited");
     },
     Command::DeleteDir, "Docs/", {{"Docs/a.txt", nullptr}, {"Docs/sub/b.txt", "b edited"}}, {"Docs/sub/b.txt"},
     {"Docs/a.txt"}, "Docs/sub/", nullptr, 0, {"Docs/sub/", "Docs/", ""}},
    {"DeleteDirNeverFollowsALinkInside",
     [](LocalExecutorTest& t) {
         syncedDocs(t);
         brindle::test::writeText(t.dir.path() / "outside.txt", "outside");
         // The link leads to the folder that holds the whole test tree, the sync folder included.
         // Following it would put everything there at risk; it is kept as an unknown item, and so
         // "Docs/sub/" stays.
         fs::create_directory_symlink(t.dir.path(), t.local("Docs/sub/link"));
     },
     Command::DeleteDir, "Docs/", {{"../outside.txt", "outside"}, {"Docs/sub/link", "<link>"}, {"Docs/a.txt", nullptr}},
     {}, {"Docs/a.txt", "Docs/sub/b.txt"}, "Docs/sub/", nullptr, 0, {"Docs/sub/"}},
    // The user moved the synced "Docs/sub" out and left a link in its place: what the link leads to
    // holds the synced content, and must not be taken for it.
    {"DeleteDirNeverFollowsALinkToAFolderMovedOut",
     [](LocalExecutorTest& t) {
         syncedDocs(t);
         // Moving the folder out frees its name for the link. The content of "b.txt" still matches
         // its row there, so the hash offers no protection.
         fs::rename(t.local("Docs/sub"), t.dir.path() / "moved-out");
         fs::create_directory_symlink(t.dir.path() / "moved-out", t.local("Docs/sub"));
     },
     Command::DeleteDir, "Docs/", {{"../moved-out/b.txt", "b"}, {"Docs/sub", "<link>"}, {"Docs/a.txt", nullptr}},
     {}, {"Docs/a.txt"}, "Docs/", nullptr, 0, {"Docs/"}},
    {"DeleteDirThroughALinkTouchesNothingOutside",
     [](LocalExecutorTest& t) {
         fs::create_directories(t.dir.path() / "outside");
         brindle::test::writeText(t.dir.path() / "outside/a.txt", "a");
         fs::create_directories(t.local("Team"));
         // Here the folder to delete is itself the link, not a folder above it. Nothing is removed
         // and the rows stay, but unlike a link on the way to a file it counts no failure.
         fs::create_directory_symlink(t.dir.path() / "outside", t.local("Team/Docs"));
         t.putRow("Team/Docs/", KXFile::ON_LOCAL, KXFile::ON_DELETED);
         t.putRow("Team/Docs/a.txt", KXFile::ON_LOCAL, KXFile::ON_DELETED, "a");
     },
     Command::DeleteDir, "Team/Docs/", {{"../outside/a.txt", "a"}, {"Team/Docs", "<link>"}},
     {"Team/Docs/", "Team/Docs/a.txt"}, {}, nullptr, nullptr, 0, {"Team/"}},
    {"DeleteDirAlreadyGoneDropsTheRows",
     [](LocalExecutorTest& t) {
         // Rows with nothing on the disk: the delete has already happened, so it counts as done,
         // drops the rows and is announced like any other.
         t.putRow("Docs/", KXFile::ON_LOCAL, KXFile::ON_DELETED);
         t.putRow("Docs/a.txt", KXFile::ON_LOCAL, KXFile::ON_DELETED, "a");
     },
     Command::DeleteDir, "Docs/", {}, {}, {"Docs/", "Docs/a.txt"}, nullptr, "directoryDeleted", 0, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, LocalChangeTest, ::testing::ValuesIn(kLocalChangeCases),
                         [](const ::testing::TestParamInfo<LocalChangeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kx
