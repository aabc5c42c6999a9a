// The notification bridge between the runtime's threads and the user interface: which runtime
// event becomes which signal, the end-of-batch balloons, the end of guarded events at exit, its
// locks under several emitting threads, and the file rows it hands to the GUI thread.
#include "main/src/KXQtNotification.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTranslator>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/main/src/BridgeFixture.h"

namespace {

using Bridge = KXQtNotification;
using Progress = kx::KXIContextNotificationListener::KXContextProgress;

// The fixed 2024 date lies far in the past on purpose: FinishedItemIsStampedNow can then tell a
// row stamped at the end of its transfer from one that merely took over the file's own date.
kx::KXFile record(const std::string& path, bool directory = false) {
    kx::KXFile file{rv::fs::RVPath(path)};
    file.isDirectory = directory;
    file.size = 1536;
    file.modified = "2024-01-02 12:00:00";
    return file;
}

Progress queue(int files, uint64_t remainingSeconds = 0) {
    Progress progress;
    progress.files = files;
    progress.remainingTime = remainingSeconds;
    return progress;
}

// Takes both queues by value, so that callers can pass queue(...) results inline while the bridge
// still receives named objects.
void report(Bridge& bridge, double value, Progress upload, Progress download) {
    bridge.progress(value, upload, download);
}

// One row of the table: the calls made on the bridge and the complete list of what the recorder
// may write down. An event missing from `expected` is therefore asserted not to come.
struct BridgeCase {
    const char* name;
    std::function<void(Bridge&)> events;  // on a runtime thread
    std::vector<std::string> expected;    // as they reach the GUI thread
};

// GoogleTest finds this overload through the namespace of BridgeCase and prints the row's name in
// a failure, instead of the raw bytes of the struct.
void PrintTo(const BridgeCase& c, std::ostream* out) { *out << c.name; }

// The strings follow the recorder in BridgeFixture: "balloon:" title ":" message, so an untitled
// balloon has two colons in a row, and "total:" value ":" remaining seconds. Numbers go through a
// stream, so 1.0 reads "1" and 0.0 reads "0".
const BridgeCase kBridgeCases[] = {
    {"AfterExitOnlyMessagesShow",
     [](Bridge& b) {
         // Everything after this call is made on an ended bridge. The three added files followed
         // by two empty queues would otherwise show a balloon and a total; only notify still gets
         // through.
         b.exit();
         b.runtimeStarting();
         b.runtimeStarted();
         b.progressStart();
         b.networkChanged(true);
         b.beginItemChanged(record("Docs/a.txt"));
         b.progressItemChanged(record("Docs/a.txt"), 0.5);
         b.endItemChanged(record("Docs/a.txt"));
         b.itemChanged(record("Docs/a.txt"));
         b.itemDeleted(record("Docs/a.txt"));
         b.directoryCreated(record("Docs/", true));
         b.directoryDeleted(record("Docs/", true));
         b.onFilesAdded(Bridge::Added, 3);
         report(b, 1.0, queue(0), queue(0));
         b.progressEnd();
         b.runtimeSuspended();
         b.notify(kx::KXIContextNotificationListener::NOTIFY_INFO, "still shown");
     },
     {"exit:0", "balloon::still shown"}},
    {"RebootEndsTheRunWithTheRestartCode",
     [](Bridge& b) {
         // The suspend that follows must leave no trace: reboot closes the bridge to guarded
         // events just as exit does, only with another code.
         b.reboot();
         b.runtimeSuspended();
     },
     {"exit:" + std::to_string(rv::RVApplication::kRestartCode)}},
    {"BothQueuesEmptyShowAddedThenDownloaded",
     [](Bridge& b) {
         // Balloons come before the total of the same report. The remaining time is the larger of
         // the two queues' times, here 30 out of 10 and 30, not their sum. The second report shows
         // no balloon again, as the first one used up both counts.
         b.network(true);
         b.onFilesAdded(Bridge::Added, 3);
         b.onFilesAdded(Bridge::Downloaded, 5);
         report(b, 0.25, queue(0, 10), queue(0, 30));
         report(b, 0.5, queue(0), queue(0));
     },
     {"balloon::Added 3 files", "balloon::Downloaded 5 files", "total:0.25:30", "total:0.5:0"}},
    {"QueuedDownloadsWaitForTheirBalloon",
     [](Bridge& b) {
         // The first report still has two downloads queued, so the balloon is held back and only
         // the total passes. It then names the five files from onFilesAdded, not the two seen in
         // the queue.
         b.network(true);
         b.onFilesAdded(Bridge::Downloaded, 5);
         report(b, 0.1, queue(0), queue(2));
         report(b, 0.2, queue(0), queue(0));
     },
     {"total:0.1:0", "balloon::Downloaded 5 files", "total:0.2:0"}},
    // Of four queued uploads the server took three and refused one.
    {"UploadsTheServerTookAreAnnouncedOnceTheirQueueIsEmpty",
     [](Bridge& b) {
         // The balloon counts the itemUploaded calls, three, and not the largest queue seen, four.
         // The count also has to survive the report in the middle, whose upload queue is still at
         // two.
         b.network(true);
         report(b, 0.1, queue(4, 7), queue(0));
         b.itemUploaded(record("Docs/a.txt"));
         b.itemUploaded(record("Docs/b.txt"));
         report(b, 0.3, queue(2, 3), queue(0));
         b.itemUploaded(record("Docs/c.txt"));
         report(b, 0.9, queue(0), queue(0));
     },
     {"total:0.1:7", "total:0.3:3", "balloon::Uploaded 3 files", "total:0.9:0"}},
    {"RefusedUploadsAreNoUploads",
     [](Bridge& b) {
         // The upload queue drains from two to none without one itemUploaded call, so an emptied
         // queue alone must not be taken for success.
         b.network(true);
         report(b, 0.1, queue(2), queue(0));
         report(b, 0.9, queue(0), queue(0));
     },
     {"total:0.1:0", "total:0.9:0"}},
    {"OfflineBatchRecordsNothing",
     [](Bridge& b) {
         // No network(true) comes first, so the queue lengths seen here lead to no balloon when
         // both queues run empty; the totals are passed on regardless.
         report(b, 0.1, queue(3), queue(4));
         report(b, 1.0, queue(0), queue(0));
     },
     {"total:0.1:0", "total:1:0"}},
    {"OfflineAgainStopsRecording",
     [](Bridge& b) {
         b.network(true);
         b.network(false);
         report(b, 0.1, queue(0), queue(6));
         report(b, 1.0, queue(0), queue(0));
     },
     {"total:0.1:0", "total:1:0"}},
    {"AddedSumsAndDownloadedKeepsTheLargest",
     [](Bridge& b) {
         // Added gives 2 + 2 = 4, while Downloaded gives the larger of 7 and 3. The network was
         // never reported as up here, so counts handed over through onFilesAdded are announced
         // without it.
         b.onFilesAdded(Bridge::Added, 2);
         b.onFilesAdded(Bridge::Added, 2);
         b.onFilesAdded(Bridge::Downloaded, 7);
         b.onFilesAdded(Bridge::Downloaded, 3);
         report(b, 0.0, queue(0), queue(0));
     },
     {"balloon::Added 4 files", "balloon::Downloaded 7 files", "total:0:0"}},
    {"ImportantAndWarningMessagesAreForced",
     [](Bridge& b) {
         b.notify(kx::KXIContextNotificationListener::NOTIFY_INFO, "info");
         b.notify(kx::KXIContextNotificationListener::NOTIFY_IMPORTANT, "important");
         b.notify(kx::KXIContextNotificationListener::NOTIFY_WARNING, "warning");
     },
     {"balloon::info", "balloon::important:forced", "balloon::warning:forced"}},
    {"SolvedConflictsHaveATitleOfTheirOwn",
     [](Bridge& b) {
         // The title depends on the wording: one or more digits have to stand before " collision
         // autosolved.". The last two messages, with a letter and with nothing in that place, stay
         // untitled.
         b.notify(kx::KXIContextNotificationListener::NOTIFY_INFO, "1 collision autosolved.");
         b.notify(kx::KXIContextNotificationListener::NOTIFY_INFO, "12 collision autosolved.");
         b.notify(kx::KXIContextNotificationListener::NOTIFY_INFO, "A collision autosolved.");
         b.notify(kx::KXIContextNotificationListener::NOTIFY_INFO, " collision autosolved.");
     },
     {"balloon:Conflicting changes solved:1 collision autosolved.",
      "balloon:Conflicting changes solved:12 collision autosolved.", "balloon::A collision autosolved.",
      "balloon:: collision autosolved."}},
    {"NewShareIsToldNotAsked",
     [](Bridge& b) { b.newShareChallenge(rv::fs::RVPath("bob@x.org/Projects {1}/"), "bob@x.org"); },
     {"balloon::A directory (bob@x.org/Projects {1}/) has been shared with you by bob@x.org."}},
    {"RuntimeStatesAndNetwork",
     [](Bridge& b) {
         b.runtimeStarting();
         b.runtimeStarted();
         b.networkChanged(false);
         b.progressStart();
         b.progressEnd();
         b.runtimeSuspending();
         b.runtimeSuspended();
     },
     {"runtimeStarting", "runtimeStarted", "networkChanged:0", "progressStart", "progressEnd", "runtimeSuspending",
      "runtimeSuspended"}},
    {"ItemsLiveInTheGuiThreadWithTheirStates",
     [](Bridge& b) {
         // Each entry reads path, state, progress, thread. The same file passes through state 2 at
         // 0, state 1 at the given 0.5 and state 0 at 1; rows outside a transfer also carry state
         // 0 and progress 1. "gui" at the end shows that a row built on the runtime thread was
         // moved before it arrived.
         b.beginItemChanged(record("Docs/a.txt"));
         b.progressItemChanged(record("Docs/a.txt"), 0.5);
         b.endItemChanged(record("Docs/a.txt"));
         b.itemChanged(record("Docs/b.txt"));
         b.itemDeleted(record("Docs/c.txt"));
         b.directoryCreated(record("New/", true));
         b.directoryDeleted(record("Old/", true));
     },
     {"begin:Docs/a.txt:2:0:gui", "progress:Docs/a.txt:1:0.5:gui", "end:Docs/a.txt:0:1:gui",
      "trayItemChanged:Docs/b.txt:0:1:gui", "trayItemDeleted:Docs/c.txt:0:1:gui", "directoryCreated:New/:0:1:gui",
      "directoryDeleted:Old/:0:1:gui"}},
    {"DialogsAndExceptionsShowNothing",
     [](Bridge& b) {
         // Neither call may throw either: an exception that left the body of the runtime thread
         // would end the whole test program.
         b.dialog("a question", [] {});
         b.onException(std::make_exception_ptr(std::runtime_error("a failure")));
     },
     {}},
};

// BridgeFixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class KXQtNotificationTable : public brindle::test::BridgeFixture, public ::testing::WithParamInterface<BridgeCase> {};

TEST_P(KXQtNotificationTable, SignalsReachTheGuiThread) {
    const BridgeCase& c = GetParam();
    // Signals emitted on the other thread are queued for the GUI thread. onRuntimeThread joins
    // first and then delivers them, so `events` is complete in the next line and needs no lock.
    onRuntimeThread([&] { c.events(*bridge); });
    EXPECT_EQ(events, c.expected);
}

// The row's name becomes part of the test's name, so it has to be unique in the table and consist
// of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Events, KXQtNotificationTable, ::testing::ValuesIn(kBridgeCases),
                         [](const ::testing::TestParamInfo<BridgeCase>& info) { return std::string(info.param.name); });

using KXQtNotificationTest = brindle::test::BridgeFixture;

// The row of a finished transfer shows when it was synced, not when the file was last changed.
TEST_F(KXQtNotificationTest, FinishedItemIsStampedNow) {
    // A second of slack on either side tolerates a stamp kept in whole seconds: one taken at
    // 12:00:05.7 and cut to 12:00:05 would otherwise lie before the start.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    // Stays invalid until the signal arrives, so the isValid check below also catches a row that
    // never came.
    QDateTime synced;
    QObject::connect(hub.get(), &KXUIMain::endItemChanged, hub.get(),
                     [&](const KXDataModelItemPtr& item) { synced = item->lastSynced(); });
    onRuntimeThread([&] { bridge->endItemChanged(record("Docs/a.txt")); });
    ASSERT_TRUE(synced.isValid());
    EXPECT_GE(synced, before);
    EXPECT_LE(synced, QDateTime::currentDateTimeUtc().addSecs(1));
}

TEST_F(KXQtNotificationTest, NetworkReachesTheHelper) {
    // Both values are sent in turn, so a helper stuck at either one fails one of the two checks.
    onRuntimeThread([&] { bridge->network(true); });
    EXPECT_TRUE(kx::ui::KXUIHelper::getInstance()->internetConnected());
    onRuntimeThread([&] { bridge->network(false); });
    EXPECT_FALSE(kx::ui::KXUIHelper::getInstance()->internetConnected());
}

// Without a hub (before it exists or after it went) the runtime's events go nowhere and nothing
// is thrown back into the runtime's thread.
TEST_F(KXQtNotificationTest, NoHubDropsEventsQuietly) {
    // Only the delegate's pointer is cleared. The hub object and the recorder's connections to it
    // live on, so a signal that still reached it would show up in `events`.
    delegate->setUIMainForTesting(nullptr);
    onRuntimeThread([&] {
        bridge->runtimeStarted();
        bridge->beginItemChanged(record("Docs/a.txt"));
        bridge->notify(kx::KXIContextNotificationListener::NOTIFY_WARNING, "lost");
        bridge->onFilesAdded(Bridge::Added, 2);
        report(*bridge, 0.5, queue(0), queue(0));
    });
    // The total is a signal of the bridge itself and needs no hub. The balloon for the two added
    // files, due at the same report, is dropped.
    EXPECT_EQ(events, std::vector<std::string>{"total:0.5:0"});
}

// The balloons in the program's Danish catalogue: plural forms by count, and the share's names put
// into the translated text.
TEST_F(KXQtNotificationTest, BalloonsAreTranslated) {
    QTranslator danish;
    ASSERT_TRUE(danish.load(QStringLiteral("kxbrl_dk"), QStringLiteral(BRINDLE_CATALOGUE_DIR)));
    QCoreApplication::installTranslator(&danish);
    onRuntimeThread([&] {
        bridge->network(true);
        // One and three files pick different plural forms: "1 fil" against "3 filer".
        bridge->onFilesAdded(Bridge::Added, 1);
        bridge->onFilesAdded(Bridge::Downloaded, 3);
        report(*bridge, 1.0, queue(0), queue(0));
        bridge->newShareChallenge(rv::fs::RVPath("bob@x.org/Projects/"), "bob@x.org");
    });
    // Removed only after onRuntimeThread has joined and delivered, so the catalogue is in place
    // whether a text is put together on the emitting thread or on arrival.
    QCoreApplication::removeTranslator(&danish);
    EXPECT_EQ(events, (std::vector<std::string>{"balloon::1 fil tilføjet", "balloon::3 filer hentet", "total:1:0",
                                                "balloon::En mappe (bob@x.org/Projects/) er blevet delt med dig af "
                                                "bob@x.org."}));
}

// ---- several runtime threads at once ---------------------------------------------------------------

constexpr int kEmitters = 6;
// Has to stay a multiple of 10, as the expected number of uploads is computed as kRounds / 10 for
// each thread.
constexpr int kRounds = 300;

// Runs `body` on each of `count` threads and waits for all of them; a thread that does not end by
// the deadline is a deadlock, which no later assertion could recover from.
void onThreads(int count, const std::function<void(int)>& body) {
    // The calling GUI thread delivers nothing while it waits here. Signals pile up in its queue
    // until the caller sends them, and a bridge call that waited for the GUI thread would run into
    // the deadline.
    std::vector<std::future<void>> running;
    // The async policy is needed: a deferred task would never report ready and would be mistaken
    // for a deadlock.
    for (int i = 0; i < count; ++i)
        running.push_back(std::async(std::launch::async, body, i));
    for (std::future<void>& one : running) {
        if (one.wait_for(brindle::test::kBridgeDeadline) != std::future_status::ready) {
            std::fprintf(stderr, "an emitting thread did not end: the bridge's locks deadlocked\n");
            // Returning or throwing would not help, since the destructor of a future from
            // std::async waits for its thread and would hang as well.
            std::abort();
        }
        // Rethrows what the body threw, so that an exception on an emitting thread fails the test.
        one.get();
    }
}

// The files the balloons of one kind ("Added", "Uploaded") announced, all together.
int countedInBalloons(const std::vector<std::string>& events, const std::string& kind) {
    // The whole event must match, which leaves out forced and titled balloons. The word "files" is
    // expected for a count of one too, so this suits the untranslated texts only.
    const std::regex balloon("balloon::" + kind + " ([0-9]+) files");
    int total = 0;
    std::smatch match;
    for (const std::string& event : events)
        if (std::regex_match(event, match, balloon))
            total += std::stoi(match[1]);
    return total;
}

// Counters and events from many threads, while the balloons take both locks: no count is lost, no
// thread waits for ever, and after exit no guarded event arrives.
TEST_F(KXQtNotificationTest, ManyEmittingThreadsLoseNoCountAndStopAtExit) {
    bridge->network(true);
    onThreads(kEmitters, [&](int thread) {
        for (int round = 0; round < kRounds; ++round) {
            bridge->onFilesAdded(Bridge::Added, 1);
            bridge->onFilesAdded(Bridge::Downloaded, round % 7);
            // The queue lengths vary so that both are empty now and then, for thread 0 in rounds
            // 0, 12, 24 and so on. Balloons are thus taken in the middle of the run while other
            // threads are still counting.
            report(*bridge, 0.5, queue(round % 3), queue((round + thread) % 4));
            if (round % 10 == 0) {
                bridge->endItemChanged(record("Docs/" + std::to_string(thread) + ".txt"));
                bridge->itemUploaded(record("Docs/" + std::to_string(thread) + ".txt"));
            }
            bridge->runtimeStarted();
        }
    });
    // Two empty queues flush whatever was counted since the last balloon, and onRuntimeThread then
    // delivers everything the emitters left in the queue. Without this step the sums below would
    // fall short.
    onRuntimeThread([&] { report(*bridge, 1.0, queue(0), queue(0)); });
    // 6 threads times 300 rounds give 1800 files, however they were split among balloons.
    // Downloaded is not summed, as it keeps the largest count instead of adding.
    EXPECT_EQ(countedInBalloons(events, "Added"), kEmitters * kRounds);
    // Rounds 0, 10, up to 290 make 30 uploads per thread, 180 in all.
    EXPECT_EQ(countedInBalloons(events, "Uploaded"), kEmitters * kRounds / 10);

    events.clear();
    std::atomic<bool> exited{false};
    onThreads(kEmitters, [&](int thread) {
        for (int round = 0; round < kRounds; ++round) {
            // One thread ends the bridge in round 150 while the others are anywhere in their
            // loops, so exit falls between and into their calls.
            if (thread == 0 && round == kRounds / 2) {
                bridge->exit();
                exited = true;
            }
            bridge->onFilesAdded(Bridge::Added, 1);
            report(*bridge, 0.5, queue(0), queue(round % 2));
            bridge->progressItemChanged(record("Docs/" + std::to_string(thread) + ".txt"), 0.5);
            bridge->runtimeSuspended();
            bridge->notify(kx::KXIContextNotificationListener::NOTIFY_INFO, "message");
        }
    });
    // Unlike onRuntimeThread, onThreads delivers nothing by itself.
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(exited);
    const auto exitAt = std::find(events.begin(), events.end(), "exit:0");
    ASSERT_NE(exitAt, events.end());
    // Queued signals arrive in the order they were posted. A guarded call that passed its check
    // before exit but posted afterwards would land behind "exit:0" and fail here.
    for (auto later = exitAt + 1; later != events.end(); ++later)
        EXPECT_EQ(*later, "balloon::message") << "a guarded event after exit";
}

// Rows built on runtime threads arrive living in the GUI thread with their child models, and die
// there, whichever thread lets go of them last; AddressSanitizer sees any row used after its end.
TEST_F(KXQtNotificationTest, RowsFromRuntimeThreadsLiveAndDieInTheGuiThread) {
    std::mutex keptMutex;
    std::vector<KXDataModelItemPtr> kept;  // guarded by keptMutex; emptied by a runtime thread
    // Plain integers will do for these two, as `take` runs in the GUI thread only. The destruction
    // counters are atomic because a row might die on another thread.
    int arrived = 0;
    int elsewhere = 0;
    std::atomic<int> destroyedInGui{0};
    std::atomic<int> destroyedElsewhere{0};
    QThread* gui = QCoreApplication::instance()->thread();
    const auto take = [&](const KXDataModelItemPtr& item) {
        ++arrived;
        // The two models inside the row are checked as well, since each is a QObject with a thread
        // of its own to belong to.
        for (QObject* object : {static_cast<QObject*>(item.get()), static_cast<QObject*>(item->sharedWith()),
                                static_cast<QObject*>(item->users())})
            if (object->thread() != gui)
                ++elsewhere;
        // Connected without a context object, so the lambda runs directly in whichever thread
        // destroys the row; that is what makes currentThread meaningful here. It refers to local
        // counters, so every row has to be gone before the test returns.
        QObject::connect(item.get(), &QObject::destroyed, [&, gui] {
            ++(QThread::currentThread() == gui ? destroyedInGui : destroyedElsewhere);
        });
        // Every other row is kept, so that a runtime thread lets go of it last.
        if (arrived % 2 == 0) {
            std::lock_guard<std::mutex> lock(keptMutex);
            kept.push_back(item);
        }
    };
    // Emitters alternate between the two calls, so rows are followed along both routes, through
    // the hub and through the bridge's own signal.
    QObject::connect(hub.get(), &KXUIMain::progressItemChanged, hub.get(), take);
    QObject::connect(bridge.get(), qOverload<KXDataModelItemPtr>(&KXQtNotification::itemChanged), hub.get(), take);

    constexpr int kPerThread = 200;
    std::atomic<int> emitted{0};
    std::vector<std::thread> emitters;
    for (int thread = 0; thread < 4; ++thread)
        emitters.emplace_back([&, thread] {
            for (int i = 0; i < kPerThread; ++i) {
                const kx::KXFile file = record("Docs/" + std::to_string(thread) + "/" + std::to_string(i) + ".odt");
                if (i % 2 == 0)
                    bridge->progressItemChanged(file, 0.5);
                else
                    bridge->itemChanged(file);
                ++emitted;
            }
        });
    // The GUI thread serves the rows while they come.
    const int deadline = static_cast<int>(std::chrono::milliseconds(brindle::test::kBridgeDeadline).count());
    // 4 threads times 200 rows make 800. Waiting for `emitted` alone would not do, as a row can be
    // sent and still lie in the queue.
    EXPECT_TRUE(QTest::qWaitFor([&] { return emitted == 4 * kPerThread && arrived == 4 * kPerThread; }, deadline));
    for (std::thread& emitter : emitters)
        emitter.join();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(arrived, 4 * kPerThread);
    EXPECT_EQ(elsewhere, 0);

    // This thread drops the last reference to the 400 kept rows, so their destruction has to be
    // passed on to the GUI thread.
    std::thread([&] {
        std::lock_guard<std::mutex> lock(keptMutex);
        kept.clear();
    }).join();
    // Waits for the sum of both counters, so a row destroyed in the wrong thread ends the wait too
    // and is reported by the checks below rather than by a timeout. The wait also serves the event
    // loop, where deferred deletions are carried out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return destroyedInGui + destroyedElsewhere == arrived; }, deadline));
    EXPECT_EQ(destroyedInGui, arrived);
    EXPECT_EQ(destroyedElsewhere, 0);
}

}  // namespace
