/*
 * Pins down how a KXContextInstance behaves on one folder: the databases it opens there, the names
 * it blocks, what it does with a damaged or refused database, and how its queues run, stop and
 * report progress. The database tests let a first context fill the files, alter them on disk, then
 * build a second context and compare rows, identity and bytes. The queue tests attach counters and
 * scripted executors to the queues before start(), so offered work is run by scripts and counted.
 * Workers run on other threads, so the tests wait for a condition or for wait() before judging
 * results.
 */
#include "core/src/KXContextInstance.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/src/KXQueueCounter.h"
#include "core/src/common/KXSyncStateException.h"
#include "corelib/RVException.h"
#include "tests/corelib/db/DbTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/MemoryInputStream.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/ScriptedExecutor.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/WaitFor.h"

namespace kx {
namespace {

using rv::fs::RVPath;
using brindle::test::waitFor;
using OutputCommand = rv::RVAutoPtr<cmd::KXICommand>;
using InputCommand = rv::RVAutoPtr<cmd::KXILocalCommand>;
using Token = cmd::KXCancellationToken;

using ServerScripted = brindle::test::ServerScriptedExecutor;
using LocalScripted = brindle::test::ScriptedExecutor<cmd::KXILocalCommandVisitor>;

// C picks the queue: the same KXCCreateFile is wrapped as an output or an input command. The
// content is held in memory with exactly the given number of bytes, which is what the progress
// arithmetic further down counts on.
template <class C>
C fileCommand(const std::string& path, size_t bytes) {
    return C(new cmd::KXCCreateFile(KXFile(RVPath(path)),
                                    new brindle::test::MemoryInputStream(std::string(bytes, 'x'))));
}
// Has no content stream, so it suits tests that need a command to run or to sit in a queue without
// adding bytes.
template <class C>
C dirCommand(const std::string& path) {
    return C(new cmd::KXCCreateDir(KXFile(RVPath(path))));
}

class KXContextInstanceTest : public rv::db::test::DbTest {};

TEST_F(KXContextInstanceTest, OwnsJournalAndIgnoreListOfItsFolder) {
    rv::RVAutoPtr<KXContextInstance> context(new KXContextInstance(RVPath(dir.str())));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "filecache.db"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "kxmetadata.db"));
    EXPECT_EQ(context->getWritablePath(), RVPath(dir.str()));
    ASSERT_NE(context->files(), nullptr);
    EXPECT_EQ(context->files(), context->files());
    // A count of 1 after the calls above shows that files() hands out the context's own object
    // without leaving an extra reference behind.
    EXPECT_EQ(context->files()->useCount(), 1);
    EXPECT_EQ(context->getBlacklist(), context->getBlacklist());
}

// Covers where the fixed patterns apply. The cache folder is blocked at the top of the sync folder
// but not below "x/", while desktop.ini, .DS_Store and the icon file are blocked inside a
// subfolder too.
TEST_F(KXContextInstanceTest, FixedPatternsAreIgnored) {
    rv::RVAutoPtr<KXContextInstance> context(new KXContextInstance(RVPath(dir.str())));
    const auto blacklist = context->getBlacklist();
    // The icon file's name ends in a carriage return, as macOS writes it. A plain "Icon" is an
    // ordinary user file and has to stay in the kept list below.
    for (const char* blocked : {".kestrix.cache/part", "x/desktop.ini", "x/Icon\r", ".kestrix", "y/.DS_Store"})
        EXPECT_TRUE(blacklist->isBlocked(RVPath(blocked), "__self__")) << blocked;
    for (const char* kept : {"Icon", "x/.kestrix.cache/part", "notes.txt"})
        EXPECT_FALSE(blacklist->isBlocked(RVPath(kept), "__self__")) << kept;
    EXPECT_TRUE(blacklist->patterns().empty()) << "fixed patterns are not stored";
}

TEST_F(KXContextInstanceTest, UnopenableFolderThrows) {
    EXPECT_THROW(KXContextInstance{RVPath(dir.str() + "missing/")}, rv::RVException);
}

// ---- damaged and refused databases ------------------------------------------------------------

namespace stdfs = std::filesystem;
using brindle::test::readAll;
using brindle::test::writeText;

// SQLite's default page size. Cutting a database to this length leaves its first page, with the
// file header, and drops the pages after it.
constexpr size_t kPageSize = 4096;

// The files the context made before: a journal row and a user's exclusion, so each test sees which
// database came back as it was and which was made anew. Public: the rows' set-ups reach it.
class DamagedDatabaseTest : public rv::db::test::DbTest {
public:
    // The context here is a local, so its reference goes when the set-up returns. The tests then
    // alter the files and open them again with a context of their own.
    void SetUp() override {
        DbTest::SetUp();
        rv::RVAutoPtr<KXContextInstance> context(new KXContextInstance(RVPath(dir.str())));
        KXFile row{RVPath("Docs/kept.txt")};
        row.localState = KXFile::ON_LOCAL;
        row.remoteState = KXFile::ON_REMOTE;
        row.etag = KXHash("etag", 1);
        context->files()->add(row);
        context->getBlacklist()->insert(RVPath("Left out/"));
        // Read before the damage, so a later comparison can tell the same journal from one made
        // anew at the same path.
        oldUuid = context->files()->metadata().get("uuid", "");
        // Enough rows that the journal's file outgrows the page a cut keeps.
        KXFileStorage::Transaction transaction(*context->files());
        // Each path carries 100 filler bytes, so 200 rows hold over 20000 bytes of names, about
        // five pages of 4096.
        for (int i = 0; i < 200; ++i)
            context->files()->add(KXFile{RVPath("Bulk/row" + std::to_string(i) + "-" + std::string(100, 'r'))});
        transaction.commit();
    }

    // The name is appended without a separator, so dir.str() has to end in a slash.
    std::string journal() const { return dir.str() + KXContextInstance::kJournalFileName; }
    std::string metadata() const { return dir.str() + KXContextInstance::kIgnoreListFileName; }
    // Database files of the folder whose names hold ".damaged-" (their logs go with them).
    std::vector<std::string> keptCopies() const {
        // A database may have a log, a log index or a rollback journal next to it. Leaving those
        // out makes the size of the result the number of databases set aside.
        static const std::regex kCompanion(".*-(wal|shm|journal)$");
        std::vector<std::string> kept;
        for (const auto& entry : stdfs::directory_iterator(dir.path()))
            if (entry.path().filename().string().find(".damaged-") != std::string::npos &&
                !std::regex_match(entry.path().filename().string(), kCompanion))
                kept.push_back(entry.path().string());
        // Directory iteration has no defined order, so sorting makes the result repeatable.
        std::sort(kept.begin(), kept.end());
        return kept;
    }

    std::string oldUuid;
};

// The two flags choose which files are hit and also what the test expects afterwards. With both
// false, damage is not called and may be null, as in the SoundFiles row.
struct DamageCase {
    const char* name;
    bool journalDamaged;
    bool metadataDamaged;
    // What is done to a database file.
    std::function<void(const std::string& path)> damage;
};

// GoogleTest finds this by argument lookup and prints the row's name in its messages in place of
// the raw bytes of the struct.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// The first page survives, so the file still begins like a SQLite database although the rest is
// gone.
void cutToOnePage(const std::string& path) { stdfs::resize_file(path, kPageSize); }
// Nothing of the SQLite header is left, so the file is not recognisable as a database. At 12288
// bytes it is still longer than a page.
void overwriteWithOtherBytes(const std::string& path) { writeText(path, std::string(3 * kPageSize, 'k')); }

class DamagedDatabaseSetAsideTest : public DamagedDatabaseTest, public ::testing::WithParamInterface<DamageCase> {};

// Damages the chosen files, builds a context over them and checks three things: the report and the
// kept copies, what survived in the undamaged file, and that a further context finds nothing to
// set aside.
TEST_P(DamagedDatabaseSetAsideTest, IsKeptBesideItselfAndMadeAnew) {
    const DamageCase& c = GetParam();
    std::vector<std::pair<std::string, std::string>> damaged;  // path, bytes after the damage
    // The journal comes before the metadata database, and the results are later compared by index.
    // The context therefore has to report them in this order when both are damaged.
    for (const auto& [path, hit] : {std::pair{journal(), c.journalDamaged}, std::pair{metadata(), c.metadataDamaged}}) {
        if (!hit)
            continue;
        // Guards the set-up: on a file of one page or less, the cut would remove nothing and the
        // row would test an undamaged database.
        ASSERT_GT(stdfs::file_size(path), kPageSize) << path;
        c.damage(path);
        // Read after the damage, because the kept copy must equal the broken file and not the
        // sound one it once was.
        damaged.emplace_back(path, readAll(path));
    }
    // Capturing starts just before the construction and ends right after it, so the output
    // searched below comes from the opening of the databases.
    brindle::test::StdoutCapture log;
    rv::RVAutoPtr<KXContextInstance> context(new KXContextInstance(RVPath(dir.str())));
    const std::string output = log.finish();

    const std::vector<KXSetAsideDatabase>& setAside = context->setAsideDatabases();
    ASSERT_EQ(setAside.size(), damaged.size());
    for (size_t i = 0; i < damaged.size(); ++i) {
        EXPECT_EQ(setAside[i].database, damaged[i].first);
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test: the copy lies beside the original under the same name plus a suffix.
        EXPECT_EQ(setAside[i].keptAs.rfind(damaged[i].first + ".damaged-", 0), 0u) << setAside[i].keptAs;
        EXPECT_EQ(readAll(setAside[i].keptAs), damaged[i].second) << "the kept copy is the damaged file as it was";
        EXPECT_NE(setAside[i].finding, "");
        EXPECT_NE(output.find("kept as " + setAside[i].keptAs), std::string::npos) << output;
    }
    EXPECT_EQ(keptCopies().size(), damaged.size()) << "nothing else is set aside";

    KXFile found;
    const bool rowKept = context->files()->tryGetRecord(KXFile{RVPath("Docs/kept.txt")}, found);
    EXPECT_EQ(rowKept, !c.journalDamaged) << "a sound journal keeps its rows";
    EXPECT_EQ(context->files()->isEmpty(), c.journalDamaged);
    // Compares two truths: the uuid must be the old one exactly when the journal was not damaged.
    // A new journal with the old uuid fails, and so does a sound one whose uuid changed.
    EXPECT_EQ(context->files()->metadata().get("uuid", "") == oldUuid, !c.journalDamaged)
        << "a new journal has an identity of its own";
    const std::vector<RVPath> exclusions = context->getBlacklist()->patterns();
    // The set-up stored one exclusion. It is lost with a damaged metadata database and must
    // survive damage to the journal alone.
    EXPECT_EQ(exclusions.empty(), c.metadataDamaged);

    // The new files work and stay: the next context finds them sound.
    context->files()->add(KXFile{RVPath("after.txt")});
    // Drops this context's reference before the next one opens the same files, so the check below
    // is of a reopened folder.
    context = nullptr;
    rv::RVAutoPtr<KXContextInstance> again(new KXContextInstance(RVPath(dir.str())));
    EXPECT_TRUE(again->setAsideDatabases().empty());
    EXPECT_TRUE(again->files()->tryGetRecord(KXFile{RVPath("after.txt")}, found));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DamagedDatabaseSetAsideTest,
    ::testing::Values(DamageCase{"SoundFiles", false, false, nullptr},
                      DamageCase{"CutJournal", true, false, cutToOnePage},
                      DamageCase{"JournalOfOtherBytes", true, false, overwriteWithOtherBytes},
                      DamageCase{"MetadataOfOtherBytes", false, true, overwriteWithOtherBytes},
                      DamageCase{"BothCut", true, true, cutToOnePage}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// Refused: the context is not made, nothing is set aside, and every file stays as it was, also a
// damaged one beside the refused one.
struct RefusalCase {
    const char* name;
    // Receives the fixture so that a row can reach the paths of both databases and change either
    // or both.
    std::function<void(DamagedDatabaseTest&)> prepare;
    KXSyncStateException::Reason reason;
    bool journalRefused;  // else the metadata database
    bool unprivileged;    // made as a user whom the files' permissions bind
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusedDatabaseTest : public DamagedDatabaseTest, public ::testing::WithParamInterface<RefusalCase> {
protected:
    // What the construction threw: 100 + the reason, 1 for anything else, 0 for none.
    int construct(std::string* file) {
        // The outcome is folded into one int so that the direct call and the unprivileged call can
        // both return it. The offset of 100 keeps a reason whose value is 0 or 1 apart from the
        // codes for no exception and for another exception.
        try {
            KXContextInstance context{RVPath(dir.str())};
            return 0;
        } catch (const KXSyncStateException& e) {
            *file = e.file;
            return 100 + static_cast<int>(e.reason);
        } catch (const std::exception& e) {
            *file = e.what();
            return 1;
        }
    }
};

TEST_P(RefusedDatabaseTest, LeavesEveryFileAsItWas) {
    const RefusalCase& c = GetParam();
    // The user's own application folder: SQLite may make a read-only journal's log index there.
    if (c.unprivileged) {
        // A group of -1 leaves the group unchanged. Handing a file to another user takes root's
        // rights, so without them the row stops here.
        ASSERT_EQ(chown(dir.str().c_str(), brindle::test::kNobody, -1), 0);
    }
    // An ASSERT inside a helper leaves just that helper. This wrapper ends the test as well, so a
    // half-prepared file is not mistaken for a result.
    ASSERT_NO_FATAL_FAILURE(c.prepare(*this));
    // Taken after the preparation, so the comparison covers the altered files as the context will
    // meet them.
    std::map<std::string, std::string> before;
    for (const auto& entry : stdfs::directory_iterator(dir.path()))
        before[entry.path().string()] = readAll(entry.path());

    std::string file;
    int thrown = 0;
    if (c.unprivileged) {
        thrown = brindle::test::asUnprivileged([&] { return construct(&file); });
        // Tells a failed switch of user apart from a result of construct().
        ASSERT_NE(thrown, brindle::test::kCannotDropPrivileges);
    } else {
        thrown = construct(&file);
        // The named file is compared on this direct branch. For an unprivileged row, the thrown
        // code alone is checked.
        EXPECT_EQ(file, c.journalRefused ? journal() : metadata());
    }
    EXPECT_EQ(thrown, 100 + static_cast<int>(c.reason)) << file;

    // Compares the files present beforehand, which leaves room for a log index created meanwhile.
    // EXPECT_TRUE on the equality keeps the binary contents out of a failure message.
    for (const auto& [path, bytes] : before)
        EXPECT_TRUE(readAll(path) == bytes) << path << " changed";
    EXPECT_EQ(keptCopies(), std::vector<std::string>());
}

void setVersionAboveTheProgramsOwn(const std::string& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // One above the supported schema version is the smallest value that counts as newer. Switching
    // the journal mode to DELETE makes SQLite fold its write-ahead log into the main file, so the
    // new version is found there and no log is left beside it.
    const std::string sql = "PRAGMA user_version = " + std::to_string(KXFileStorage::kSchemaVersion + 1) +
                            "; PRAGMA journal_mode = DELETE";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

void readableOnly(const std::string& path) {
    // This is mode 0644, and the given permissions replace the old ones. While root owns the file,
    // the unprivileged user can read it but not write it.
    stdfs::permissions(path, stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read |
                                 stdfs::perms::others_read);
}

// The unprivileged user owns what it may write; a file it may not write stays root's.
void givenToTheUser(const std::string& path) { ASSERT_EQ(chown(path.c_str(), brindle::test::kNobody, -1), 0); }

using Reason = KXSyncStateException::Reason;

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedDatabaseTest,
    ::testing::Values(
        RefusalCase{"NewerJournal", [](DamagedDatabaseTest& t) { setVersionAboveTheProgramsOwn(t.journal()); },
                    Reason::NewerVersion, true, false},
        RefusalCase{"NewerJournalBesideDamagedMetadata",
                    [](DamagedDatabaseTest& t) {
                        // The metadata database alone would be set aside, as the
                        // MetadataOfOtherBytes row shows. Next to a refused journal it must stay,
                        // so both files have to be judged before one is moved.
                        setVersionAboveTheProgramsOwn(t.journal());
                        overwriteWithOtherBytes(t.metadata());
                    },
                    Reason::NewerVersion, true, false},
        RefusalCase{"ReadOnlyJournal",
                    [](DamagedDatabaseTest& t) {
                        // The metadata database goes to the user so that the journal is the one
                        // file that can cause the refusal.
                        readableOnly(t.journal());
                        givenToTheUser(t.metadata());
                    },
                    Reason::ReadOnly, true, true},
        RefusalCase{"ReadOnlyMetadataBesideDamagedJournal",
                    [](DamagedDatabaseTest& t) {
                        // The user owns the damaged journal and the folder, so setting it aside
                        // would be possible. The refusal of the metadata database must prevent
                        // that, which is the reverse of the NewerJournalBesideDamagedMetadata row.
                        overwriteWithOtherBytes(t.journal());
                        givenToTheUser(t.journal());
                        readableOnly(t.metadata());
                    },
                    Reason::ReadOnly, false, true},
        RefusalCase{"UnreadableJournal",
                    [](DamagedDatabaseTest& t) {
                        // Mode 0600 with root as owner denies even reading, and this is expected
                        // as Unusable rather than ReadOnly.
                        stdfs::permissions(t.journal(), stdfs::perms::owner_read | stdfs::perms::owner_write);
                        givenToTheUser(t.metadata());
                    },
                    Reason::Unusable, true, true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A context with both counters installed and an executor on each queue, as the runtime sets it up.
class RunningContextTest : public rv::db::test::DbTest {
protected:
    // Listeners and executors are attached while the queues are idle. Each test calls start()
    // itself if it needs workers.
    void SetUp() override {
        DbTest::SetUp();
        context = new KXContextInstance(RVPath(dir.str()));
        context->outputQueue().listener = outputCounter;
        context->inputQueue().listener = inputCounter;
        context->outputQueue().registerVisitor("", server);
        context->inputQueue().registerVisitor("", local);
        context->setNotificationListener(listener);
    }
    // Stops the workers before the context is let go, so no script is still running while the
    // fixture is taken down. A test that has destroyed the context sets it to null, and then there
    // is nothing to stop.
    void TearDown() override {
        if (context)
            context->forceStopAndClear();
        context = nullptr;
    }

    rv::RVAutoPtr<KXContextInstance> context;
    // The queues report to these same objects, so a test can drive a counter by hand and read the
    // effect through the context.
    rv::RVAutoPtr<KXQueueCounter<KXOutputQueue>> outputCounter{new KXQueueCounter<KXOutputQueue>};
    rv::RVAutoPtr<KXQueueCounter<KXInputQueue>> inputCounter{new KXQueueCounter<KXInputQueue>};
    rv::RVAutoPtr<ServerScripted> server{new ServerScripted};
    rv::RVAutoPtr<LocalScripted> local{new LocalScripted};
    rv::RVAutoPtr<brindle::test::RecordingListener> listener{new brindle::test::RecordingListener};
};

TEST_F(KXContextInstanceTest, CacheFileNames) {
    rv::RVAutoPtr<KXContextInstance> context(new KXContextInstance(RVPath(dir.str())));
    EXPECT_EQ(context->getCacheDir(), RVPath::temp()) << "the temporary folder until the sync folder is known";
    context->setCacheDir(RVPath(dir.str() + "sync/.kestrix.cache"));
    // The folder was set without a trailing slash and comes back with one, so a file name can be
    // put directly behind it.
    EXPECT_EQ(context->getCacheDir().toString(), dir.str() + "sync/.kestrix.cache/");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "sync")) << "nothing is created";

    const std::regex upperHex("[0-9A-F]{64}");
    // Names that would be awkward or harmful as paths: empty, climbing out of the folder, ending
    // in a slash, not valid UTF-8. Each must still give one plain file name of fixed length.
    for (const char* name : {"Docs/a.txt", "", "../../etc/passwd", "a/b/c/", "\xff\xfe"}) {
        SCOPED_TRACE(name);
        const RVPath file = context->getCacheDir(name);
        EXPECT_TRUE(std::regex_match(file.getFileName(), upperHex)) << file.getFileName();
        RVPath folder = file;
        folder.setFileName("");
        EXPECT_EQ(folder, context->getCacheDir()) << "directly inside the cache folder";
        EXPECT_EQ(context->getCacheDir(name), file);
    }
    // This is the SHA-256 digest of "abc" in upper-case hex, so the file name is the hash of the
    // name's bytes. The cached files keep their names only as long as this holds.
    EXPECT_EQ(context->getCacheDir("abc").getFileName(),
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    // The name is hashed without folding its case, so two files that differ in case do not share a
    // cache file.
    EXPECT_NE(context->getCacheDir("a"), context->getCacheDir("A"));
}

// Progress is the bytes done over the bytes of both directions together. The remaining time is
// worked out per direction, as KiB left divided by the speed plus one second per queued command,
// and the larger of the two counts. A speed of 0 leaves out the byte part.
struct ProgressCase {
    const char* name;
    // Bytes of the output and input batches, bytes done of each, commands left queued on each.
    uint64_t outTotal, outDone, inTotal, inDone;
    size_t outQueued, inQueued;
    double uploadSpeed, downloadSpeed;
    double progress;
    uint64_t remaining;
};

class ContextProgressTest : public RunningContextTest, public testing::WithParamInterface<ProgressCase> {};

// Drives a counter to a batch of `total` bytes with `done` of them ended, in 1 KiB commands.
template <class Counter, class C>
void drive(Counter& counter, uint64_t total, uint64_t done) {
    // Totals are meant to be multiples of 1024, since a remainder would be offered as a full
    // command. With a total of 4096 and 1024 done, the first command ends before the second is
    // offered, and the row still expects 0.25, so the counter has to keep the ended bytes.
    for (uint64_t bytes = 0; bytes < total; bytes += 1024) {
        C command = fileCommand<C>("x", 1024);
        counter.onScheduled(command);
        if (bytes < done) {
            counter.onStartProcessing(command);
            counter.onEndProcessing(command);
        }
    }
}

TEST_P(ContextProgressTest, ProgressAndRemainingTime) {
    const ProgressCase& c = GetParam();
    drive<KXQueueCounter<KXOutputQueue>, OutputCommand>(*outputCounter, c.outTotal, c.outDone);
    drive<KXQueueCounter<KXInputQueue>, InputCommand>(*inputCounter, c.inTotal, c.inDone);
    // Queued while no worker runs; the queue's own offers are not counted again here.
    for (size_t i = 0; i < c.outQueued; ++i)
        context->outputQueue().queue.items.push_back(dirCommand<OutputCommand>("q/"));
    for (size_t i = 0; i < c.inQueued; ++i)
        context->inputQueue().queue.items.push_back(dirCommand<InputCommand>("q/"));
    EXPECT_DOUBLE_EQ(context->getQueueProcessingProgress(), c.progress);
    EXPECT_EQ(context->getQueueProcessingRemainTime(c.uploadSpeed, c.downloadSpeed), c.remaining);
}

// In LargerPartWins, uploads need 10240 / 1024 / 1 = 10 seconds plus 1 queued command, which is
// 11, and downloads need 2 + 4 = 6, so 11 is expected. In BothHalved, 4096 of 8192 bytes are done,
// giving 0.5, and without speeds or queued commands the time is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContextProgressTest,
    testing::Values(ProgressCase{"NothingScheduled", 0, 0, 0, 0, 0, 0, 10, 10, 1.0, 0},
                    ProgressCase{"OnlyDownloads", 0, 0, 4096, 1024, 0, 0, 0, 1, 0.25, 3},
                    ProgressCase{"OnlyUploads", 8192, 2048, 0, 0, 0, 0, 2, 0, 0.25, 3},
                    ProgressCase{"BothHalved", 4096, 4096, 4096, 0, 0, 0, 0, 0, 0.5, 0},
                    ProgressCase{"NoUploadSpeedCountsCommands", 4096, 0, 0, 0, 3, 0, 0, 100, 0.0, 3},
                    ProgressCase{"LargerPartWins", 10240, 0, 2048, 0, 1, 4, 1, 1, 0.0, 11},
                    ProgressCase{"QueuedCommandsAddASecondEach", 0, 0, 2048, 0, 0, 2, 0, 1, 0.0, 4}),
    [](const testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

TEST_F(RunningContextTest, PauseWithWorkQueuedThenIdleIsComplete) {
    std::atomic<bool> running{false};
    // Holds the upload until the pause cancels it, then leaves by the token's exception, so the
    // command ends as cancelled and not as finished.
    server->script("big.bin", [&](const KXFile&, Token token) {
        running = true;
        ASSERT_TRUE(waitFor([&] { return token->isCancellationRequested(); }));
        token->throwIfCancellationRequested();
    });
    context->start();
    ASSERT_TRUE(context->outputQueue().queueCommand(fileCommand<OutputCommand>("big.bin", 8192)));
    ASSERT_TRUE(context->outputQueue().queueCommand(fileCommand<OutputCommand>("next.bin", 4096)));
    ASSERT_TRUE(context->inputQueue().queueCommand(dirCommand<InputCommand>("d/")));
    // These two waits fix the moment of the pause: one upload is under way and the folder command
    // has ended, so the batch is partly done.
    ASSERT_TRUE(waitFor([&] { return running.load(); }));
    ASSERT_TRUE(waitFor([&] { return local->doneCount() == 1; }));
    context->forceStopAndClear();  // the pause

    context->start();  // the resume, with nothing left to do
    // The cancelled 8192 and 4096 bytes must no longer count, or the progress would stay below 1
    // with nothing left to run.
    EXPECT_DOUBLE_EQ(context->getQueueProcessingProgress(), 1.0);
    EXPECT_EQ(context->getQueueProcessingRemainTime(100, 100), 0u);
    EXPECT_EQ(outputCounter->getScheduled(), 0);
    // Resetting an empty batch must also give 1.0, although there are no bytes to divide by.
    context->resetQueueProcessingProgress();
    EXPECT_DOUBLE_EQ(context->getQueueProcessingProgress(), 1.0);
}

// The tray reads the progress on its own thread while the diff thread offers commands and the
// workers run them: every read is a fraction of one batch, never below 0 or above 1.
TEST_F(RunningContextTest, ProgressReadWhileCommandsAreOfferedStaysAFraction) {
    constexpr int kOffers = 2000;
    constexpr int kMinimumReads = 20000;
    context->start();
    std::atomic<bool> offering{true};
    std::atomic<int> reads{0};
    std::thread offerer([&] {
        // Goes on until both minimums are met, so reads and offers overlap whichever thread is
        // faster.
        for (int i = 0; i < kOffers || reads < kMinimumReads; ++i) {
            const std::string path = "f" + std::to_string(i % 50);
            // Upload sizes run from 1024 to 4096 bytes, and the 50 paths come round again, so a
            // path may be offered while an earlier command for it is still waiting.
            if (!context->outputQueue().queueCommand(fileCommand<OutputCommand>(path, 1024 + i % 7 * 512)) ||
                !context->inputQueue().queueCommand(fileCommand<InputCommand>(path, 2048)))
                break;
            // Restarts the batch while workers and reader are active, when a read could otherwise
            // mix the done bytes of one batch with the total of another.
            if (i % 100 == 0)
                context->resetQueueProcessingProgress();
        }
        // Also reached after a refused offer, so the reading loop below ends in that case too.
        offering = false;
    });
    double lowest = 1.0;
    double highest = 0.0;
    while (offering) {
        const double progress = context->getQueueProcessingProgress();
        lowest = std::min(lowest, progress);
        highest = std::max(highest, progress);
        ++reads;
    }
    // Joined before wait(), so no new commands arrive while the queues run empty.
    offerer.join();
    context->wait();
    EXPECT_GE(lowest, 0.0) << "over " << reads << " reads";
    EXPECT_LE(highest, 1.0) << "over " << reads << " reads";
}

TEST_F(RunningContextTest, AuthenticationFailureReachesTheLinkedHandler) {
    rv::RVThreadException runtimeRelay;
    std::vector<std::string> handled;
    std::mutex handledMutex;
    // The relay passes an exception_ptr, so the handler rethrows it to learn the type. It may run
    // on a worker's thread, hence the mutex around the list.
    runtimeRelay.handler = [&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const KXAuthenticationException& auth) {
            std::lock_guard<std::mutex> lock(handledMutex);
            handled.push_back(auth.message());
        } catch (...) {
            std::lock_guard<std::mutex> lock(handledMutex);
            handled.push_back("other");
        }
    };
    // Linked before start(), so a failure of the first command already has a way to the handler.
    runtimeRelay.link(context->exceptionRelay);
    server->script("a.txt", [](const KXFile&, Token) { throw KXAuthenticationException("refused", 3); });
    context->start();
    ASSERT_TRUE(context->outputQueue().queueCommand(fileCommand<OutputCommand>("a.txt", 10)));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(handledMutex);
        return !handled.empty();
    }));
    std::lock_guard<std::mutex> lock(handledMutex);
    // The text combines the type's name, the code 3 and the message given to the exception.
    // Comparing the whole list also shows that the failure was handed over once and not as another
    // type.
    EXPECT_EQ(handled, std::vector<std::string>{"KXAuthenticationException[3]: refused"});
}

// A worker that waited for its own queue to finish would wait for itself for ever, so these calls
// must throw when made from a worker.
TEST_F(RunningContextTest, StopsFromAWorkerThreadThrow) {
    std::vector<std::string> failures;
    local->script("d/", [&](const KXFile&, Token) {
        for (const auto& call : std::vector<std::function<void()>>{[&] { context->forceStopAndClear(); },
                                                                   [&] { context->wait(); },
                                                                   [&] { context->destroy(); }}) {
            try {
                call();
                // Recorded when a call does not throw, so the comparison below shows which one
                // went through.
                failures.push_back("returned");
            } catch (const rv::RVException& e) {
                failures.push_back(e.what());
            }
        }
    });
    context->start();
    ASSERT_TRUE(context->inputQueue().queueCommand(dirCommand<InputCommand>("d/")));
    // Called from the test's thread, where waiting is allowed. Once it returns, the script has
    // ended and its list can be read without a lock.
    context->wait();
    EXPECT_EQ(failures, (std::vector<std::string>{"forceStopAndClear called on a queue's worker thread",
                                                  "wait called on a queue's worker thread",
                                                  "destroy called on a queue's worker thread"}));
    EXPECT_EQ(local->doneCount(), 1u);
}

// A second forced stop meets queues that are already stopped and must be harmless, and a later
// start() must run commands again.
TEST_F(RunningContextTest, ForcedStopTwiceAndRestart) {
    context->start();
    context->forceStopAndClear();
    context->forceStopAndClear();
    context->start();
    ASSERT_TRUE(context->outputQueue().queueCommand(dirCommand<OutputCommand>("d/")));
    context->wait();
    EXPECT_EQ(server->doneCount(), 1u);
}

TEST_F(RunningContextTest, DestroyWithAnExtraQueueReferenceLogsAndGoesOn) {
    KXOutputQueue* queue = &context->outputQueue();
    // The smart pointer takes over this added reference without adding another. With the context's
    // own that makes 2, the number expected in the log.
    queue->addRef();
    rv::RVAutoPtr<KXOutputQueue> extra(queue);
    context->start();
    ASSERT_TRUE(context->outputQueue().queueCommand(dirCommand<OutputCommand>("d/")));
    brindle::test::StdoutCapture out;
    context->destroy();
    const std::string log = out.finish();
    EXPECT_NE(log.find("Not last instance of outputComandsQueue _outputComandsQueue->getReferenceCount() != 1 -> 2"),
              std::string::npos)
        << log;
    // The input queue has no extra owner, so the message must not appear for it.
    EXPECT_EQ(log.find("Not last instance of inputComandsQueue"), std::string::npos);
    EXPECT_EQ(server->doneCount(), 1u) << "queued work ran before the queue went";
    // The extra reference keeps the queue object alive after destroy(), which is why its state can
    // still be read here.
    EXPECT_TRUE(extra->terminated);
    // Keeps TearDown from calling forceStopAndClear() on a context that is already destroyed.
    context = nullptr;
}

}  // namespace
}  // namespace kx
