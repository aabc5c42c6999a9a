/*
 * Translates remote change events, which name an owner and a folder id, into marks on local
 * folders. An event resolves its id through the module's root mapping, and for deletions and moves
 * also through the journal, then tests the path against the ignore list in most cases. What
 * remains is marked in two places: the context's journal and the separate change list handed to
 * the constructor. The order matters where a mapping is dropped or replaced, because the old place
 * has to be read before or during that step.
 */
#include "core/src/modules/KXSyncKestrixWatcherListener.h"

#include <exception>
#include <utility>

#include "core/src/common/KXIDirectoryList.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"

namespace kx::sync::kestrix {

namespace {

// Works on a copy because makeParentInside changes the path it is called on, and callers go on
// using the folder itself.
rv::fs::RVPath parentOf(const rv::fs::RVPath& directory) {
    rv::fs::RVPath parent(directory);
    parent.makeParentInside();
    return parent;
}

// A stored folder path in directory form; empty when there is none or it names no place inside
// the sync folder.
rv::fs::RVPath directoryInside(const std::string& text) {
    // An empty text returns before a path is built, so an id without a place and a path that fails
    // isListable give callers the same empty result.
    if (text.empty())
        return rv::fs::RVPath();
    rv::fs::RVPath directory(text);
    directory.makeDirectory();
    return KXIDirectoryList::isListable(KXFile(directory)) ? directory : rv::fs::RVPath();
}

}  // namespace

// Null arguments are accepted here; requireContext, requireMapper and markChanged throw when an
// event first needs the missing one.
KXSyncKestrixWatcherListener::KXSyncKestrixWatcherListener(KXISyncModule* module,
                                                           rv::RVAutoPtr<KXDiffDatabase> changes,
                                                           const rv::RVAutoPtr<KXContextInstance>& context)
    : context(context.get()), changes(std::move(changes)), module(module) {}

KXSyncKestrixWatcherListener::~KXSyncKestrixWatcherListener() = default;

KXFile KXSyncKestrixWatcherListener::getLocalPath(const rv::fs::RVPath& path) const { return KXFile(path); }

KXContextInstance& KXSyncKestrixWatcherListener::requireContext() const {
    if (context == nullptr)
        throw rv::RVNullPointerException("The remote change listener has no context", 0);
    return *context;
}

// The mapping is fetched from the module at each call and not kept, so a mapping the module
// replaces takes effect with the next lookup.
std::shared_ptr<KXIRootMapper> KXSyncKestrixWatcherListener::requireMapper() const {
    if (module == nullptr)
        throw rv::RVNullPointerException("The remote change listener has no module", 0);
    std::shared_ptr<KXIRootMapper> mapper = module->getRootMapping();
    if (!mapper)
        throw rv::RVNullPointerException("The server module has no folder-id mapping", 0);
    return mapper;
}

rv::fs::RVPath KXSyncKestrixWatcherListener::resolve(const std::string& owner, const std::string& folderId) const {
    const std::string text = requireMapper()->resolveIdToPath(owner, folderId);
    const rv::fs::RVPath directory = directoryInside(text);
    // Only a mapped text that directoryInside rejected is logged. An id that maps to an empty text
    // is returned as an empty path without a line, and the caller decides what that means.
    if (directory.isEmpty() && !text.empty())
        RV_LOG_ERROR("Folder {0} of {1} mapped to \"{2}\", no folder inside the sync folder\n", folderId, owner, text);
    return directory;
}

rv::fs::RVPath KXSyncKestrixWatcherListener::journaledPlace(const std::string& owner,
                                                            const std::string& folderId) const {
    KXFile row;
    try {
        if (!requireContext().files()->tryGetDirectoryByCollection(owner, folderId, row))
            return rv::fs::RVPath();
    } catch (const std::exception& e) {
        // A failed lookup counts as no journaled place, so the event still marks what the mapping
        // gives.
        RV_LOG_ERROR("Folder {0} of {1} not looked up in the journal: {2}\n", folderId, owner, e.what());
        return rv::fs::RVPath();
    }
    return directoryInside(row.path);
}

// The owner is passed along with the path, so a rule can depend on whose folder it is. Without a
// blacklist nothing is blocked.
bool KXSyncKestrixWatcherListener::isBlocked(const rv::fs::RVPath& directory, const std::string& owner) const {
    const std::shared_ptr<KXBlacklist> blacklist = requireContext().getBlacklist();
    return blacklist && blacklist->isBlocked(rv::fs::RVPath(getLocalPath(directory).path), owner);
}

void KXSyncKestrixWatcherListener::markDirty(const rv::fs::RVPath& directory) {
    requireContext().files()->updateMemdb(directory, KXDiffDatabase::now(), std::string());
}

void KXSyncKestrixWatcherListener::markChanged(const rv::fs::RVPath& directory) {
    if (!changes)
        throw rv::RVNullPointerException("The remote change listener has no change list", 0);
    changes->update(directory, KXDiffDatabase::now());
}

// A folder that appears or goes changes its parent's entries, so the parent is what gets marked,
// in the journal and in the change list alike.
void KXSyncKestrixWatcherListener::markParent(const rv::fs::RVPath& directory) {
    markDirty(parentOf(directory));
    markChanged(parentOf(directory));
}

void KXSyncKestrixWatcherListener::markParentOfFolder(const std::string& owner, const std::string& folderId,
                                                      bool forget) {
    // Both lookups come before removeMapping: once the mapping is gone, the id could no longer be
    // resolved to the place whose parent needs marking.
    const rv::fs::RVPath directory = resolve(owner, folderId);
    // The server no longer names a folder that went; one made here is in no mapping, but in the
    // journal.
    const rv::fs::RVPath journaled = forget ? journaledPlace(owner, folderId) : rv::fs::RVPath();
    if (forget)
        requireMapper()->removeMapping(owner, folderId);
    // The ignore test is on the folder itself, not on the parent that is marked. The two places
    // are tested separately, so a blocked mapped path does not keep the journaled one from being
    // marked.
    if (!isBlocked(directory, owner))
        markParent(directory);
    if (!journaled.isEmpty() && !isBlocked(journaled, owner))
        markParent(journaled);
}

// With stopWhenUnplaced an id that resolves to no folder ends the event here; without it the empty
// path goes on to the ignore test and the marks. With changeList false only the journal is marked.
void KXSyncKestrixWatcherListener::markContainingFolder(const std::string& owner, const std::string& folderId,
                                                        bool stopWhenUnplaced, bool changeList) {
    const rv::fs::RVPath directory = resolve(owner, folderId);
    if (directory.isEmpty() && stopWhenUnplaced)
        return;
    if (isBlocked(directory, owner))
        return;
    markDirty(directory);
    if (changeList)
        markChanged(directory);
}

void KXSyncKestrixWatcherListener::onDirectoryCreated(const std::string& owner, const std::string& folderId) {
    markParentOfFolder(owner, folderId, false);
}

void KXSyncKestrixWatcherListener::onDirectoryDeleted(const std::string& owner, const std::string& folderId) {
    markParentOfFolder(owner, folderId, true);
}

void KXSyncKestrixWatcherListener::onSharedDirectoryCreated(const std::string& owner, const std::string& folderId) {
    const rv::fs::RVPath directory = resolve(owner, folderId);
    if (isBlocked(directory, owner))
        return;
    // Comes after the ignore test, so a blocked share is not announced. Notification is optional:
    // without a receiver the folder is still marked.
    if (auto events = requireContext().notification())
        events->newShareChallenge(directory, owner);
    markDirty(directory);
    markChanged(directory);
}

void KXSyncKestrixWatcherListener::onDirectoryRenamed(const std::string& owner, const std::string& folderId,
                                                      const std::string& containingFolderId) {
    const rv::fs::RVPath into = resolve(owner, containingFolderId);
    // The server names only where the folder is now. Where it was is where the mapping held it,
    // given back as the new place is stored at once (asked only at a later event, the server would
    // name where it went by then, and the folder it left, made here meanwhile, would never be
    // listed again); a folder made here after the module fetched the folder tree is in no mapping,
    // but in the journal.
    const rv::fs::RVPath mapped = directoryInside(requireMapper()->remapMoved(owner, folderId));
    const rv::fs::RVPath journaled = journaledPlace(owner, folderId);
    // Either old place may be empty, and the two may differ, so each one that is known has its
    // parent marked; a folder known to both at the same path marks that parent twice.
    for (const rv::fs::RVPath& left : {mapped, journaled})
        if (!left.isEmpty())
            markParent(left);
    // When the new containing folder has no place in the sync folder, only the places the folder
    // left are marked.
    if (!into.isEmpty()) {
        markDirty(parentOf(into));
        markDirty(into);
        markChanged(parentOf(into));
    }
}

void KXSyncKestrixWatcherListener::onFileCreated(const std::string& owner, const std::string&,
                                                 const std::string& folderId) {
    // A new file in a folder without a local place is dropped; otherwise its folder is marked in
    // the journal and in the change list.
    markContainingFolder(owner, folderId, true, true);
}

void KXSyncKestrixWatcherListener::onFileModified(const std::string& owner, const std::string&,
                                                  const std::string& folderId) {
    // A changed file marks its folder in the journal only, with no entry in the change list.
    markContainingFolder(owner, folderId, false, false);
}

void KXSyncKestrixWatcherListener::onFileDeleted(const std::string& owner, const std::string&,
                                                 const std::string& folderId) {
    // Unlike a creation, a deletion does not stop at an unplaced folder, and it reaches the change
    // list too.
    markContainingFolder(owner, folderId, false, true);
}

}  // namespace kx::sync::kestrix
