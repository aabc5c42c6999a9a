// Turns the directory watcher's events below the sync folder into dirty marks in the journal, so
// that the diff thread lists exactly those folders again: a created, deleted or changed file marks
// its folder, a created folder its parent and itself, a deleted entry its folder. Entries the
// ignore list blocks mark nothing, and neither does a symbolic link (it is never synchronised).
// A folder moved into the tree arrives from the watcher with everything it holds reported as
// created, so every folder inside it is marked too. Lost events (a queue overflow) ask the diff
// thread for a walk of both trees.
//
// Runs on the watcher thread only. It never touches its watcher. The context is a plain pointer:
// its owner (the local module) holds it for as long as the watcher runs, and dropping the last
// reference on the watcher thread would end the process.
#pragma once

#include <optional>
#include <string>

#include "core/src/KXContextInstance.h"
#include "core/src/common/KXFile.h"
#include "corelib/fs/RVDirectoryWatcher.h"
#include "corelib/fs/RVPath.h"

namespace kx::sync::local {

class KXSyncLocalWatcherListener : public rv::fs::RVDirectoryWatcherListener {
public:
    // `root` is the sync folder, absolute; the paths the watcher reports begin with it.
    KXSyncLocalWatcherListener(const rv::fs::RVPath& root, KXContextInstance* context);

    void onDirectoryWatcherError() override;
    void onEntryCreated(const std::string& path, bool isFile) override;
    void onEntryDeleted(const std::string& path) override;
    void onFileModified(const std::string& path) override;
    // The watcher reports a rename as a deletion and a creation; kept for other watchers.
    void onEntryRenamed(const std::string& from, const std::string& to, bool isFile) override;

    // The record of an absolute path below the root (path only); an empty record for a path
    // outside it.
    KXFile getRelativePath(const std::string& path) const;

private:
    // "Docs/a.txt" for root + "Docs/a.txt" (a trailing "/" dropped); nothing outside the root.
    std::optional<std::string> relativeOf(const std::string& path) const;
    // Throws rv::RVNullPointerException without a context.
    KXContextInstance& requireContext() const;
    bool isIgnored(const std::string& relative) const;
    // `folder` is "" (the sync folder) or "A/B/".
    void mark(const std::string& folder);

    std::string rootText;  // with its trailing "/"
    KXContextInstance* context;
};

}  // namespace kx::sync::local
