// The local module: how the runtime reaches the sync folder on disk. It owns the directory watcher
// with its listener (changes become dirty marks), the executor of the input queue's commands, and
// hands out one-level listings of local folders and read streams of local files for uploads.
//
// Contract: setContext first (it registers the executor in the context's input queue under the
// empty name, keeping an entry already there); setRootDirectory at every login, while the module is
// stopped (a running watcher is stopped for it and started again); start and stop with the queues.
// These come from the runtime's threads, one at a time. Listings and streams run on the diff thread.
// A watcher that cannot watch everything warns the user once and asks for a full diff every time
// it says so (once a minute), so that no change goes unseen for long. The destructor stops the
// watcher and takes the executor out of the input queue.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/src/KXContextInstance.h"
#include "core/src/KXISyncModule.h"
#include "core/src/modules/KXLocalCommandsProcessor.h"
#include "corelib/RVException.h"
#include "corelib/fs/RVDirectoryWatcher.h"
#include "corelib/fs/RVPath.h"

namespace kx {

class KXSyncLocal : public KXILocalSyncModule {
public:
    static constexpr char kContextNotSet[] = "Context not set, call setContext(...) first.";

    KXSyncLocal();
    ~KXSyncLocal() override;
    KXSyncLocal(const KXSyncLocal&) = delete;
    KXSyncLocal& operator=(const KXSyncLocal&) = delete;

    std::string getLocalMountPoint() const override { return std::string(); }
    rv::fs::RVPath getRootDirectory() const override { return root; }
    // Throws rv::RVInvalidArgumentException without a context (nothing changes), and what the
    // watcher throws for a path that is no existing folder.
    void setRootDirectory(const rv::fs::RVPath& path) override;
    bool isRootDirectoryValid(std::vector<rv::fs::RVPath>& files) override;
    rv::RVAutoPtr<cmd::KXILocalCommandVisitor> getCommandsProcessor() override { return executor; }
    // Throws rv::RVNullPointerException for an empty context.
    void setContext(rv::RVAutoPtr<KXContextInstance> newContext) override;
    rv::RVAutoPtr<KXIDirectoryList> getDirectoryList(const rv::fs::RVPath& path) override;
    // A stream that reads only through real folders inside the sync folder; the caller owns it.
    KXInputStream* getInputStream(const rv::fs::RVPath& path) override;
    bool start() override;
    bool stop(bool wait) override;

    // The executor with its own type, for its testing seams.
    KXLocalCommandsProcessor& localExecutor() { return *executor; }
    // Applied to the watcher at every setRootDirectory.
    void setUnwatchedReportIntervalForTesting(std::chrono::milliseconds interval) { unwatchedInterval = interval; }

private:
    // On the watcher thread.
    void onWatcherException(rv::RVException& e);

    rv::fs::RVPath root;
    rv::RVAutoPtr<KXContextInstance> context;
    std::unique_ptr<rv::fs::RVDirectoryWatcher> watcher;
    rv::RVAutoPtr<KXLocalCommandsProcessor> executor;
    std::atomic<bool> unwatchedWarned{false};  // the user was told; reset by setRootDirectory
    std::optional<std::chrono::milliseconds> unwatchedInterval;
};

}  // namespace kx
