// The per-account sync context that every part of the sync engine shares: the two command queues
// (output: commands for the server; input: commands for the local disk), the file journal
// ("filecache.db"), the ignore list ("kxmetadata.db" with its fixed patterns), the notification
// listener, the application folder, the cache folder for downloads in progress, the back-off of
// failed commands, and the relay that carries the workers' fatal failures (a refused login, a full
// disk) to the runtime. Built before any engine thread starts; the accessors take no lock because
// what they read changes only in destroy, after the workers have ended.
//
// Before opening them, construction checks both databases: a damaged one (SQLite reads no database
// in it, or its quick_check fails) is set aside beside itself under a dated name and the context
// starts as without it (setAsideDatabases tells which). One that cannot be written or read, or a
// journal of a newer schema, is refused with KXSyncStateException before either file is changed or
// set aside. Construction throws when either database cannot be opened (nothing is left behind).
//
// forceStopAndClear, wait and destroy join the workers: called on a worker thread they throw
// rv::RVException instead (they would have to join that very thread). So the last reference must
// not be dropped on a worker thread either.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/src/KXIContextNotificationListener.h"
#include "core/src/KXQueueDispatcherBase.h"
#include "core/src/KXRetryBackoff.h"
#include "core/src/common/KXBlacklist.h"
#include "core/src/common/KXCommandVisitor.h"
#include "core/src/common/KXFileStorage.h"
#include "corelib/RVRef.h"
#include "corelib/RVThreadException.h"
#include "corelib/fs/RVPath.h"

namespace kx {

using KXOutputQueue = KXQueueDispatcherBase<rv::RVAutoPtr<cmd::KXICommand>, cmd::KXICommandVisitor>;
using KXInputQueue = KXQueueDispatcherBase<rv::RVAutoPtr<cmd::KXILocalCommand>, cmd::KXILocalCommandVisitor>;

// A damaged database that was moved aside, and the one made in its place.
struct KXSetAsideDatabase {
    std::string database;  // the path it had, where a new one is now
    std::string keptAs;    // where the damaged file lies now
    std::string finding;   // what SQLite found wrong
};

class KXContextInstance : public rv::RVRef {
public:
    static constexpr char kJournalFileName[] = "filecache.db";
    static constexpr char kIgnoreListFileName[] = "kxmetadata.db";

    // `writablePath` is the application folder, the folder of the settings file.
    explicit KXContextInstance(const rv::fs::RVPath& writablePath,
                               std::chrono::milliseconds firstRetryDelay = KXRetryBackoff::kFirstDelay,
                               std::chrono::milliseconds maxRetryDelay = KXRetryBackoff::kMaxDelay);
    ~KXContextInstance() override;
    KXContextInstance(const KXContextInstance&) = delete;
    KXContextInstance& operator=(const KXContextInstance&) = delete;

    // Never null; owned by the context, so take no count on it that outlives the context.
    KXFileStorage* files() const { return _files.get(); }
    // A shared copy: listings and filters may keep the ignore list beyond the context.
    std::shared_ptr<KXBlacklist> getBlacklist() const { return blacklist; }
    rv::fs::RVPath getWritablePath() const { return writablePath; }
    // The damaged databases the construction set aside, journal first; empty when both were sound.
    const std::vector<KXSetAsideDatabase>& setAsideDatabases() const { return setAside; }

    KXOutputQueue& outputQueue() const { return *_outputComandsQueue; }
    KXInputQueue& inputQueue() const { return *_inputComandsQueue; }
    // When each failed command's path may run again.
    KXRetryBackoff& retryBackoff() { return backoff; }

    // A counted copy; may be empty.
    rv::RVAutoPtr<KXIContextNotificationListener> notification() const { return notificationListener; }
    // Set before any engine thread starts.
    void setNotificationListener(const rv::RVAutoPtr<KXIContextNotificationListener>& listener);

    // Asks the diff thread for a walk of both trees (the local watcher lost events, or cannot
    // watch everything). Any thread; nothing happens while no diff thread has set its requester.
    void requestFullDiff() const;
    // Set by the diff thread's owner while it runs, cleared (empty) when it goes. Called outside the
    // lock, so it may run once more just after being cleared: it must outlive its owner safely.
    void setFullDiffRequester(std::function<void()> requester);

    // Whether the folder on disk is still the sync folder this journal is bound to. A server delete
    // decided from a local absence is sent only while it holds: a folder swapped away after the
    // pass listed it (an unmounted disk) looks emptied, and its absences are none. Any thread;
    // true while no check is set (nothing bound yet), false when the check throws (logged).
    bool syncFolderHolds() const;
    // The check is given this context, so it needs to hold no reference to it.
    void setSyncFolderCheck(std::function<bool(const KXContextInstance&)> check);

    // Only while the queues are stopped. Nothing is created on disk.
    void setCacheDir(const rv::fs::RVPath& path);
    rv::fs::RVPath getCacheDir() const { return cacheDir; }
    // The cache file for a name: 64 upper-case hex digits of its SHA-256, directly inside the cache
    // folder. Throws rv::crypto::RVInvalidHashException (code 0) when the digest fails.
    rv::fs::RVPath getCacheDir(const std::string& name) const;

    // Starts the output worker, then the input worker.
    void start();
    // Cancels the running commands, drops what is queued and joins both workers, output first.
    void forceStopAndClear();
    // Both workers run what is still queued and end.
    void wait();
    // Stops and releases both queues after they have run what is queued.
    void destroy();
    void pauseQueueProcessing() const;
    void resumeQueueProcessing() const;

    // Overall progress of both queues' batches, 1.0 when nothing is scheduled.
    double getQueueProcessingProgress() const;
    // Seconds; speeds in KiB/s.
    uint64_t getQueueProcessingRemainTime(double uploadSpeed, double downloadSpeed) const;
    void resetQueueProcessingProgress() const;

    rv::RVThreadException exceptionRelay;

private:
    // Checks both databases, sets a damaged one aside, then opens the journal and the ignore list.
    void openDatabases();
    void failOnWorkerThread(const char* operation) const;
    // A command that failed for a reason other than a stop: its row and folder come back to the
    // diff after the path's back-off.
    void onCommandOutcome(const cmd::KXICommandBase& command, bool failed);

    rv::RVAutoPtr<KXOutputQueue> _outputComandsQueue;
    rv::RVAutoPtr<KXInputQueue> _inputComandsQueue;
    rv::RVAutoPtr<KXFileStorage> _files;
    std::shared_ptr<KXBlacklist> blacklist;
    std::vector<KXSetAsideDatabase> setAside;
    rv::RVAutoPtr<KXIContextNotificationListener> notificationListener;
    rv::fs::RVPath writablePath;
    rv::fs::RVPath cacheDir;
    KXRetryBackoff backoff;
    mutable std::mutex requesterMutex;
    std::function<void()> fullDiffRequester;  // guarded by requesterMutex
    std::function<bool(const KXContextInstance&)> syncFolderCheck;  // guarded by requesterMutex
};

}  // namespace kx
