/*
 * Runs a recursive directory watcher on real temporary trees and checks which events its listener
 * gets. The test thread changes files while the watcher thread calls the listener, which appends
 * to a mutex-guarded log and wakes whoever waits for an entry. Tests that need the watches in
 * place first go through a probe file, then change the tree and wait for the expected event. To
 * show that something is not reported, they make a further change, wait for its event and then
 * look through the log, relying on events arriving in order. Hooks on the listener run on the
 * watcher thread and let a test block it, throw from it or stop the watcher from inside.
 */
#include "corelib/fs/RVDirectoryWatcher.h"

#include "tests/support/FailingSystemCalls.h"
#include "tests/support/Files.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rv::fs {
namespace {

namespace stdfs = std::filesystem;
using brindle::test::StdoutCapture;
using brindle::test::TempDir;
using brindle::test::writeText;

// One listener call, flattened for comparison. Only a creation carries a real isFile value; the
// other kinds are recorded with false, so isFile says nothing about a deleted or modified entry.
struct Event {
    std::string kind;  // "created", "deleted", "modified", "error"
    std::string path;
    bool isFile = false;
    bool operator==(const Event& other) const {
        return kind == other.kind && path == other.path && isFile == other.isFile;
    }
};

// Lets googletest print events readably in failure messages, for example "created(/tmp/x/a.txt,
// file)".
std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << e.kind << "(" << e.path << (e.isFile ? ", file" : "") << ")";
}

// Bridges the two threads: the callbacks run on the watcher thread, while waitFor, events and
// clear are called by the test thread.
class RecordingListener : public RVDirectoryWatcherListener {
public:
    // An error has no path, so a test waits for it with an empty path.
    void onDirectoryWatcherError() override { record({"error", "", false}); }
    void onEntryCreated(const std::string& path, bool isFile) override { record({"created", path, isFile}); }
    void onEntryDeleted(const std::string& path) override { record({"deleted", path, false}); }
    void onFileModified(const std::string& path) override { record({"modified", path, false}); }
    // The new name is dropped. The record exists so that a test can assert that no such call
    // arrives.
    void onEntryRenamed(const std::string& from, const std::string&, bool) override { record({"renamed", from, false}); }

    // Waits until an event with this kind and path has arrived; returns its index or -1.
    int waitFor(const std::string& kind, const std::string& path,
                std::chrono::milliseconds timeout = brindle::test::kWaitDeadline) {
        std::unique_lock<std::mutex> lock(mutex);
        int index = -1;
        // The predicate is checked before the first sleep, so an event that came earlier is found
        // at once. The mutex is released while sleeping, which lets record() append. On timeout
        // the last search leaves -1 in index.
        cv.wait_for(lock, timeout, [&] {
            index = find(kind, path);
            return index >= 0;
        });
        return index;
    }
    // Returns a copy, so a test can loop over it without the lock while the watcher thread goes on
    // appending.
    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        log.clear();
    }

    // Read without a lock, so set it before the watcher starts.
    std::function<void(const Event&)> hook;  // runs on the watcher thread before recording

private:
    void record(const Event& event) {
        // Runs before the mutex is taken, so a hook that blocks does not block waitFor() or
        // events(). If the hook throws, the event is not logged.
        if (hook)
            hook(event);
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(event);
        cv.notify_all();
    }
    // Call with the mutex held. It returns the earliest match, so indices of two different events
    // tell which one arrived first.
    int find(const std::string& kind, const std::string& path) const {
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].kind == kind && log[i].path == path)
                return static_cast<int>(i);
        return -1;
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Event> log;  // guarded by mutex
};

// Holds the watcher thread inside a listener call until the test opens it, so that changes pile up
// in the kernel queue before the watcher reads them.
class Gate {
public:
    // On the watcher thread.
    void hold() {
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        cv.notify_all();
        // The limit keeps a test that fails before open() from leaving the watcher thread stuck
        // for good. The opened flag is not reset, so a later hold() on the same gate passes
        // straight through.
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return opened; });
    }
    // Changes made before this returns true could be read by the watcher one by one instead of
    // piling up.
    [[nodiscard]] bool waitHeld() {
        return brindle::test::waitFor(mutex, cv, [&] { return held; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex);
        opened = true;
        cv.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable cv;
    bool held = false;    // guarded by mutex
    bool opened = false;  // guarded by mutex
};

class DirectoryWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        rootText = tmp.path().string();
        // The fixture keeps its own pointer to the listener it hands over, because tests set the
        // hook and read the log through it.
        listener = new RecordingListener;
        watcher.setPath(RVPath(rootText + "/"));
        watcher.setListener(RVAutoPtr<RVDirectoryWatcherListener>(listener));
    }
    // Waits for the watcher thread to end before the members it works with are destroyed.
    void TearDown() override { watcher.stop(true); }

    // Starts the watcher and returns once its first scan has ended: a file touched in `directory` is
    // only reported once the watches exist.
    void startAndWaitReady(const std::string& directory = "") {
        watcher.start();
        const stdfs::path probe = tmp.path() / directory / ".ready";
        // A write made before the watches exist goes unseen, so the probe is written again in each
        // round, with 20 ms for its event to arrive.
        ASSERT_TRUE(brindle::test::waitFor([&] {
            writeText(probe, "x");
            return listener->waitFor("modified", probe.string(), std::chrono::milliseconds(20)) >= 0;
        }));
        // The deletion is the last event the probe causes. Once it is in the log, clearing removes
        // the probe's traces, and events().front() is then the first event of the test itself.
        stdfs::remove(probe);
        ASSERT_GE(listener->waitFor("deleted", probe.string()), 0);
        listener->clear();
    }

    // Builds the path in the form the watcher reports: the root without a closing slash, one
    // slash, then the relative name.
    std::string at(const std::string& relative) const { return rootText + "/" + relative; }

    TempDir tmp;
    std::string rootText;
    RVAutoPtr<RecordingListener> listener;
    // Declared last and so destroyed first, before the listener and the directory it watches.
    RVDirectoryWatcher watcher;
};

TEST_F(DirectoryWatcherTest, CreatedAndModifiedFilesAreReported) {
    startAndWaitReady();
    writeText(at("a.txt"), "hello");
    // The wait is for the modification because it follows the creation; when it is in the log, the
    // creation must already be at the front.
    EXPECT_GE(listener->waitFor("modified", at("a.txt")), 0);
    const std::vector<Event> events = listener->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), (Event{"created", at("a.txt"), true}));

    // A name that a path parser would read as the home folder is just a name here.
    writeText(at("~"), "tilde");
    EXPECT_GE(listener->waitFor("created", at("~")), 0);
}

TEST_F(DirectoryWatcherTest, DirectoryAndAFileInsideIt) {
    startAndWaitReady();
    stdfs::create_directory(at("d"));
    ASSERT_GE(listener->waitFor("created", at("d")), 0);
    EXPECT_EQ(listener->events().front(), (Event{"created", at("d"), false}));
    writeText(at("d/f.txt"), "x");
    // An inotify watch covers one folder and not its subfolders, so this event needs a watch that
    // the watcher added for d on its own.
    EXPECT_GE(listener->waitFor("modified", at("d/f.txt")), 0);
}

TEST_F(DirectoryWatcherTest, NestedDirectoriesMadeAtOnceAreAllWatched) {
    startAndWaitReady();
    // The inner folders can exist before the watcher has put a watch on the outer one, and then
    // the kernel sends no events for them. They have to be found by scanning the new folder.
    stdfs::create_directories(at("a/b/c"));
    writeText(at("a/b/c/f.txt"), "x");
    for (const char* path : {"a", "a/b", "a/b/c", "a/b/c/f.txt"})
        EXPECT_GE(listener->waitFor("created", at(path)), 0) << path;
    // The first file may have been found by a scan. A change made after that shows that the
    // deepest folder has a live watch too.
    writeText(at("a/b/c/g.txt"), "later");
    EXPECT_GE(listener->waitFor("modified", at("a/b/c/g.txt")), 0);
}

TEST_F(DirectoryWatcherTest, RenameIsADeletionThenACreation) {
    writeText(at("old.txt"), "x");
    startAndWaitReady();
    stdfs::rename(at("old.txt"), at("new.txt"));
    const int created = listener->waitFor("created", at("new.txt"));
    // The order of these two waits does not matter, since both return positions in the log. A
    // deletion at 0 and a creation at 1 pass the comparison below.
    const int deleted = listener->waitFor("deleted", at("old.txt"));
    ASSERT_GE(created, 0);
    ASSERT_GE(deleted, 0);
    EXPECT_LT(deleted, created);
    for (const Event& e : listener->events())
        EXPECT_NE(e.kind, "renamed");
}

TEST_F(DirectoryWatcherTest, TreeMovedInIsReportedAndWatched) {
    TempDir outside;
    // The tree is filled outside the root, so the kernel reports only the move of its top folder.
    // The entries below must come from a scan.
    stdfs::create_directories(outside.path() / "t/s/u");
    writeText(outside.path() / "t/s/u/deep.txt", "x");
    writeText(outside.path() / "t/top.txt", "x");
    startAndWaitReady();

    stdfs::rename(outside.path() / "t", at("t"));
    EXPECT_GE(listener->waitFor("created", at("t")), 0);
    for (const char* path : {"t/s", "t/s/u", "t/top.txt"})
        EXPECT_GE(listener->waitFor("created", at(path)), 0) << path;
    ASSERT_GE(listener->waitFor("created", at("t/s/u/deep.txt")), 0);
    for (const Event& e : listener->events()) {
        if (e.path == at("t/s/u/deep.txt")) {
            EXPECT_TRUE(e.isFile);
        }
    }

    // Changing a file that arrived with the tree shows that its folder is now watched and was not
    // merely listed once.
    writeText(at("t/s/u/deep.txt"), "changed");
    EXPECT_GE(listener->waitFor("modified", at("t/s/u/deep.txt")), 0);
}

TEST_F(DirectoryWatcherTest, MovedOutTreeIsNoLongerReported) {
    TempDir outside;
    stdfs::create_directories(at("d/sub"));
    startAndWaitReady();

    // An inotify watch stays with the folder when it is moved. Unless the watcher drops the
    // watches on d and d/sub, the write below would still be reported, under the old path.
    stdfs::rename(at("d"), outside.path() / "d");
    ASSERT_GE(listener->waitFor("deleted", at("d")), 0);
    writeText(outside.path() / "d/sub/after.txt", "x");
    writeText(outside.path() / "in.txt", "x");
    // Serves as the end marker: an event for after.txt would have been queued earlier, so it would
    // be in the log by the time in.txt shows up.
    stdfs::rename(outside.path() / "in.txt", at("in.txt"));
    ASSERT_GE(listener->waitFor("created", at("in.txt")), 0);
    for (const Event& e : listener->events()) {
        EXPECT_EQ(e.path.find("after.txt"), std::string::npos) << e;
        if (e.path == at("in.txt")) {
            EXPECT_EQ(e.kind, "created") << "a file moved in is only created";
        }
    }
}

TEST_F(DirectoryWatcherTest, SymbolicLinksAreNotFollowed) {
    TempDir outside;
    // This link points back at the root, so following it would lead into the same tree again and
    // again.
    stdfs::create_directory_symlink(tmp.path(), at("loop"));
    stdfs::create_directory_symlink(outside.path(), at("out"));
    startAndWaitReady();

    writeText(outside.path() / "secret.txt", "x");
    // The file is expected under its real place in the root, not under loop/.
    writeText(at("loop/through-link.txt"), "x");  // lands in the root itself
    ASSERT_GE(listener->waitFor("created", at("through-link.txt")), 0);
    for (const Event& e : listener->events())
        EXPECT_EQ(e.path.find("secret"), std::string::npos) << e;

    // The links above are met by the first scan; this one appears while the watcher runs and takes
    // the path for new entries.
    stdfs::create_directory_symlink(outside.path(), at("later"));
    ASSERT_GE(listener->waitFor("created", at("later")), 0);
    // Written before the sentinel, so a watch on the outside folder would have put it in the log
    // before the sentinel's event.
    writeText(outside.path() / "second.txt", "x");
    writeText(at("sentinel"), "x");
    ASSERT_GE(listener->waitFor("created", at("sentinel")), 0);
    for (const Event& e : listener->events()) {
        EXPECT_EQ(e.path.find("second"), std::string::npos) << e;
        if (e.path == at("later")) {
            EXPECT_FALSE(e.isFile);
        }
    }
}

// A directory below the root that becomes a link to a folder outside before the watcher has seen
// its creation: the watcher reads the creation of a directory, but what stands at that name now is
// the link, and neither the outside folder's entries nor its changes may be reported.
TEST_F(DirectoryWatcherTest, DirectoryReplacedByALinkBeforeTheWatcherGetsToIt) {
    TempDir outside;
    writeText(outside.path() / "secret.txt", "x");
    TempDir staging;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> makeDirectory;
    };
    // Both ways of making the folder are tried because inotify reports them differently, as a
    // creation and as a move into the watched folder.
    const Case cases[] = {
        {"made", [](const std::string& path) { stdfs::create_directory(path); }},
        {"moved-in",
         [&](const std::string& path) {
             stdfs::create_directory(staging.path() / "in");
             stdfs::rename(staging.path() / "in", path);
         }},
    };
    std::map<std::string, Gate> gates;
    // Uses find() and not the index operator, so the watcher thread does not insert into a map
    // that the test thread reads as well.
    listener->hook = [&](const Event& e) {
        const auto gate = gates.find(e.path);
        if (e.kind == "created" && gate != gates.end())
            gate->second.hold();
    };
    // All gates are created before the watcher starts, so the map no longer changes while both
    // threads use it. Map nodes stay in place, which suits a Gate, whose mutex can be neither
    // copied nor moved.
    for (const Case& c : cases)
        gates[at(std::string("gate-") + c.name)];
    startAndWaitReady();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string gatePath = at(std::string("gate-") + c.name);
        const std::string link = at(c.name);
        writeText(gatePath, "");
        // With the watcher held here, the next three steps queue up unread: the folder appears, it
        // is moved away, and a link takes its name.
        ASSERT_TRUE(gates.at(gatePath).waitHeld());
        c.makeDirectory(link);
        stdfs::rename(link, staging.path() / (std::string("away-") + c.name));
        stdfs::create_directory_symlink(outside.path(), link);
        gates.at(gatePath).open();

        ASSERT_GE(listener->waitFor("created", link), 0);
        // Touches the outside folder after the link was reported. A watch wrongly placed there
        // would send both changes before the sentinel's event.
        writeText(outside.path() / "secret.txt", "changed");
        writeText(outside.path() / (std::string("new-") + c.name), "x");
        const std::string sentinel = at(std::string("sentinel-") + c.name);
        writeText(sentinel, "");
        ASSERT_GE(listener->waitFor("created", sentinel), 0);
        // rfind with position 0 tests for a prefix. The link's own event has no slash after the
        // name and is allowed, while a path such as made/secret.txt is not.
        for (const Event& e : listener->events())
            EXPECT_NE(e.path.rfind(link + "/", 0), 0u) << "reported through the link: " << e;
    }
}

TEST_F(DirectoryWatcherTest, RootReachedThroughALinkIsWatched) {
    TempDir links;
    const std::string linkRoot = (links.path() / "sync").string();
    stdfs::create_directory_symlink(tmp.path(), linkRoot);
    // A second watcher, separate from the one in the fixture, which this test does not start.
    RVDirectoryWatcher linked{RVPath(linkRoot)};
    RVAutoPtr<RecordingListener> seen(new RecordingListener);
    linked.setListener(RVAutoPtr<RVDirectoryWatcherListener>(seen));
    linked.start();
    // The write goes to the real folder, but the event must carry the path the watcher was given,
    // so the link's name stays in it.
    ASSERT_TRUE(brindle::test::waitFor([&] {
        writeText(at("probe.txt"), "x");
        return seen->waitFor("modified", linkRoot + "/probe.txt", std::chrono::milliseconds(20)) >= 0;
    }));
    linked.stop(true);
}

TEST_F(DirectoryWatcherTest, QueueOverflowAsksForARescan) {
    // Hold the watcher thread inside the listener while far more events than the kernel queue holds
    // pile up.
    std::mutex gate;
    std::condition_variable opened;
    bool blocked = false;
    bool release = false;
    // The same file can cause more than one event. Once release is set, later calls find the
    // condition true and return without waiting.
    listener->hook = [&](const Event& e) {
        if (e.path != at("block"))
            return;
        std::unique_lock<std::mutex> lock(gate);
        blocked = true;
        opened.notify_all();
        opened.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
    };
    startAndWaitReady();
    writeText(at("block"), "x");
    {
        std::unique_lock<std::mutex> lock(gate);
        ASSERT_TRUE(opened.wait_for(lock, brindle::test::kWaitDeadline, [&] { return blocked; }));
    }
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    // Stays in force if the limit cannot be read, because extraction from a stream that failed to
    // open leaves the variable unchanged.
    int limit = 16384;
    limitFile >> limit;
    // Each round queues at least a creation and a deletion. With a limit of 16384 that makes 8292
    // rounds and at least 16584 events, more than the queue takes. The names differ, so the kernel
    // cannot merge the events.
    for (int i = 0; i < limit / 2 + 100; ++i) {
        const std::string name = at("f" + std::to_string(i));
        writeText(name, "");
        stdfs::remove(name);
    }
    {
        std::lock_guard<std::mutex> lock(gate);
        release = true;
    }
    opened.notify_all();
    EXPECT_GE(listener->waitFor("error", "", std::chrono::seconds(30)), 0);
}

TEST_F(DirectoryWatcherTest, StopWithoutWaitingAndWithWaiting) {
    startAndWaitReady();
    watcher.stop(false);
    EXPECT_THROW(watcher.setListener(RVAutoPtr<RVDirectoryWatcherListener>(new RecordingListener)),
                 RVInvalidArgumentException)
        << "the thread ends within one poll period, not at once";
    EXPECT_TRUE(brindle::test::waitFor([&] { return !watcher.isRunning(); }));
    // An ended thread still has to be joined; isRunning() and joinable() answer different
    // questions.
    EXPECT_TRUE(watcher.joinable());
    watcher.join();
    EXPECT_NO_THROW(watcher.setListener(RVAutoPtr<RVDirectoryWatcherListener>(listener)));

    // A new run after the first: fresh tables and scan.
    startAndWaitReady();
    watcher.stop(true);
    EXPECT_FALSE(watcher.isRunning());
    EXPECT_FALSE(watcher.joinable());
}

// A listener stops its own watcher and waits, alone or while another thread stops it and waits too:
// the watcher thread is joined once, by whoever can, and the watcher starts again afterwards.
TEST_F(DirectoryWatcherTest, ListenerStoppingItsOwnWatcher) {
    struct Case {
        const char* name;
        bool besideAnotherStop;
    };
    const Case cases[] = {{"alone", false}, {"beside another stop", true}, {"alone again", false}};
    std::atomic<bool> listenerIn{false};
    std::atomic<bool> otherStopping{false};
    std::atomic<bool> listenerStopped{false};
    bool waitForTheOther = false;  // set while the watcher is stopped
    // A thread cannot join itself, so the stop inside the hook has to return without joining and
    // leave that to a caller on another thread.
    listener->hook = [&](const Event& e) {
        if (e.path != at("quit"))
            return;
        listenerIn = true;
        // Holds the listener back until the test thread is about to stop as well, so that the two
        // stops overlap.
        if (waitForTheOther)
            (void)brindle::test::waitFor([&] { return otherStopping.load(); });
        watcher.stop(true);
        listenerStopped = true;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        listenerIn = false;
        otherStopping = false;
        listenerStopped = false;
        waitForTheOther = c.besideAnotherStop;
        if (c.besideAnotherStop) {
            startAndWaitReady();
            writeText(at("quit"), "");
            ASSERT_TRUE(brindle::test::waitFor([&] { return listenerIn.load(); }));
            otherStopping = true;
            watcher.stop(true);
            // The outer stop waited for the watcher thread, which had to leave the hook first.
            EXPECT_TRUE(listenerStopped);
        } else {
            // Nothing but the start itself orders this thread's work before the listener's stop.
            watcher.start();
            // No probe is used, so the first writes may come before the watches exist; the file is
            // written until the hook has run.
            ASSERT_TRUE(brindle::test::waitFor([&] {
                writeText(at("quit"), "");
                return listenerStopped.load();
            }));
            ASSERT_TRUE(brindle::test::waitFor([&] { return !watcher.isRunning(); }));
            EXPECT_TRUE(watcher.joinable()) << "ended, and nobody has joined it yet";
            watcher.stop(true);
        }
        EXPECT_FALSE(watcher.isRunning());
        EXPECT_FALSE(watcher.joinable());
        // Removed while the watcher is stopped, so the next case begins without the file and the
        // removal is not reported.
        stdfs::remove(at("quit"));
    }
}

// Starts and stops from several threads at once never join or replace one thread object twice.
TEST_F(DirectoryWatcherTest, StartsDuringStopsThatWait) {
    constexpr int kRounds = 10;
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int index = 0; index < 3; ++index) {
        threads.emplace_back([&, index] {
            ++ready;
            // Spins until all three threads are running, so that their calls really overlap.
            while (ready.load() < 3)
                std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                // Thread 0 starts the watcher, thread 1 stops it and waits, thread 2 stops it
                // without waiting.
                if (index == 0)
                    watcher.start();
                else
                    watcher.stop(index == 1);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Which call came last is open, so a waiting stop brings the watcher into a known state before
    // the checks.
    watcher.stop(true);
    EXPECT_FALSE(watcher.isRunning());
    EXPECT_FALSE(watcher.joinable());
    startAndWaitReady();
    writeText(at("after.txt"), "x");
    EXPECT_GE(listener->waitFor("created", at("after.txt")), 0);
}

TEST_F(DirectoryWatcherTest, ThrowingListenerDoesNotStopTheReports) {
    // Filled on the watcher thread without a lock of its own. The listener's mutex, taken to log
    // "good" and again by the wait, orders these writes before the read at the end.
    std::vector<std::string> handled;
    watcher.setExceptionHandler([&](RVException& e) { handled.push_back(e.what()); });
    listener->hook = [&](const Event& e) {
        if (e.path == at("bad-rv"))
            throw RVException("listener refused", 3);
        if (e.path == at("bad-std"))
            throw std::runtime_error("listener bug");
    };
    startAndWaitReady();
    StdoutCapture capture;
    // The files are empty because a later modification event for the same path would make the hook
    // throw a second time, and exactly one handled message is expected.
    writeText(at("bad-rv"), "");
    writeText(at("bad-std"), "");
    writeText(at("good"), "");
    ASSERT_GE(listener->waitFor("created", at("good")), 0);
    EXPECT_EQ(handled, std::vector<std::string>{"listener refused"});
    // Only the RVException may reach the handler; the standard exception has to leave its trace in
    // the output instead.
    EXPECT_NE(capture.finish().find("Ignored exception: "), std::string::npos);
}

// A watcher that cannot watch tells its owner, at once and again while it runs, instead of ending
// its thread silently or only logging: the owner must then compare the tree itself.
struct UnwatchedCase {
    // Becomes part of the test name, so it may hold only letters, digits and underscores.
    const char* name;
    brindle::test::FailingSystemCalls::Fail failure;
};

class UnwatchedTest : public ::testing::TestWithParam<UnwatchedCase> {};

TEST_P(UnwatchedTest, OwnerIsToldAgainWhileItRuns) {
    TempDir tmp;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> reports;  // guarded by mutex
    RVDirectoryWatcher watcher{RVPath(tmp.path().string() + "/")};
    watcher.setExceptionHandler([&](RVException& e) {
        EXPECT_NE(dynamic_cast<RVUnwatchedException*>(&e), nullptr) << e.message();
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(e.what());
        cv.notify_all();
    });
    // Shortens the interval so that the repeated reports arrive within the wait below.
    watcher.setUnwatchedReportIntervalForTesting(std::chrono::milliseconds(20));
    {
        // In force before the start and until the stop has waited, so the watcher thread does not
        // see a working system call halfway.
        brindle::test::FailingSystemCalls failing(GetParam().failure);
        StdoutCapture capture;
        watcher.start();
        // Three reports mean the first one and at least two repeats.
        EXPECT_TRUE(brindle::test::waitFor(mutex, cv, [&] { return reports.size() >= 3; }));
        watcher.stop(true);
        EXPECT_NE(capture.finish().find("Cannot watch " + tmp.path().string()), std::string::npos);
    }
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(reports.empty());
    // Only the beginning is compared, since the rest of the message depends on which system call
    // failed.
    EXPECT_EQ(reports.front().rfind("Cannot watch " + tmp.path().string() + "/ for changes: ", 0), 0u)
        << reports.front();
}

INSTANTIATE_TEST_SUITE_P(Failures, UnwatchedTest,
                         ::testing::Values(UnwatchedCase{"NoInotifyInstance",
                                                         brindle::test::FailingSystemCalls::Fail::InotifyInit},
                                           UnwatchedCase{"WatchLimitReached",
                                                         brindle::test::FailingSystemCalls::Fail::WatchLimit}),
                         [](const ::testing::TestParamInfo<UnwatchedCase>& info) { return info.param.name; });

// A working watcher never reports itself unwatched, also over time.
TEST_F(DirectoryWatcherTest, WatchingWatcherReportsNothing) {
    std::atomic<int> reports{0};
    watcher.setExceptionHandler([&](RVException&) { ++reports; });
    // With an interval this short, a watcher that wrongly took itself for unwatched would have
    // many chances to report during the test.
    watcher.setUnwatchedReportIntervalForTesting(std::chrono::milliseconds(1));
    startAndWaitReady();
    writeText(at("a.txt"), "a");
    ASSERT_GE(listener->waitFor("created", at("a.txt")), 0);
    EXPECT_EQ(reports.load(), 0);
}

TEST(DirectoryWatcherRootTest, RootMustBeAnExistingDirectory) {
    TempDir tmp;
    const std::string file = (tmp.path() / "plain").string();
    writeText(file, "x");
    // The constructor itself must refuse. The roots are given without a closing slash, and the
    // message shows them with one.
    for (const std::string& root : {file, (tmp.path() / "missing").string()}) {
        try {
            RVDirectoryWatcher watcher{RVPath(root)};
            ADD_FAILURE() << "accepted " << root;
        } catch (const RVInvalidArgumentException& e) {
            EXPECT_EQ(std::string(e.what()), "Path " + root + "/ must exist and be a directory");
            EXPECT_EQ(e.getCode(), 0);
        }
    }
}

}  // namespace
}  // namespace rv::fs
