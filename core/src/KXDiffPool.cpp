/*
 * Keeps a journal of file rows in step with the local folder and the server on one diff thread,
 * and hands the changed rows to a decision pass. A full diff walks the local tree, then the server
 * tree, and writes the differences into the journal. A dirty pass lists the marked directories,
 * reads the rows stamped since the cursor and has them decided. Passes run only while both command
 * queues are empty; between them the thread sleeps until a mark, a drained queue, a due back-off
 * or the time bound. Stopping is cooperative: the flag is set, the sleeper is notified, and the
 * thread leaves at its next test.
 */
#include "core/src/KXDiffPool.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/src/KXListingComparer.h"
#include "core/src/KXTimedLog.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/crypto/RVDigest.h"
#include "corelib/fs/RVFile.h"
#include "webdav/KXServerExceptions.h"

namespace kx {

namespace {

using timed::Clock;

constexpr char kMissingRootTitle[] = "Error";
constexpr char kMissingRootText[] = "Sync directory not found, closing program.";

using timed::millisecondsSince;
using timed::seconds;


// Remaining time is size divided by speed, plus one second for each queued command: size 1000 at
// speed 250 with 3 commands gives 4 + 3 = 7. At speed 0 only the queue length counts, and a queue
// without a listener reports size 0 and 0 files.
template <class Q>
KXIContextNotificationListener::KXContextProgress estimate(Q& queue, double speed) {
    KXIContextNotificationListener::KXContextProgress progress;
    const double size = queue.listener ? queue.listener->getSize() : 0.0;
    uint64_t secondsLeft = 0;
    if (speed > 0)
        secondsLeft = static_cast<uint64_t>(std::max(0.0, size / speed));
    progress.remainingTime = secondsLeft + queue.size();
    progress.size = size;
    progress.files = queue.listener ? queue.listener->getScheduled() : 0;
    progress.speed = speed;
    return progress;
}

}  // namespace

KXDiffPool::KXDiffPool(rv::RVAutoPtr<KXISyncModule> module, rv::RVAutoPtr<KXILocalSyncModule> localModule,
                       rv::RVAutoPtr<KXContextInstance> context)
    : module(std::move(module)), localModule(std::move(localModule)), context(std::move(context)) {
    // The member has to be named through `this`, as the parameter of the same name was moved from.
    // The space is measured anew at each call.
    freeSpace = [this] { return rv::fs::RVFile(this->localModule->getRootDirectory()).getUsableFreeSpace(); };
}

// Joins a second time because stop returns at once, without joining, when the pool was already
// stopping. The handlers are taken out once the thread has ended. The thread cannot join itself,
// so the pool must be destroyed from another one.
KXDiffPool::~KXDiffPool() {
    stop(true);
    {
        std::lock_guard<std::mutex> control(controlMutex);
        if (thread.joinable())
            thread.join();
    }
    removeWakeHandlers();
}

std::string KXDiffPool::getMaxUpdated() const {
    std::lock_guard<std::mutex> lock(cursorMutex);
    return maxUpdated;
}

// Moves the cursor forward only. The comparison is on text, so the stamps need a form whose text
// order is their time order.
void KXDiffPool::raiseMaxUpdated(const std::string& updated) {
    std::lock_guard<std::mutex> lock(cursorMutex);
    if (updated > maxUpdated)
        maxUpdated = updated;
}

// Returns the held-back paths not told before, each once. A path held back in passes 1 and 2 is
// returned in pass 1 alone; if a later delta has its row while it is no longer held back, it is
// forgotten, and a new collision is told again. A path missing from the delta stays told.
std::vector<std::string> KXDiffPool::untoldCaseCollisions(const std::vector<std::string>& heldBack,
                                                          const std::vector<KXFile>& delta) {
    const std::set<std::string> now(heldBack.begin(), heldBack.end());
    for (const KXFile& record : delta)
        if (!now.count(record.path))
            caseCollisionsTold.erase(record.path);
    std::vector<std::string> untold;
    for (const std::string& path : heldBack)
        if (caseCollisionsTold.insert(path).second)
            untold.push_back(path);
    return untold;
}

std::unique_ptr<KXDiffPass> KXDiffPool::newPass() {
    return std::make_unique<KXDiffPass>(*this, module, localModule, context);
}

// The free-space test is handed over as `mayWalk`, so it runs just before the walk. When it fails
// it has already stopped the pool, and the false result makes doDirtyDiff return without moving
// the cursor.
bool KXDiffPool::decidePass(KXDirtyPass& pass) {
    return newPass()->decide(pass, [this] { return checkFreeSpace(); });
}

// The handlers hold the wake state weakly and never touch the pool itself, so one called after the
// state is gone does nothing.
void KXDiffPool::installWakeHandlers() {
    std::weak_ptr<WakeState> weak = wakeState;
    auto wakeUp = [weak] {
        if (std::shared_ptr<WakeState> state = weak.lock()) {
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->pending = true;
            }
            state->condition.notify_all();
        }
    };
    context->files()->setMarkListener(wakeUp);
    context->setFullDiffRequester([weak, wakeUp] {
        // The request is set before the wake-up, so the thread it wakes finds it.
        if (std::shared_ptr<WakeState> state = weak.lock())
            state->fullDiff = true;
        wakeUp();
    });
    context->outputQueue().setDrainedHandler(wakeUp);
    context->inputQueue().setDrainedHandler(wakeUp);
}

// Runs from the destructor, so an exception is logged here and does not leave.
void KXDiffPool::removeWakeHandlers() noexcept {
    if (!context)
        return;
    try {
        context->files()->setMarkListener(nullptr);
        context->setFullDiffRequester(nullptr);
        // The queues are gone once the context was destroyed; the handlers then went with them.
        context->outputQueue().setDrainedHandler(nullptr);
        context->inputQueue().setDrainedHandler(nullptr);
    } catch (const std::exception& e) {
        RV_LOG_INFO("Ignored exception: {0}:{1}\n", "diff pool wake handlers", e.what());
    }
}

// Does nothing while a run is active. After a stop it joins the old thread first, then resets both
// cursors and starts a new one. Call it from a thread other than the pool's own, since it may join
// that one.
void KXDiffPool::start(bool full) {
    std::lock_guard<std::mutex> control(controlMutex);
    if (thread.joinable()) {
        if (!stopping)
            return;
        // A run that was stopped (from outside without a join, or by itself): it ends at its next
        // test of `stopping`, which must not be cleared under it.
        thread.join();
    }
    {
        // Taken while controlMutex is held. stop releases `mutex` before it asks for controlMutex,
        // so the two cannot wait for each other.
        std::lock_guard<std::mutex> lock(mutex);
        std::lock_guard<std::mutex> cursor(cursorMutex);
        lastDirtyStamp = std::chrono::microseconds(0);
        maxUpdated.clear();
        wakeState->pending = false;
        stopping = false;
    }
    // Installed before the thread starts, so that marks made during its first walk already reach
    // the wake state.
    installWakeHandlers();
    thread = std::thread([this, full] { diffThreadMain(full); });
}

// Only the first call acts; a later one returns at once even with `join` set, and joinStopped is
// there to wait afterwards. With `join` false it takes no controlMutex, so the diff thread can
// stop the pool while another thread holds that mutex to join it.
void KXDiffPool::stop(bool join) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping)
            return;
        // Set under the mutex that waitForWork sleeps with; otherwise the sleeper could test the
        // flag, miss the notification and sleep on to its deadline.
        stopping = true;
    }
    wakeState->condition.notify_all();
    if (join) {
        std::lock_guard<std::mutex> control(controlMutex);
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
    }
    // Stop runs from destructors and relay handlers: the last phase's end must not throw there.
    try {
        syncingEnd();
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Ignored exception: {0}:{1}\n", "diff pool stop", e.what());
    }
    RV_LOG_INFO("Stoped diff pool.\n");
}

// Waits for a run that was stopped without a join. It leaves a running pool alone, and returns at
// once on the diff thread, which cannot join itself.
void KXDiffPool::joinStopped() {
    std::lock_guard<std::mutex> control(controlMutex);
    if (stopping && thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
}

void KXDiffPool::wake() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        wakeState->pending = true;
    }
    wakeState->condition.notify_all();
}

// The request is kept as a flag until the loop finds both queues empty, so several requests made
// before then lead to one walk.
void KXDiffPool::requestFullDiff() {
    wakeState->fullDiff = true;
    wake();
}

// `idle` is 0 while a phase runs and 1 between phases. The exchange lets only the caller that
// changes it report, so a start is not told twice in a row.
void KXDiffPool::syncingStart() {
    if (idle.exchange(0) != 0) {
        if (auto notification = listener())
            notification->progressStart();
    }
}

// May run on the diff thread and on the one that calls stop; the exchange lets one of them report
// the end. The progress reset and the root check run on each call, also when no phase was open.
void KXDiffPool::syncingEnd() {
    context->resetQueueProcessingProgress();
    if (idle.exchange(1) == 0) {
        if (auto notification = listener())
            notification->progressEnd();
    }
    runRootCheck();
}

void KXDiffPool::updateEstimate() {
    auto upload = estimate(context->outputQueue(), module->getUploadSpeed());
    auto download = estimate(context->inputQueue(), module->getDownloadSpeed());
    if (auto notification = listener())
        notification->progress(0.0, upload, download);
}

// A directory that exists but fails the marker check counts as missing too. The marker is asked
// for only when one is set and the directory is there.
bool KXDiffPool::rootExists() const {
    return rv::fs::RVFile(localModule->getRootDirectory()).directoryExists() && (!markerCheck || markerCheck());
}

// Stops without a join because it is called on the diff thread. Its callers test the root before
// they list anything in that round, so a root found missing is not compared with the journal as an
// empty one.
void KXDiffPool::missingRoot() {
    stop(false);
    if (auto notification = listener())
        notification->quit(kMissingRootTitle, kMissingRootText);
}

// Exactly the minimum is still enough. Below it the pool is stopped and the error goes to the
// handler, so a caller that gets false has to return without further work.
bool KXDiffPool::checkFreeSpace() {
    if (freeSpace() >= kMinimumFreeSpace)
        return true;
    stop(false);
    rv::RVOutOfStorageException full("Not enought space to run runtime.", 1);
    full.required = kMinimumFreeSpace;
    full.available = freeSpace();
    callHandler(std::make_exception_ptr(full));
    return false;
}

// Sleeps until woken, stopped or at the deadline, the earlier of the bound and the next due
// back-off. With a bound of 60 s, a path due in 10 s ends the wait after 10 s, while one due 5 s
// ago leaves it at 60 s.
void KXDiffPool::waitForWork() {
    std::unique_lock<std::mutex> lock(mutex);
    const Clock::time_point now = Clock::now();
    Clock::time_point deadline = now + waitBound;
    // A path backed off by a failed read or command is looked at again as soon as it is due. One
    // already due waits for the next pass like any mark (while the queues are busy it would make
    // this wait return at once, over and over).
    if (const auto due = context->retryBackoff().nextDue(); due && *due > now)
        deadline = std::min(deadline, *due);
    wakeState->condition.wait_until(lock, deadline, [this] { return stopping || wakeState->pending; });
    // Marks tend to come in bursts: this further delay gathers them into one pass, and only a stop
    // cuts it short.
    if (wakeState->pending && !stopping)
        wakeState->condition.wait_for(lock, kGatherDelay, [this] { return stopping.load(); });
    // Cleared under the lock before the pass begins, so a mark made during the pass sets it again
    // and the next wait does not sleep through it.
    wakeState->pending = false;
}

// Body of the diff thread: one full diff if asked for, then rounds until the pool stops. A failed
// login stops the pool and goes to the handler; other errors are logged and the next round tries
// again after the wait.
void KXDiffPool::diffThreadMain(bool full) {
    syncingStart();
    if (full) {
        try {
            if (!rootExists()) {
                missingRoot();
            } else if (!checkFreeSpace() || stopping) {
                return;
            } else {
                // Cleared before the walk and not after it, so that marks made while the walk runs
                // are left for the dirty pass.
                context->files()->clearMemdb();
                doFullDiff();
                context->files()->cleanup();
            }
        } catch (const KXAuthenticationException&) {
            stop(false);
            callHandler(std::current_exception());
        } catch (const rv::RVException& e) {
            RV_LOG_ERROR("Exeption recursive diff: {0}\n", e.message());
        } catch (...) {
            RV_LOG_ERROR("Exeption recursive diff\n");
        }
    }
    bool first = true;
    for (;;) {
        if (stopping) {
            RV_LOG_INFO("Stopping diff pool.\n");
            return;
        }
        updateEstimate();
        bool busy = false;
        try {
            if (!rootExists()) {
                missingRoot();
            } else {
                // One queued command in either queue holds the pass back. The drained handlers
                // wake the loop, which then looks at both queues again.
                std::size_t count = context->inputQueue().size();
                if (count == 0)
                    count = context->outputQueue().size();
                if (count != 0) {
                    busy = true;
                } else {
                    // The first idle round has decided nothing yet, so it must not end the phase
                    // that syncingStart opened. The guard clears the flag even when the pass
                    // throws; from then on, a round that finds the queues empty ends the phase
                    // before its own pass.
                    struct FirstGuard {
                        bool& first;
                        ~FirstGuard() { first = false; }
                    } guard{first};
                    if (!first)
                        syncingEnd();
                    context->resetQueueProcessingProgress();
                    // Read and cleared in one step, so a request that arrives during the walk
                    // stays set and brings another walk.
                    if (wakeState->fullDiff.exchange(false)) {
                        // Everything marked so far is covered by the walk; later marks stay.
                        lastDirtyStamp = context->files()->deltaMemdb(lastDirtyStamp, [](const std::string&) {});
                        doFullDiff();
                        context->files()->cleanup();
                    }
                    doDirtyDiff();
                }
            }
        } catch (const KXAuthenticationException&) {
            stop(false);
            callHandler(std::current_exception());
        } catch (const rv::RVException& e) {
            RV_LOG_ERROR("Exeption dirty diff: {0}\n", e.message());
        } catch (...) {
            RV_LOG_ERROR("Exeption dirty diff\n");
        }
        if (busy) {
            updateEstimate();
            if (stopping)
                continue;
            waitForWork();
            continue;
        }
        updateEstimate();
        if (stopping)
            continue;
        waitForWork();
    }
}

// The local side goes first, so the server listings are compared with a journal that already holds
// the local changes. Nothing is decided here; the following dirty pass does that.
void KXDiffPool::doFullDiff() {
    refreshFilesJournal(localModule);
    if (!stopping)
        refreshModuleFilesJournal(module);
}

// Brings back due paths, lists the marked directories, decides the rows changed since the cursor,
// then moves the cursor. A return or exception before the last step leaves the cursor in place, so
// the same rows are read again.
void KXDiffPool::doDirtyDiff() {
    if (context->inputQueue().size() != 0 || context->outputQueue().size() != 0)
        return;
    KXFileStorage& journal = *context->files();
    for (const std::string& path : context->retryBackoff().takeDue()) {
        // A folder noted by walkAgainLater needs its whole subtree walked. It leaves the set
        // first, and the walk puts it back if the listing fails again.
        if (unwalkedFolders.erase(path) != 0) {
            // A folder gone from the journal meanwhile was taken out by its parent's listing.
            KXFile folder;
            // The empty path is the sync root, which is walked without looking for a row.
            if (path.empty() || journal.tryGetRecord(KXFile{rv::fs::RVPath(path)}, folder))
                refreshModuleFilesJournal(module, path);
            continue;
        }
        const KXFile record{rv::fs::RVPath(path)};
        // Stamped, so the row comes back to the decisions even when its listing finds it unchanged.
        KXFile stored;
        if (journal.tryGetRecord(record, stored))
            journal.update(record, [](KXFile&) {}, true);
        // Marks the name in its parent, so that the parent is listed by the deltaMemdb call
        // further down in this same pass.
        journal.updateMemdb(rv::fs::RVPath(record.getParentDir()), rv::fs::RVPath(path).getFileName());
        // When the folder's own listing had failed, listing its parent would not show its entries,
        // so the folder itself is marked as well.
        if (unlistedFolders.erase(path) != 0)
            journal.updateMemdb(rv::fs::RVPath(path), std::string());
    }
    // A listing that fails leaves the cursor where it was: the same entries come again.
    lastDirtyStamp = journal.deltaMemdb(lastDirtyStamp, [this](const std::string& directory) {
        listDirtyDirectory(directory);
    });
    if (stopping)
        return;
    // Read before the delta: every row written from here on is stamped at or after it.
    const std::string journalNow = journal.currentTimestamp();
    KXDirtyPass pass;
    journal.delta(getMaxUpdated(), pass.delta);
    if (stopping)
        return;
    // A step set from outside replaces the decisions. It gets the conflict rows and the free-space
    // test from here, which on the other branch are left to KXDiffPass.
    if (passStep) {
        journal.filterByState(KXFile::ON_DELETED, KXFile::ON_MODIFIED, pass.deletedModified);
        journal.filterByState(KXFile::ON_MODIFIED, KXFile::ON_DELETED, pass.modifiedDeleted);
        journal.filterByState(KXFile::ON_MODIFIED, KXFile::ON_MODIFIED, pass.modifiedModified);
        if (!checkFreeSpace())
            return;
        passStep(pass);
    } else if (!decidePass(pass)) {
        return;
    }
    if (stopping)
        return;
    // Every row read was handled. Rows written after the delta read carry a stamp at or after
    // journalNow, so it is the next cursor: rows of earlier seconds are not read again, and rows
    // stamped ahead of the journal's clock (it stepped back) are read again until the clock passes
    // them instead of hiding the rows stamped after the step.
    std::string highest = getMaxUpdated();
    for (const KXFile& record : pass.delta)
        highest = std::max(highest, record.updated);
    // The journal's time replaces the maximum even when it is lower: with a row stamped 10:00:09
    // and a journal time of 10:00:07 the cursor becomes 10:00:07, and that row is read again. The
    // maximum counts only if the journal gave no time.
    if (!journalNow.empty())
        highest = journalNow;
    std::lock_guard<std::mutex> cursor(cursorMutex);
    maxUpdated = highest;
}

// Writes the differences between a local directory and its journal rows into the journal, folders
// and files in a transaction each. A null listing throws before anything is written, so it is not
// taken for an empty directory.
void KXDiffPool::compareLocal(const rv::fs::RVPath&, rv::RVAutoPtr<KXIDirectoryList> local,
                              rv::RVAutoPtr<KXIDirectoryList> journalList) {
    KXFileStorage& journal = *context->files();
    if (!local || !journalList)
        throw rv::RVNullPointerException("Listing is null", 0);
    KXDiffDirectoryLocalToDatabase directories(context, local, journalList);
    {
        KXFileStorage::Transaction transaction(journal);
        directories.compareListings(local->dirs, journalList->dirs);
        transaction.commit();
    }
    KXDiffFileLocalToDatabase files(context, local, journalList);
    {
        KXFileStorage::Transaction transaction(journal);
        files.compareListings(local->files, journalList->files);
        transaction.commit();
    }
    // Waits until both transactions are committed, because releasing a folder deletes files on
    // disk and removes journal rows itself.
    for (const KXFile& directory : directories.deselected)
        releaseDeselected(directory);
}

// The server-side counterpart of compareLocal, with the journal as the left side. The folder
// comparer is given `pendingDirectories` to add the folders to descend into;
// refreshModuleFilesJournal walks them next, listDirtyDirectory drops them.
void KXDiffPool::compareRemote(rv::RVAutoPtr<KXIDirectoryList> journalList, rv::RVAutoPtr<KXIDirectoryList> server,
                               std::deque<rv::fs::RVPath>& pendingDirectories) {
    KXFileStorage& journal = *context->files();
    if (!server || !journalList)
        throw rv::RVNullPointerException("Listing is null", 0);
    {
        KXDiffDirectoryDatabaseToRemote directories(context, journalList, server, pendingDirectories);
        KXFileStorage::Transaction transaction(journal);
        directories.compareListings(journalList->dirs, server->dirs);
        transaction.commit();
    }
    {
        KXDiffFileDatabaseToRemote files(context, journalList, server);
        KXFileStorage::Transaction transaction(journal);
        files.compareListings(journalList->files, server->files);
        transaction.commit();
    }
}

// Walks breadth first: a root with a and b, where a holds c, is visited as root, a, b, c.
// Subfolders come from the local listing, so a folder known only to the journal is not entered and
// is left to the comparison of its parent.
void KXDiffPool::refreshFilesJournal(rv::RVAutoPtr<KXILocalSyncModule> local) {
    const Clock::time_point walkStart = Clock::now();
    int64_t databaseTime = 0;
    std::deque<rv::fs::RVPath> pending;
    pending.emplace_back(std::string());
    timed::log('/', "{0}\n", "RefreshJournal");
    RV_LOG_INFO("Indexing and looking for local changes\n");
    KXFileStorage& journal = *context->files();
    while (!pending.empty() && !stopping) {
        const rv::fs::RVPath directory = pending.front();
        pending.pop_front();
        rv::RVAutoPtr<KXIDirectoryList> localList = local->getDirectoryList(directory);
        rv::RVAutoPtr<KXIDirectoryList> journalList = journal.getDirectoryList(directory);
        if (localList)
            for (const auto& entry : localList->dirs)
                pending.emplace_back(entry.second.path);
        const Clock::time_point t0 = Clock::now();
        compareLocal(directory, localList, journalList);
        databaseTime += millisecondsSince(t0);
    }
    timed::log('\\', "{0}: Total time: {1}s\n", "DatabaseCommitingLocal", seconds(databaseTime));
    timed::log('\\', "{0}:Total time: {1}s\n", "RefreshJournal", seconds(millisecondsSince(walkStart)));
}

// Walks the server tree breadth first from `start`, where empty means the root. A folder that
// times out or is refused is noted for later, and the walk goes on with the others.
void KXDiffPool::refreshModuleFilesJournal(rv::RVAutoPtr<KXISyncModule> server, const std::string& start) {
    const Clock::time_point walkStart = Clock::now();
    int64_t databaseTime = 0;
    int64_t communicationTime = 0;
    std::deque<rv::fs::RVPath> pending;
    pending.emplace_back(start);
    if (start.empty())
        unwalkedFolders.clear();  // the whole tree is walked now
    timed::log('/', "{0}\n", "RefreshModuleJournal");
    RV_LOG_INFO("Indexing and looking for remote changes\n");
    KXFileStorage& journal = *context->files();
    while (!pending.empty() && !stopping) {
        const rv::fs::RVPath directory = pending.front();
        pending.pop_front();
        rv::RVAutoPtr<KXIDirectoryList> journalList = journal.getDirectoryList(directory);
        rv::RVAutoPtr<KXIDirectoryList> serverList;
        const Clock::time_point t0 = Clock::now();
        // Changes below a folder that was not listed would go unseen until the next start (no
        // notification tells of what changed while this client was away): its subtree is walked
        // again after its back-off.
        try {
            serverList = server->getDirectoryList(directory, false, true, KXIDirectoryList::LIST_ALL);
        } catch (const KXTimeoutException&) {
            communicationTime += millisecondsSince(t0);
            RV_LOG_INFO("Error listing folder {0} from the server: Connection timeout\n", directory.toString());
            walkAgainLater(directory.toString());
            continue;
        } catch (const KXException& e) {
            communicationTime += millisecondsSince(t0);
            RV_LOG_ERROR("Cannot list folder {0} from the server, its tree walked again later: {1}\n",
                         directory.toString(), e.message());
            walkAgainLater(directory.toString());
            continue;
        }
        communicationTime += millisecondsSince(t0);
        // A stop may have come during the server call; its listing is then dropped before the
        // journal is written.
        if (stopping)
            break;
        const Clock::time_point t1 = Clock::now();
        compareRemote(journalList, serverList, pending);
        databaseTime += millisecondsSince(t1);
    }
    timed::log('\\', "{0}: Total time: {1}s\n", "DatabaseCommiting", seconds(databaseTime));
    timed::log('\\', "{0}: Total time: {1}s\n", "ModuleServerCommunication", seconds(communicationTime));
    timed::log('\\', "{0}: Total time: {1}s\n", "RefreshModuleJournal", seconds(millisecondsSince(walkStart)));
}

// The back-off keeps when to try again, the set keeps what to do then: doDirtyDiff walks the whole
// subtree for a folder in the set, and only marks other due paths for listing.
void KXDiffPool::walkAgainLater(const std::string& folder) {
    context->retryBackoff().recordFailure(folder);
    unwalkedFolders.insert(folder);
}

// Brings one directory's journal rows up to date from both sides, local first, without going into
// its subfolders.
void KXDiffPool::listDirtyDirectory(const std::string& directory) {
    if (directory.empty())
        runRootCheck();
    const rv::fs::RVPath path(directory);
    KXFileStorage& journal = *context->files();
    compareLocal(path, localModule->getDirectoryList(path), journal.getDirectoryList(path));
    // Read again because compareLocal has just changed the rows; the server has to be compared
    // with their new state.
    rv::RVAutoPtr<KXIDirectoryList> journalList = journal.getDirectoryList(path);
    rv::RVAutoPtr<KXIDirectoryList> serverList;
    try {
        serverList = module->getDirectoryList(path, false, true, KXIDirectoryList::LIST_ALL);
    } catch (const KXTimeoutException&) {
        RV_LOG_INFO("Error listing folder {0} from the server: Connection timeout\n", directory);
        return;
    } catch (const KXException& e) {
        // For the root the exception leaves through deltaMemdb, so lastDirtyStamp is not assigned
        // and the marks come again.
        if (directory.empty())
            throw;
        // A folder the server keeps refusing to list must not hold up every other folder: it is
        // listed again once its back-off is due, and the pass goes on without its server side.
        RV_LOG_ERROR("Cannot list folder {0} from the server, tried again later: {1}\n", directory, e.message());
        context->retryBackoff().recordFailure(directory);
        // Tells doDirtyDiff to mark the folder itself, not just its name in the parent, once the
        // back-off is due.
        unlistedFolders.insert(directory);
        return;
    }
    std::deque<rv::fs::RVPath> notDescended;
    compareRemote(journalList, serverList, notDescended);
}

// Takes a folder that left the selection off the disk and out of the journal, and tells the
// listener. A file is deleted only if it still matches its synced row; whatever else is found
// stays, and the user is warned about it.
void KXDiffPool::releaseDeselected(const KXFile& directory) {
    KXFileStorage& journal = *context->files();
    rv::fs::RVPath rootPath = localModule->getRootDirectory();
    rootPath.makeDirectory();
    bool kept = false;
    rv::fs::RVPath folder;
    // For a path that would leave the sync folder nothing on disk is touched, but the journal is
    // still cleared and the listener told.
    if (rv::fs::RVPath::tryJoinInside(rootPath, directory.path, folder)) {
        // Journal rows below: a file goes only when it is present, synced and still that content.
        std::deque<std::string> directories{directory.path};
        while (!directories.empty()) {
            const std::string current = directories.front();
            directories.pop_front();
            rv::RVAutoPtr<KXIDirectoryList> rows = journal.getDirectoryList(rv::fs::RVPath(current));
            for (const auto& entry : rows->dirs)
                directories.push_back(entry.second.path);
            for (const auto& entry : rows->files) {
                const KXFile& row = entry.second;
                rv::fs::RVPath file;
                if (!rv::fs::RVPath::tryJoinInside(rootPath, row.path, file))
                    continue;
                std::error_code error;
                // Does not follow links, so a link to a regular file is not taken for one and
                // stays.
                const std::filesystem::file_status status = std::filesystem::symlink_status(file.toString(), error);
                if (error || !std::filesystem::is_regular_file(status))
                    continue;  // gone, or not a plain file: left to the disk check below
                // Both sides must be present and settled; a row with a change still pending on
                // either side keeps its file.
                if (row.localState != KXFile::ON_LOCAL || row.remoteState != KXFile::ON_REMOTE)
                    continue;
                KXFile local = row;
                local.absolutePath = file.toString();
                try {
                    // Hashes the file as it is on disk now, so an edit the journal has not seen
                    // yet also keeps it.
                    if (local.computeLocalHash(rootPath) != row.hash())
                        continue;
                } catch (const rv::crypto::RVInvalidHashException&) {
                    RV_LOG_INFO("Cannot read {0}; it stays\n", row.path);
                    continue;
                }
                if (rv::fs::RVFile(file).rm() != 0)
                    RV_LOG_ERROR("Cannot remove {0} of a deselected folder\n", row.path);
            }
        }
        // What is left on disk (changed, unknown or unreadable files) stays; empty folders go.
        std::error_code error;
        std::vector<std::string> folders;
        for (std::filesystem::recursive_directory_iterator it(folder.toString(), error), end; !error && it != end;
             it.increment(error)) {
            // A link to a folder counts as something kept, not as a folder to remove.
            if (it->is_directory(error) && !it->is_symlink(error))
                folders.push_back(it->path().string());
            else
                kept = true;
        }
        // Longest path first puts a subfolder before its parent: /s/a/b has 6 characters, /s/a has
        // 4. In the other order the parent would not be empty yet and would stay.
        std::sort(folders.begin(), folders.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        for (const std::string& path : folders)
            std::filesystem::remove(path, error);  // only an empty folder; a non-empty one fails and stays
        std::filesystem::remove(folder.toString(), error);
    }
    // Done even when files were kept: they stay on disk, but the folder is no longer in the
    // journal.
    journal.removeDirectory(directory);
    RV_LOG_INFO("Folder {0} left the selection\n", directory.path);
    auto notification = listener();
    if (!notification)
        return;
    // The windows that list the folder learn that it is no longer synced.
    notification->directoryDeleted(directory);
    if (kept)
        notification->notify(KXIContextNotificationListener::NOTIFY_WARNING,
                             rv::RVString::format("Folder {0} left the selection; changed files in it were kept",
                                                  directory.path));
}

}  // namespace kx
