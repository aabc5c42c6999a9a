/*
 * Binds a directory watcher and a command executor to one sync folder and one context. The context
 * has to come first, because the watcher's listener is built with it and the executor sits in its
 * input queue. Setting the root then rebuilds the listener and moves watcher and executor to the
 * new folder together. Listings and streams are made afresh from the current root on each call,
 * while watcher failures come in on another thread and end in the log or in a full diff.
 */
#include "core/src/modules/KXSyncLocal.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/src/common/KXSyncLocalDirectoryList.h"
#include "core/src/modules/KXSyncLocalWatcherListener.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/fs/RVInputFilesStream.h"

namespace kx {

namespace {

constexpr char kLocalModuleSelfOwner[] = "__self__";
constexpr char kUnwatchedWarning[] =
    "Changes in {0} cannot all be watched ({1}); the folder is compared in full once a minute instead.";

}  // namespace

KXSyncLocal::KXSyncLocal() : watcher(std::make_unique<rv::fs::RVDirectoryWatcher>()), executor(new KXLocalCommandsProcessor) {}

KXSyncLocal::~KXSyncLocal() {
    // The watcher's thread uses the context and this object; it ends before either goes.
    watcher->stop(true);
    if (context)
        static_cast<void>(context->inputQueue().unregisterVisitor(getLocalMountPoint(), executor.get()));
    executor = nullptr;
    watcher.reset();
    context = nullptr;
}

void KXSyncLocal::setContext(rv::RVAutoPtr<KXContextInstance> newContext) {
    if (!newContext)
        throw rv::RVNullPointerException("Empty context for the local module", 0);
    // Setting the same context again skips the removal; a different one first loses the executor,
    // so that the old queue no longer leads to it.
    if (context && context.get() != newContext.get())
        static_cast<void>(context->inputQueue().unregisterVisitor(getLocalMountPoint(), executor.get()));
    context = newContext;
    executor->setContext(context);
    context->inputQueue().registerVisitor(getLocalMountPoint(), executor);
}

void KXSyncLocal::setRootDirectory(const rv::fs::RVPath& path) {
    if (!context)
        throw rv::RVInvalidArgumentException(kContextNotSet, 0);
    // The watcher's thread must not run while its path and listener change.
    const bool wasRunning = watcher->isRunning();
    watcher->stop(true);
    rv::fs::RVPath folder = path;
    folder.makeDirectory();
    // This throws for a path that is no existing folder. The root, the listener and the executor's
    // path are set after it, so they keep their old values then.
    watcher->setPath(folder);
    root = folder;
    // The listener takes its root text once, when it is built, so each new root needs a new
    // listener.
    watcher->setListener(rv::RVAutoPtr<rv::fs::RVDirectoryWatcherListener>(
        new sync::local::KXSyncLocalWatcherListener(root, context.get())));
    watcher->setExceptionHandler([this](rv::RVException& e) { onWatcherException(e); });
    if (unwatchedInterval)
        watcher->setUnwatchedReportIntervalForTesting(*unwatchedInterval);
    unwatchedWarned = false;
    executor->setPath(root);
    if (wasRunning)
        watcher->start();
}

void KXSyncLocal::onWatcherException(rv::RVException& e) {
    if (!dynamic_cast<rv::fs::RVUnwatchedException*>(&e)) {
        RV_LOG_ERROR("{0}\n", e.message());
        return;
    }
    // The exchange lets only the first report through: three reports for one root give one warning
    // but three full diffs.
    if (!unwatchedWarned.exchange(true)) {
        if (auto listener = context->notification())
            listener->notify(KXIContextNotificationListener::NOTIFY_WARNING,
                             rv::RVString::format(kUnwatchedWarning, root.toString(), e.what()));
    }
    context->requestFullDiff();
}

bool KXSyncLocal::isRootDirectoryValid(std::vector<rv::fs::RVPath>& files) {
    const rv::fs::RVPath folder = getRootDirectory();
    const std::string text = folder.toString();
    struct stat info {};
    // A missing folder, or a path that is no folder, counts as valid and adds nothing to the list.
    if (text.empty() || ::stat(text.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return true;
    if (!context)
        throw rv::RVNullPointerException("Empty context for the local module", 0);
    std::error_code error;
    // With the error code overloads, a folder that cannot be read ends the loop instead of
    // throwing.
    std::filesystem::directory_iterator entry(text, error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        std::error_code statusError;
        const std::filesystem::file_status status = entry->symlink_status(statusError);
        // Gone since it was read; and a link is never synchronised, so it is no stray file either.
        if (statusError || std::filesystem::is_directory(status) || std::filesystem::is_symlink(status))
            continue;
        const std::string name = entry->path().filename().string();
        // Directly under the root the bare name is also the relative path, which is what the
        // ignore list is asked about.
        if (context->getBlacklist()->isBlocked(rv::fs::RVPath(name), kLocalModuleSelfOwner))
            continue;
        files.emplace_back(entry->path().string());
    }
    if (error)
        RV_LOG_ERROR("Cannot read the sync folder {0} to the end: {1}\n", text, error.message());
    // A root holding only the folder Docs gives true; with a.txt beside it, false, and a.txt is in
    // the list. Entries are appended, so anything the caller left in the list also gives false.
    return files.empty();
}

rv::RVAutoPtr<KXIDirectoryList> KXSyncLocal::getDirectoryList(const rv::fs::RVPath& path) {
    if (!context)
        throw rv::RVNullPointerException("Empty context for the local module", 0);
    return rv::RVAutoPtr<KXIDirectoryList>(new KXSyncLocalDirectoryList(path, root, context->getBlacklist()));
}

KXInputStream* KXSyncLocal::getInputStream(const rv::fs::RVPath& path) {
    const rv::fs::RVPath file = rv::fs::RVPath::joinInside(root, path.toString());
    return new rv::RVInputFilesStream(root, file, true);
}

bool KXSyncLocal::start() {
    watcher->start();
    return true;
}

bool KXSyncLocal::stop(bool wait) {
    watcher->stop(wait);
    return true;
}

}  // namespace kx
