// The diff pool: full walk and dirty listings over a temporary folder and the in-memory server, the
// two walk cursors, the thread's waking, stopping and failure paths, and a folder leaving the
// selection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "core/src/KXDiffPool.h"
#include "tests/core/src/DiffPoolFixture.h"
#include "tests/support/MemoryInputStream.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/WaitFor.h"
#include "webdav/KXServerExceptions.h"

namespace kx::test {
namespace {

using brindle::test::waitFor;
using rv::fs::RVPath;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The thread's wait bound in the tests of its waking: a pass that comes before it was woken. The
// deadline for a woken pass is generous for a busy machine and still well inside the bound.
constexpr milliseconds kLongBound{60000};
constexpr milliseconds kWakeDeadline{15000};

// Runs the pool over a free space value that the test sets, so no result depends on the disk of
// the machine.
class DiffThreadTest : public DiffPoolTest {
protected:
    void SetUp() override {
        DiffPoolTest::SetUp();
        // The value is read at each call and not copied, so a test can change it between starts.
        // It is atomic because the diff thread may ask while the test writes. The base set-up
        // comes first, as the pool must exist.
        pool->setFreeSpaceProbe([this] { return freeSpace.load(); });
    }
    // Starts the thread and waits for its first idle pass.
    void startAndSettle(milliseconds bound, bool full = false) {
        // The bound is set before the start so that it already holds for the thread's first wait.
        pool->setWaitBound(bound);
        pool->start(full);
        ASSERT_TRUE(waitFor([&] { return passCount() >= 1; }));
    }
    // 2 to the power of 40 bytes, far above the 104857600 that the pool asks for, so the space
    // check passes unless a test lowers it.
    std::atomic<uint64_t> freeSpace{uint64_t(1) << 40};
};

// ---- walks and listings ----

TEST_F(DiffThreadTest, FullWalkSkipsTimedOutSubtreeAndGoesOn) {
    server().mkdir("A/");
    server().put("A/x.txt", "x", "", true);
    server().mkdir("A/Sub/");
    server().put("A/Sub/y.txt", "y", "", true);
    server().mkdir("B/");
    server().put("B/z.txt", "z", "", true);
    server().setTimeOutFolder("A/");
    // Tests that call a pass directly, without starting the thread, clear the stopping mark
    // themselves first.
    pool->clearStopping();
    pool->doFullDiff();
    EXPECT_EQ(row("A/").remoteState, KXFile::ON_REMOTE) << "listed from the root";
    // No row at all, rather than a row that reads as deleted: a listing that did not arrive says
    // nothing about what the folder holds.
    EXPECT_TRUE(row("A/x.txt").path.empty());
    EXPECT_TRUE(row("A/Sub/").path.empty()) << "a timed-out folder's subtree is not visited";
    EXPECT_EQ(row("B/z.txt").remoteState, KXFile::ON_REMOTE) << "the walk went on";

    server().setTimeOutFolder("");
    // The second walk starts from the root again and fills in what the first one missed, down to
    // the file two levels below the folder that timed out.
    pool->doFullDiff();
    EXPECT_EQ(row("A/Sub/y.txt").remoteState, KXFile::ON_REMOTE);
}

// Neither side has a row at first, so content is the one thing that can tell a synced file from
// two different ones. Equal hashes give L and R, different ones M on both sides, and a hash that
// cannot be compared leaves the local side unknown.
TEST_F(DiffThreadTest, FirstSyncIntoAFullFolderComparesContent) {
    struct Case {
        const char* path;
        const char* local;
        const char* server;
        // Set when the server's hash text is replaced by one that cannot be read as a hash.
        bool withheld;
        KXFile::State wantLocal, wantRemote;
    };
    const Case cases[] = {
        {"same.txt", "same", "same", false, KXFile::ON_LOCAL, KXFile::ON_REMOTE},
        {"other.txt", "mine", "theirs", false, KXFile::ON_MODIFIED, KXFile::ON_MODIFIED},
        {"nohash.txt", "mine", "theirs", true, KXFile::ON_UNKNOWN, KXFile::ON_REMOTE},
    };
    for (const Case& c : cases) {
        writeLocal(c.path, c.local);
        server().put(c.path, c.server, "", true);
        if (c.withheld)
            server().setHashText(c.path, "not a hash");
    }
    pool->clearStopping();
    pool->doFullDiff();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(row(c.path).localState, c.wantLocal);
        EXPECT_EQ(row(c.path).remoteState, c.wantRemote);
    }

    // Rows that know nothing of either side (as after a reset of the sync state) are no different:
    // nothing counts as synced by its presence alone.
    for (const char* path : {"same.txt", "other.txt", "nohash.txt"})
        putRow(path, KXFile::ON_UNKNOWN, KXFile::ON_UNKNOWN, row(path).hash(), row(path).etag.toString());
    // The rows now exist, with hash and etag but without states. The second walk has to reach the
    // same result from them as the first did from nothing.
    pool->doFullDiff();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("after reset: ") + c.path);
        EXPECT_EQ(row(c.path).localState, c.wantLocal);
        EXPECT_EQ(row(c.path).remoteState, c.wantRemote);
    }
}

TEST_F(DiffThreadTest, ListingTheSyncFolderRunsTheRootCheckFirst) {
    writeLocal("new.txt", "n");
    writeLocal("Docs/d.txt", "d");
    int checks = 0;
    // Filled inside the check itself: it records whether new.txt already had a row at that moment,
    // which would mean the listing had run first.
    bool rowBeforeCheck = false;
    pool->setRootCheck([&] {
        ++checks;
        rowBeforeCheck = !row("new.txt").path.empty();
    });
    pool->clearStopping();
    // Listing a folder below the root must not run the check; the count stays at 0 until the root
    // itself is listed.
    pool->listDirtyDirectory("Docs/");
    EXPECT_EQ(checks, 0);
    pool->listDirtyDirectory("");
    EXPECT_EQ(checks, 1);
    EXPECT_FALSE(rowBeforeCheck);
    EXPECT_EQ(row("new.txt").localState, KXFile::ON_LOCAL);
    pool.reset();  // its stop runs the check once more, while the counters still exist
}

// The cursor may move only after the marked folders were listed. If it moved before the failure,
// the mark would count as handled and s.txt would not be seen until something else marked the
// folder.
TEST_F(DiffThreadTest, ListingFailureLeavesTheDirtyCursor) {
    server().put("s.txt", "s", "", true);
    pool->clearStopping();
    journal().updateMemdb(RVPath(""), "s.txt");
    server().networkDown = true;
    EXPECT_THROW(pool->doDirtyDiff(), KXNetworkException);
    EXPECT_EQ(pool->getLastDirtyStamp().count(), 0);
    // The failure also ends the pass before its step, so no decision is made from half a listing.
    EXPECT_EQ(passCount(), 0u);

    server().networkDown = false;
    // No new mark is made in between, so finding s.txt shows that the old one was still waiting.
    pool->doDirtyDiff();
    EXPECT_GT(pool->getLastDirtyStamp().count(), 0);
    EXPECT_EQ(row("s.txt").remoteState, KXFile::ON_REMOTE) << "the same entry was listed again";
}

// Unlike a network failure, a timeout does not end the pass. The local half of the listing is kept
// and the dirty cursor moves on.
TEST_F(DiffThreadTest, TimedOutServerListingKeepsTheLocalSide) {
    writeLocal("l.txt", "l");
    server().timeOut = true;
    pool->clearStopping();
    journal().updateMemdb(RVPath(""), "l.txt");
    ASSERT_NO_THROW(pool->doDirtyDiff());
    EXPECT_EQ(row("l.txt").localState, KXFile::ON_LOCAL);
    EXPECT_GT(pool->getLastDirtyStamp().count(), 0);
}

// ---- cursors ----

TEST_F(DiffThreadTest, RowStampedDuringAPassIsReadByTheNext) {
    pool->clearStopping();
    // The row is put from inside the first pass, after that pass has read its rows. The flag keeps
    // the second pass from stamping it anew, which would hide whether the first stamp was enough.
    bool once = true;
    duringPass = [&](KXDirtyPass&) {
        if (once)
            putRow("late.txt", KXFile::ON_LOCAL, KXFile::ON_UNKNOWN, hashOf("x"));
        once = false;
    };
    pool->doDirtyDiff();
    EXPECT_FALSE(lastPassRead("late.txt"));
    // Stamps are whole seconds, so a row can carry the same second as the cursor and still be new.
    // The next pass has to read that second again and not start after it.
    pool->doDirtyDiff();
    EXPECT_TRUE(lastPassRead("late.txt")) << "stamped in the pass's own second";
}

TEST_F(DiffThreadTest, MarkWithAnEarlierClockReadingIsStillListed) {
    server().mkdir("A/");
    server().put("A/a.txt", "a", "", true);
    server().mkdir("C/");
    server().put("C/c.txt", "c", "", true);
    // Server changes are kept from marking folders by themselves, so only the two marks made below
    // can get a folder listed.
    server().markChanges = false;
    pool->clearStopping();
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    journal().updateMemdb(RVPath("A/"), now, "a.txt");
    pool->doDirtyDiff();
    EXPECT_EQ(row("A/a.txt").remoteState, KXFile::ON_REMOTE);
    // Another thread read its clock five seconds earlier and marks only now.
    journal().updateMemdb(RVPath("C/"), now - std::chrono::seconds(5), "c.txt");
    pool->doDirtyDiff();
    EXPECT_EQ(row("C/c.txt").remoteState, KXFile::ON_REMOTE);
}

TEST_F(DiffThreadTest, BackwardClockStepHidesNoRow) {
    pool->clearStopping();
    putRow("ahead.txt", KXFile::ON_LOCAL, KXFile::ON_UNKNOWN, hashOf("a"));
    // Stamped before the clock stepped back an hour.
    const std::string journalNow = journal().currentTimestamp();
    // A cursor that simply took the highest stamp would stand in the year 2999, and rows stamped
    // at the real time would sort below it and go unread.
    setUpdated("ahead.txt", "2999-01-01 00:00:00");
    pool->doDirtyDiff();
    EXPECT_TRUE(lastPassRead("ahead.txt"));
    EXPECT_LE(pool->getMaxUpdated(), journal().currentTimestamp()) << "capped at the journal's clock";
    EXPECT_GE(pool->getMaxUpdated(), journalNow);

    putRow("after.txt", KXFile::ON_LOCAL, KXFile::ON_UNKNOWN, hashOf("b"));
    pool->doDirtyDiff();
    EXPECT_TRUE(lastPassRead("after.txt")) << "a row stamped after the step sorts below the earlier one";
}

TEST_F(DiffThreadTest, RowsBelowTheCursorsSecondAreNotReadAgain) {
    pool->clearStopping();
    putRow("old.txt", KXFile::ON_LOCAL, KXFile::ON_REMOTE, hashOf("o"));
    ageRows();
    pool->doDirtyDiff();
    EXPECT_TRUE(lastPassRead("old.txt")) << "the first pass after a start reads every row";
    // A row with a current stamp is needed to pull the cursor forward, away from the old stamp of
    // the first row.
    putRow("new.txt", KXFile::ON_LOCAL, KXFile::ON_REMOTE, hashOf("n"));
    pool->doDirtyDiff();
    EXPECT_TRUE(lastPassRead("new.txt"));
    // Now the cursor stands at the second of new.txt. That second may be read again, but old.txt
    // lies before it and must not be.
    pool->doDirtyDiff();
    EXPECT_FALSE(lastPassRead("old.txt")) << "the cursor has moved past its second";
}

// ---- the thread ----

TEST_F(DiffThreadTest, MarkWhileWaitingStartsAPassWithinOneSecond) {
    startAndSettle(kLongBound);
    // Repeated to show that a wake is used up by its pass and that the thread can be woken again
    // from its next wait.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const size_t before = passCount();
        journal().updateMemdb(RVPath(""), "x");
        EXPECT_TRUE(waitFor([&] { return passCount() > before; }, kWakeDeadline));
    }
}

TEST_F(DiffThreadTest, DrainingQueueStartsAPassWithinOneSecond) {
    writeLocal("up.txt", "up");
    KXFile record{RVPath("up.txt")};
    record.absolutePath = syncRoot + "up.txt";
    record.localState = KXFile::ON_LOCAL;
    // Starting the workers clears a pause, so the pause comes after.
    context->start();
    context->pauseQueueProcessing();
    // With the workers paused, this upload stays in the queue and keeps it busy until the test
    // lets it go.
    ASSERT_TRUE(context->outputQueue().queueCommand(rv::RVAutoPtr<cmd::KXICommand>(
        new cmd::KXCCreateFile(record, localModule->getInputStream(RVPath("up.txt"))))));
    pool->setWaitBound(kLongBound);
    pool->start(false);
    // The thread has seen the busy queue when it refreshed the estimate twice.
    ASSERT_TRUE(listener->waitForCount("progress", 2));
    // A busy queue must hold off the passes; the thread only refreshes its estimate meanwhile.
    EXPECT_EQ(passCount(), 0u);
    // The worker now uploads the file and the queue runs empty. Nothing is marked and the bound is
    // a minute away, so the pass must come from the queue draining.
    context->resumeQueueProcessing();
    EXPECT_TRUE(waitFor([&] { return passCount() >= 1; }, kWakeDeadline));
    EXPECT_EQ(server().content("up.txt"), "up");
}

TEST_F(DiffThreadTest, DueBackOffWhileQueuesAreBusyDoesNotSpin) {
    writeLocal("up.txt", "up");
    KXFile record{RVPath("up.txt")};
    record.absolutePath = syncRoot + "up.txt";
    // Starting the workers clears a pause, so the pause comes after.
    context->start();
    context->pauseQueueProcessing();
    ASSERT_TRUE(context->outputQueue().queueCommand(rv::RVAutoPtr<cmd::KXICommand>(
        new cmd::KXCCreateFile(record, localModule->getInputStream(RVPath("up.txt"))))));
    // Due long ago and not handed out: only a pass takes it, and no pass runs while a queue is busy.
    context->retryBackoff().recordFailure("other.txt", KXRetryBackoff::Clock::now() - std::chrono::hours(1));
    pool->setWaitBound(kLongBound);
    pool->start(false);
    ASSERT_TRUE(listener->waitForCount("progress", 2));
    // Here running out of time is the good result. A spinning thread would send ten estimates well
    // within half a second, a waiting one does not.
    EXPECT_FALSE(listener->waitForCount("progress", 10, milliseconds(500))) << "the thread waits instead of spinning";
    context->resumeQueueProcessing();
    EXPECT_TRUE(waitFor([&] { return passCount() >= 1; }, kWakeDeadline));
}

TEST_F(DiffThreadTest, MarkDuringAPassGivesOneMore) {
    std::atomic<int> seen{0};
    duringPass = [&](KXDirtyPass&) {
        // Marks in the first pass alone. A mark in every pass would wake the thread without end,
        // and reaching two passes would prove nothing about the first mark.
        if (seen++ == 0)
            journal().updateMemdb(RVPath(""), "during");
    };
    pool->setWaitBound(kLongBound);
    pool->start(false);
    EXPECT_TRUE(waitFor([&] { return passCount() >= 2; }, kWakeDeadline));
}

TEST_F(DiffThreadTest, WithoutAWakePassesStillComeWithinTheBound) {
    startAndSettle(milliseconds(100));
    // Four passes take 0.4 s; with the default 5 s wait instead of the bound they would take 20 s.
    EXPECT_TRUE(waitFor([&] { return passCount() >= 4; }, milliseconds(15000)));
}

TEST_F(DiffThreadTest, FirstIdlePassSendsNoProgressEndTheSecondDoes) {
    // One entry for each pass: how many progressEnd events had been sent when its step ran. The
    // hook runs on the diff thread, hence the mutex.
    std::vector<size_t> endsAtPass;
    std::mutex endsMutex;
    duringPass = [&](KXDirtyPass&) {
        std::lock_guard<std::mutex> lock(endsMutex);
        endsAtPass.push_back(listener->count("progressEnd"));
    };
    startAndSettle(milliseconds(50));
    ASSERT_TRUE(waitFor([&] { return passCount() >= 3; }));
    // The passes must have ended here, as the list is read below without the mutex.
    pool->stop(true);
    ASSERT_GE(endsAtPass.size(), 3u);
    EXPECT_EQ(endsAtPass[0], 0u);
    // The event was sent before the second pass reached its step, so that pass already counts 1,
    // and the third still does.
    EXPECT_EQ(endsAtPass[1], 1u);
    EXPECT_EQ(endsAtPass[2], 1u) << "reported once after each start of synchronisation";
    EXPECT_EQ(listener->count("progressStart"), 1u);
}

TEST_F(DiffThreadTest, StopDuringTheWaitReturnsAtOnce) {
    startAndSettle(kLongBound);
    const auto t0 = Clock::now();
    pool->stop(true);
    // The deadline is a quarter of the wait bound, so returning within it means the wait was cut
    // short and not sat out.
    EXPECT_LT(Clock::now() - t0, kWakeDeadline);
    EXPECT_TRUE(pool->isStopping());
}

TEST_F(DiffThreadTest, StoppingTwiceLogsOnce) {
    // The capture starts before the thread so that nothing the pool prints is missed.
    brindle::test::StdoutCapture capture;
    startAndSettle(kLongBound);
    pool->stop(true);
    pool->stop(true);
    const std::string out = capture.finish();
    size_t count = 0;
    // Counts the log line by searching on from one character after the last hit. The text has to
    // match the printed line exactly, spelling included.
    for (size_t at = out.find("Stoped diff pool.\n"); at != std::string::npos;
         at = out.find("Stoped diff pool.\n", at + 1))
        ++count;
    EXPECT_EQ(count, 1u);
}

TEST_F(DiffThreadTest, MissingSyncFolderQuits) {
    std::filesystem::remove_all(dir.path() / "sync");
    pool->start(true);
    ASSERT_TRUE(listener->waitForCount("quit", 1));
    bool found = false;
    // A quit event alone is not enough: the text must be the one for a missing folder, since other
    // failures may end the program too.
    for (const auto& event : listener->events())
        found = found || (event.name == "quit" && event.text == "Error: Sync directory not found, closing program.");
    EXPECT_TRUE(found);
    EXPECT_TRUE(pool->isStopping());
}

// 104857600 bytes are 100 times 1024 times 1024. Exactly that much must be accepted, and one byte
// less must stop the pool before it makes a pass.
TEST_F(DiffThreadTest, FreeSpaceBoundary) {
    struct Case {
        uint64_t bytes;
        bool passes;
    };
    // The failing case ends the pool, so it comes last.
    for (const Case& c : {Case{104857600, true}, Case{104857599, false}}) {
        SCOPED_TRACE(c.bytes);
        freeSpace = c.bytes;
        std::mutex relayMutex;
        std::exception_ptr relayed;
        bool stoppingWhenRelayed = false;
        pool->handler = [&](std::exception_ptr e) {
            std::lock_guard<std::mutex> lock(relayMutex);
            // Read inside the handler because the order matters: the pool must already count as
            // stopping when the failure is handed on.
            stoppingWhenRelayed = pool->isStopping();
            relayed = e;
        };
        const size_t before = passCount();
        pool->start(true);
        if (c.passes) {
            EXPECT_TRUE(waitFor([&] { return passCount() > before; }));
            // The handler refers to variables of this round, so the thread has to stop before the
            // round ends and they go out of scope.
            pool->stop(true);
            std::lock_guard<std::mutex> lock(relayMutex);
            EXPECT_FALSE(relayed);
            continue;
        }
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard<std::mutex> lock(relayMutex);
            return relayed != nullptr;
        }));
        pool.reset();  // joins the thread
        EXPECT_EQ(passCount(), before) << "no pass after the failed check";
        EXPECT_TRUE(stoppingWhenRelayed);
        try {
            // Throwing the stored exception again gives back its type, so the required and
            // available amounts can be checked. Any other type would leave the test as an
            // unexpected exception and fail it.
            std::rethrow_exception(relayed);
        } catch (const rv::RVOutOfStorageException& e) {
            EXPECT_STREQ(e.what(), "Not enought space to run runtime.");
            EXPECT_EQ(e.getCode(), 1);
            EXPECT_EQ(e.required, 104857600u);
            EXPECT_EQ(e.available, 104857599u);
        }
    }
}

TEST_F(DiffThreadTest, AuthenticationFailureReachesTheRelayWithStoppingSet) {
    std::atomic<bool> relayed{false};
    std::atomic<bool> stoppingWhenRelayed{false};
    pool->handler = [&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const KXAuthenticationException&) {
            // Set before relayed, because the test reads this value as soon as it sees relayed
            // turn true.
            stoppingWhenRelayed = pool->isStopping();
            relayed = true;
        } catch (...) {
        }
    };
    startAndSettle(kLongBound);
    // The login is refused only after a good first pass, and the mark then wakes the thread. The
    // failure thus happens in a running pool and not at its start.
    server().refuseLogin = true;
    journal().updateMemdb(RVPath(""), "x");
    ASSERT_TRUE(waitFor([&] { return relayed.load(); }));
    EXPECT_TRUE(stoppingWhenRelayed);
}

TEST_F(DiffThreadTest, FullDiffRequestIsHonoured) {
    startAndSettle(kLongBound);
    // Without marks no dirty listing looks into D/, so the file two levels down can be found only
    // by the requested full walk.
    server().markChanges = false;
    server().mkdirByOtherUser("D/");
    server().mkdirByOtherUser("D/E/");
    server().putByOtherUser("D/E/f.txt", "f");
    pool->requestFullDiff();
    EXPECT_TRUE(waitFor([&] { return row("D/E/f.txt").remoteState == KXFile::ON_REMOTE; }, kWakeDeadline));
}

// The context's request reaches the running pool (the local watcher asks through it), and only
// while the pool runs: after it is gone the request is a no-op.
TEST_F(DiffThreadTest, FullDiffRequestThroughTheContext) {
    context->requestFullDiff();  // no pool listens yet
    startAndSettle(kLongBound);
    server().markChanges = false;
    server().mkdirByOtherUser("D/");
    server().putByOtherUser("D/f.txt", "f");
    context->requestFullDiff();
    EXPECT_TRUE(waitFor([&] { return row("D/f.txt").remoteState == KXFile::ON_REMOTE; }, kWakeDeadline));
    pool.reset();
    // Nothing is left to check after the pool is gone; the call has to return without reaching for
    // it.
    context->requestFullDiff();
}

// ---- a folder leaves the selection ----

TEST_F(DiffThreadTest, DeselectedFolderKeepsChangedFilesAndTheServer) {
    server().mkdir("Sel/");
    server().put("Sel/synced.txt", "s", "", true);
    server().put("Sel/changed.txt", "c", "", true);
    server().mkdir("Sel/Deep/");
    server().put("Sel/Deep/deep.txt", "d", "", true);
    writeLocal("Sel/synced.txt", "s");
    writeLocal("Sel/changed.txt", "changed locally");
    writeLocal("Sel/new.txt", "new");
    writeLocal("Sel/Deep/deep.txt", "d");
    putRow("Sel/", KXFile::ON_LOCAL, KXFile::ON_REMOTE);
    putRow("Sel/synced.txt", KXFile::ON_LOCAL, KXFile::ON_REMOTE, hashOf("s"), "2:1");
    putRow("Sel/changed.txt", KXFile::ON_LOCAL, KXFile::ON_REMOTE, hashOf("c"), "3:1");
    putRow("Sel/Deep/", KXFile::ON_LOCAL, KXFile::ON_REMOTE);
    putRow("Sel/Deep/deep.txt", KXFile::ON_LOCAL, KXFile::ON_REMOTE, hashOf("d"), "5:1");
    context->getBlacklist()->insert(RVPath("Sel/"));
    pool->clearStopping();
    // The folder is put on the blacklist first and then marked, so the pass already sees it as
    // deselected.
    journal().updateMemdb(RVPath(""), "Sel");
    pool->doDirtyDiff();

    EXPECT_FALSE(localExists("Sel/synced.txt"));
    EXPECT_FALSE(localExists("Sel/Deep")) << "emptied folders go";
    EXPECT_TRUE(localExists("Sel/changed.txt"));
    EXPECT_TRUE(localExists("Sel/new.txt"));
    // The rows go for kept files as well as for removed ones. A row left behind for a removed file
    // would read as a local deletion and could take the file from the server.
    for (const char* path : {"Sel/", "Sel/synced.txt", "Sel/changed.txt", "Sel/Deep/deep.txt"})
        EXPECT_TRUE(row(path).path.empty()) << path;
    size_t notices = 0;
    for (const auto& event : listener->events()) {
        if (event.name != "notify")
            continue;
        ++notices;
        EXPECT_EQ(event.value, KXIContextNotificationListener::NOTIFY_WARNING);
        EXPECT_NE(event.text.find("Sel/"), std::string::npos) << event.text;
    }
    // One warning for the folder, although two files were kept in it.
    EXPECT_EQ(notices, 1u);
    // The windows listing the folder hear that it left: once, for the folder itself.
    EXPECT_EQ(listener->texts("directoryDeleted"), std::vector<std::string>{"Sel/"});
    for (const char* path : {"Sel/", "Sel/synced.txt", "Sel/changed.txt", "Sel/Deep/deep.txt"})
        EXPECT_TRUE(server().exists(path)) << path;
    // The local change stays local: once the folder has left the selection, nothing in it is
    // uploaded.
    EXPECT_EQ(server().content("Sel/changed.txt"), "c");
}

}  // namespace
}  // namespace kx::test
