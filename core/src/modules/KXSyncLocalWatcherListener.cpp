/*
 * Reduces watcher events to marks on folders. An absolute path is cut to the part below the root,
 * and a path outside it ends there; apart from renames, the ignore list is asked next, and the
 * folder that remains is stamped with the current time in the journal. No state is kept between
 * events, so repeated ones just mark the same folder again.
 */
#include "core/src/modules/KXSyncLocalWatcherListener.h"

#include <sys/stat.h>

#include "core/src/common/KXDiffDatabase.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"

namespace kx::sync::local {

namespace {

constexpr char kListenerSelfOwner[] = "__self__";

// Gone is a kind of its own because an entry can vanish between the event and the look at the
// disk.
enum class ListenedKind { Gone, Folder, Link, Other };

// What is at the path now, without following a link.
ListenedKind listenedKindOf(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return ListenedKind::Gone;
    if (S_ISLNK(info.st_mode))
        return ListenedKind::Link;
    return S_ISDIR(info.st_mode) ? ListenedKind::Folder : ListenedKind::Other;
}

// The folder that holds a relative entry: "" or "A/B/".
std::string listenedFolderOf(const std::string& relative) {
    // "Docs/a.txt" gives "Docs/" and "a.txt" gives "". The entry must come without a trailing
    // slash, or it would be returned as its own folder.
    const std::string::size_type slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash + 1);
}

}  // namespace

KXSyncLocalWatcherListener::KXSyncLocalWatcherListener(const rv::fs::RVPath& root, KXContextInstance* context)
    : context(context) {
    rv::fs::RVPath folder = root;
    folder.makeDirectory();
    rootText = folder.toString(rv::fs::RVPath::STYLE_UNIX);
}

KXContextInstance& KXSyncLocalWatcherListener::requireContext() const {
    if (!context)
        throw rv::RVNullPointerException("The local watcher listener has no context", 0);
    return *context;
}

std::optional<std::string> KXSyncLocalWatcherListener::relativeOf(const std::string& path) const {
    // The slash that ends the root text keeps sibling folders out: with the root "/home/Sync/",
    // the path "/home/Sync/Docs/" goes on to become "Docs", while "/home/Sync2/a" fails the
    // comparison. The length test drops the root itself.
    if (path.size() <= rootText.size() || path.compare(0, rootText.size(), rootText) != 0) {
        RV_LOG_INFO("Ignored a change outside the sync folder: {0}\n", path);
        return std::nullopt;
    }
    std::string relative = path.substr(rootText.size());
    while (!relative.empty() && relative.back() == '/')
        relative.pop_back();
    if (relative.empty())
        return std::nullopt;
    return relative;
}

KXFile KXSyncLocalWatcherListener::getRelativePath(const std::string& path) const {
    const std::optional<std::string> relative = relativeOf(path);
    return relative ? KXFile(rv::fs::RVPath(*relative)) : KXFile();
}

bool KXSyncLocalWatcherListener::isIgnored(const std::string& relative) const {
    return requireContext().getBlacklist()->isBlocked(rv::fs::RVPath(relative), kListenerSelfOwner);
}

void KXSyncLocalWatcherListener::mark(const std::string& folder) {
    requireContext().files()->updateMemdb(rv::fs::RVPath(folder), KXDiffDatabase::now(), std::string());
}

void KXSyncLocalWatcherListener::onDirectoryWatcherError() {
    RV_LOG_INFO("Local changes were lost; asking for a full diff\n");
    requireContext().requestFullDiff();
}

void KXSyncLocalWatcherListener::onEntryCreated(const std::string& path, bool isFile) {
    const std::optional<std::string> relative = relativeOf(path);
    if (!relative)
        return;
    // A reported file is taken at its word; only other entries are looked up on disk.
    const ListenedKind kind = isFile ? ListenedKind::Other : listenedKindOf(path);
    if (kind == ListenedKind::Link)
        return;
    if (kind == ListenedKind::Folder) {
        const std::string folder = *relative + "/";
        if (isIgnored(folder))
            return;
        // For "Docs/New" this marks "Docs/", where the new name shows up, and the next mark is
        // "Docs/New/".
        mark(listenedFolderOf(*relative));
        // Lists what the new folder holds; a folder moved in brings its files along.
        mark(folder);
        return;
    }
    // An entry that is already gone comes here too and still marks its parent.
    if (isIgnored(*relative))
        return;
    mark(listenedFolderOf(*relative));
}

void KXSyncLocalWatcherListener::onEntryDeleted(const std::string& path) {
    const std::optional<std::string> relative = relativeOf(path);
    // Nothing is left on disk to tell a file from a folder, so the path is tested without a
    // trailing slash.
    if (!relative || isIgnored(*relative))
        return;
    mark(listenedFolderOf(*relative));
}

void KXSyncLocalWatcherListener::onFileModified(const std::string& path) {
    const std::optional<std::string> relative = relativeOf(path);
    if (!relative)
        return;
    const ListenedKind kind = listenedKindOf(path);
    if (kind == ListenedKind::Link || kind == ListenedKind::Folder)
        return;
    if (isIgnored(*relative))
        return;
    mark(listenedFolderOf(*relative));
}

void KXSyncLocalWatcherListener::onEntryRenamed(const std::string& from, const std::string& to, bool isFile) {
    const std::optional<std::string> source = relativeOf(from);
    const std::optional<std::string> target = relativeOf(to);
    // Each end is judged alone, so a move across the root's border still marks the side inside.
    // Moving the folder "A/x" to "B/x" marks "A/", "B/" and "B/x/".
    if (source)
        mark(listenedFolderOf(*source));
    if (!target)
        return;
    mark(listenedFolderOf(*target));
    if (!isFile)
        mark(*target + "/");
}

}  // namespace kx::sync::local
