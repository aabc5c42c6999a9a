// The reconciliation engine of one account: one diff thread that first walks both trees (full
// diff), then, whenever both command queues are empty, re-lists the directories marked dirty and
// hands the journal rows changed since its last pass to the next step. It sleeps between passes
// until a directory is marked, a queue drains, a full diff is asked for, a backed-off path is due,
// or the wait bound (5 s) passes.
//
// Threads: start, stop and the destructor from runtime threads; everything else runs on the diff
// thread (tests may call the drivers on their own thread after clearStopping, with no thread
// running). wake and requestFullDiff from any thread. Failures that must reach the application (a
// refused login, a full disk) go to this relay after the pool has stopped itself, so a handler may
// stop the runtime from the diff thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/src/KXConflictSolutionItem.h"
#include "core/src/KXContextInstance.h"
#include "core/src/KXDiffPass.h"
#include "core/src/KXISyncModule.h"
#include "core/src/common/KXFile.h"
#include "core/src/common/KXIDirectoryList.h"
#include "corelib/RVRef.h"
#include "corelib/RVThreadException.h"
#include "corelib/fs/RVPath.h"

namespace kx {

class KXDiffPool : public rv::RVThreadException {
public:
    static constexpr uint64_t kMinimumFreeSpace = 104857600;  // bytes usable at the sync folder
    static constexpr std::chrono::milliseconds kWaitBound{5000};
    // A wake gathers the marks of a burst this long before the pass starts.
    static constexpr std::chrono::milliseconds kGatherDelay{100};

    // Replaces the decisions over one pass's rows (tests); runs on the diff thread. Return normally
    // once every row was handled: only then does the walk cursor move past them. Without one, the
    // pass builds the diff tree, runs its checks, fills the conflict table and walks the decisions.
    using PassStep = std::function<void(KXDirtyPass& pass)>;
    using RootCheck = std::function<void()>;
    // True while the sync folder's marker still names this account and journal; a false answer
    // stops the pool like a missing sync folder, before the pass can read the folder as emptied.
    using MarkerCheck = std::function<bool()>;
    // Bytes usable at the sync folder.
    using FreeSpaceProbe = std::function<uint64_t()>;

    KXDiffPool(rv::RVAutoPtr<KXISyncModule> module, rv::RVAutoPtr<KXILocalSyncModule> localModule,
               rv::RVAutoPtr<KXContextInstance> context);
    ~KXDiffPool();
    KXDiffPool(const KXDiffPool&) = delete;
    KXDiffPool& operator=(const KXDiffPool&) = delete;

    // Set before start.
    void setPassStep(PassStep step) { passStep = std::move(step); }
    void setRootCheck(RootCheck check) { rootCheck = std::move(check); }
    void setMarkerCheck(MarkerCheck check) { markerCheck = std::move(check); }
    void setFreeSpaceProbe(FreeSpaceProbe probe) { freeSpace = std::move(probe); }
    void setWaitBound(std::chrono::milliseconds bound) { waitBound = bound; }

    // `full`: begin with a full diff. Joins a thread that ended by itself first.
    void start(bool full);
    // Nothing when already stopping. `join` from the diff thread itself does not join.
    void stop(bool join);
    // Waits for a thread that was told to stop, also by itself; nothing while none is stopping, or
    // on the diff thread itself.
    void joinStopped();
    bool isStopping() const { return stopping; }
    // For callers that run the drivers themselves with no thread: lets them pass their stop tests.
    void clearStopping() { stopping = false; }

    // Starts the next pass early; a wake during a pass gives one more pass.
    void wake();
    // The next pass walks both trees again (the local watcher lost events).
    void requestFullDiff();

    void syncingStart();
    void syncingEnd();
    // Takes over the commands the server refused by access list and moves what cannot stay (refused
    // uploads and folders, files directly in the sync folder) into the server's default folder,
    // never replacing anything there. The local module's answer whether the sync folder holds no
    // such files. Runs at the end of a syncing phase and when the sync folder itself is listed (the
    // root-check seam, when set, runs instead).
    bool checkRootDirectory();
    void updateEstimate();
    void doFullDiff();
    void doDirtyDiff();

    void refreshFilesJournal(rv::RVAutoPtr<KXILocalSyncModule> local);
    // Walks the server's tree from `start` ("" the whole tree). A folder the server does not list
    // (a timeout, a refusal) is backed off and its whole subtree walked again when due, while the
    // walk goes on with the other folders.
    void refreshModuleFilesJournal(rv::RVAutoPtr<KXISyncModule> server, const std::string& start = std::string());
    // "" is the sync folder itself. A folder below it that the server refuses to list is backed off
    // and listed again when due; the sync folder's own failure fails the pass.
    void listDirtyDirectory(const std::string& directory);

    // The decisions of one pass over this pool's modules and context (tests make their own to call
    // the steps one at a time, with no thread running).
    std::unique_ptr<KXDiffPass> newPass();
    // Moves the change cursor up to `updated` (a walked record's stamp) when it is later.
    void raiseMaxUpdated(const std::string& updated);
    // Of the paths a pass holds back for a sibling that differs only in letter case, those not told
    // yet: each is told once while it stays held back (a pass runs whenever its folder is marked),
    // and again only after a pass read it without holding it back. Diff thread.
    std::vector<std::string> untoldCaseCollisions(const std::vector<std::string>& heldBack,
                                                  const std::vector<KXFile>& delta);

    // The walk cursors; read them while no pass runs.
    std::chrono::microseconds getLastDirtyStamp() const { return lastDirtyStamp; }
    std::string getMaxUpdated() const;

private:
    // Shared with the wake functions the journal and the queues call, which may outlive the pool.
    struct WakeState {
        std::mutex mutex;
        std::condition_variable condition;
        bool pending = false;  // guarded by mutex
        std::atomic<bool> fullDiff{false};
    };

    void diffThreadMain(bool full);
    void runRootCheck();
    void waitForWork();
    bool rootExists() const;
    void missingRoot();
    // Backs off a folder the server walk could not list; its subtree is walked again when due.
    void walkAgainLater(const std::string& folder);
    // False (with the pool stopped and the failure relayed) below kMinimumFreeSpace.
    bool checkFreeSpace();
    void compareLocal(const rv::fs::RVPath& directory, rv::RVAutoPtr<KXIDirectoryList> local,
                      rv::RVAutoPtr<KXIDirectoryList> journalList);
    void compareRemote(rv::RVAutoPtr<KXIDirectoryList> journalList, rv::RVAutoPtr<KXIDirectoryList> server,
                       std::deque<rv::fs::RVPath>& pendingDirectories);
    // A directory that left the selection: its synced, unchanged files go, the rest stays.
    void releaseDeselected(const KXFile& directory);
    // The real decisions over one pass; false when the free-space check failed.
    bool decidePass(KXDirtyPass& pass);
    void installWakeHandlers();
    void removeWakeHandlers() noexcept;
    rv::RVAutoPtr<KXIContextNotificationListener> listener() const { return context->notification(); }

    rv::RVAutoPtr<KXISyncModule> module;
    rv::RVAutoPtr<KXILocalSyncModule> localModule;
    rv::RVAutoPtr<KXContextInstance> context;
    std::thread thread;  // guarded by controlMutex
    std::shared_ptr<WakeState> wakeState = std::make_shared<WakeState>();
    std::mutex& mutex = wakeState->mutex;
    std::mutex controlMutex;  // start and stop(true) one at a time
    std::string maxUpdated;   // diff thread; reset by start
    std::set<std::string> caseCollisionsTold;  // diff thread
    // Folders whose server listing failed and waits for its back-off; diff thread.
    std::set<std::string> unlistedFolders;
    // Folders of a server walk whose listing failed: their subtrees are walked when due; diff thread.
    std::set<std::string> unwalkedFolders;
    mutable std::mutex cursorMutex;
    std::atomic<std::chrono::microseconds> lastDirtyStamp{std::chrono::microseconds(0)};
    std::atomic<int32_t> idle{1};
    std::atomic<bool> stopping{true};
    PassStep passStep;
    RootCheck rootCheck;
    MarkerCheck markerCheck;
    FreeSpaceProbe freeSpace;
    std::chrono::milliseconds waitBound = kWaitBound;
};

}  // namespace kx
