#include "core/src/KXListingComparer.h"

#include <utility>

#include "core/src/common/KXSyncLocalDirectoryList.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/crypto/RVDigest.h"

namespace kx {

namespace {

constexpr char kSelfOwner[] = "__self__";

bool isPresentLocally(KXFile::State state) { return state == KXFile::ON_LOCAL || state == KXFile::ON_MODIFIED; }
bool isPresentRemotely(KXFile::State state) { return state == KXFile::ON_REMOTE || state == KXFile::ON_MODIFIED; }


}  // namespace

KXListingComparer::KXListingComparer(rv::RVAutoPtr<KXContextInstance> context, rv::RVAutoPtr<KXIDirectoryList> leftList,
                                     rv::RVAutoPtr<KXIDirectoryList> rightList)
    : context(std::move(context)), leftList(std::move(leftList)), rightList(std::move(rightList)) {}

void KXListingComparer::compareListings(const Map& left, const Map& right) {
    if (!leftList || !rightList || !context)
        throw rv::RVNullPointerException("Listing is null", 0);
    if (leftList->isListingIgnored() || rightList->isListingIgnored()) {
        // The folder is out of the selection, so its listing is empty whatever the folder holds:
        // taken as it is, it would mark every row below deleted on that side.
        const KXIDirectoryList& ignored = leftList->isListingIgnored() ? *leftList : *rightList;
        RV_LOG_INFO("Listing of {0} is ignored; its rows stay as they are\n", ignored.getDirectory().toString());
        return;
    }
    // The listings are snapshots the handlers only read, so their records are passed as they stand.
    for (const auto& entry : left) {
        if (const KXFile* found = rightList->findRecord(entry))
            inBoth(entry.second, *found);
        else
            inLeft(entry.second);
    }
    for (const auto& entry : right) {
        if (leftList->findRecord(entry) == nullptr)
            inRight(entry.second);
    }
}

bool KXListingComparer::isDeselected(const KXFile& row) const {
    if (row.path.empty())
        return false;
    const std::string owner = row.isDirectory && !row.collectionOwner.empty() ? row.collectionOwner : kSelfOwner;
    return context->getBlacklist()->isBlocked(rv::fs::RVPath(row.path), owner);
}

// ---- local directories / journal directory rows -------------------------------------------------

void KXDiffDirectoryLocalToDatabase::inLeft(const KXFile& entry) {
    journal().update(entry, [](KXFile& row) { row.localState = KXFile::ON_LOCAL; }, true);
}

void KXDiffDirectoryLocalToDatabase::inBoth(const KXFile&, const KXFile& found) {
    if (found.localState != KXFile::ON_LOCAL)
        journal().update(found, [](KXFile& row) { row.localState = KXFile::ON_LOCAL; }, true);
}

void KXDiffDirectoryLocalToDatabase::inRight(const KXFile& entry) {
    if (isDeselected(entry)) {
        // Out of the listing because it left the selection, not because the user deleted it.
        deselected.push_back(entry);
        return;
    }
    // A folder that is now a symbolic link was not listed: nothing below it is deleted.
    if (isPresentLocally(entry.localState) && !leftList->isUnlisted(entry.path))
        journal().setDeletedDirectory(entry, true);
}

// ---- local files / journal file rows ------------------------------------------------------------

std::optional<KXLocalStat> KXDiffFileLocalToDatabase::statOf(const KXFile& entry) const {
    if (const auto* listing = dynamic_cast<const KXSyncLocalDirectoryList*>(leftList.get())) {
        if (const KXLocalStat* listed = listing->statOf(entry.path))
            return *listed;
        return std::nullopt;
    }
    return KXLocalStat::ofPlainFile(entry.absolutePath);
}

bool KXDiffFileLocalToDatabase::tryHash(const KXFile& entry, KXHash& out, bool mayReuse) {
    KXRetryBackoff& backoff = context->retryBackoff();
    if (!backoff.isDue(entry.path)) {
        skipped.push_back(entry.path);
        return false;
    }
    if (mayReuse) {
        if (!statCache)
            statCache = journal().statCacheOf(entry.getParentDir());
        const auto cached = statCache->find(entry.path);
        const std::optional<KXLocalStat> now = statOf(entry);
        if (cached != statCache->end() && now && cached->second.isReusableFor(*now)) {
            out = KXHash(cached->second.hash, 0);
            ++reusedHashes;
            return true;
        }
    }
    try {
        // Taken before the first byte is read, so that a write during the read counts as racy.
        const int64_t hashedNs = journal().statCacheNow();
        const std::optional<KXLocalStat> before = KXLocalStat::ofPlainFile(entry.absolutePath);
        // Only from inside the sync folder: a link (swapped in since the listing) is not followed.
        out = entry.computeLocalHash(leftList->getRoot());
        ++hashedFiles;
        const std::optional<KXLocalStat> after = KXLocalStat::ofPlainFile(entry.absolutePath);
        // A file that changed while it was read keeps no entry that would vouch for this hash.
        if (before && after && *before == *after)
            journal().storeStatCache(KXStatCacheEntry{entry.path, *after, out.value, hashedNs});
        return true;
    } catch (const rv::crypto::RVInvalidHashException&) {
        // One unreadable file must not fail the whole pass (every later pass would fail alike):
        // its row stays as it is and its folder comes back after the back-off.
        backoff.recordFailure(entry.path);
        skipped.push_back(entry.path);
        RV_LOG_INFO("Cannot read {0} for hashing (unreadable, or a symbolic link); looked at again after its "
                    "back-off\n",
                    entry.path);
        return false;
    }
}

void KXDiffFileLocalToDatabase::inLeft(const KXFile& entry) {
    KXHash local;
    if (!tryHash(entry, local, false))
        return;
    const std::string modified = entry.modified;
    journal().update(
        entry,
        [local, modified](KXFile& row) {
            row.localState = KXFile::ON_LOCAL;
            row.hash(local);
            row.modified = modified;
        },
        true);
}

void KXDiffFileLocalToDatabase::inBoth(const KXFile& entry, const KXFile& found) {
    const std::string& modified = entry.modified;  // copied only into the updates that take it
    if (found.localState == KXFile::ON_UNKNOWN) {
        // First time both sides meet: the local file counts as synced only when its content is the
        // server's. Without a usable server hash the row waits (0, remote) for a download that is
        // compared with the local file before it is placed.
        const bool serverKnown = isPresentRemotely(found.remoteState);
        if (serverKnown && !KXFile::isContentHash(found.hash()))
            return;
        KXHash local;
        if (!tryHash(entry, local, false))
            return;
        if (!serverKnown) {
            journal().update(
                found,
                [local](KXFile& row) {
                    row.localState = KXFile::ON_LOCAL;
                    row.hash(local);
                },
                true);
        } else if (local == found.hash()) {
            journal().update(found, [](KXFile& row) { row.localState = KXFile::ON_LOCAL; }, true);
        } else {
            journal().update(
                found,
                [local, modified](KXFile& row) {
                    row.localState = KXFile::ON_MODIFIED;
                    row.remoteState = KXFile::ON_MODIFIED;
                    row.hash(local);
                    row.modified = modified;
                },
                true);
        }
        return;
    }
    if (found.localState == KXFile::ON_DELETED) {
        // The file came back (restored, or made again): present once more, changed unless it holds
        // the content the row knows as synced.
        KXHash local;
        if (!tryHash(entry, local, false))
            return;
        const bool same = local == found.hash();
        journal().update(
            found,
            [local, modified, same](KXFile& row) {
                row.localState = same ? KXFile::ON_LOCAL : KXFile::ON_MODIFIED;
                if (!same) {
                    row.hash(local);
                    row.modified = modified;
                }
            },
            true);
        return;
    }
    if (!isPresentLocally(found.localState))
        return;
    KXHash local;
    if (!tryHash(entry, local, true))
        return;
    if (local == found.hash())
        return;
    journal().update(
        found,
        [local, modified](KXFile& row) {
            row.localState = KXFile::ON_MODIFIED;
            row.hash(local);
            row.modified = modified;
        },
        true);
}

void KXDiffFileLocalToDatabase::inRight(const KXFile& entry) {
    if (!isPresentLocally(entry.localState) || isDeselected(entry) || leftList->isUnlisted(entry.path))
        return;
    journal().update(entry, [](KXFile& row) { row.localState = KXFile::ON_DELETED; }, true);
}

// ---- journal directory rows / server directories ------------------------------------------------

KXDiffDirectoryDatabaseToRemote::KXDiffDirectoryDatabaseToRemote(rv::RVAutoPtr<KXContextInstance> context,
                                                                 rv::RVAutoPtr<KXIDirectoryList> leftList,
                                                                 rv::RVAutoPtr<KXIDirectoryList> rightList,
                                                                 std::deque<rv::fs::RVPath>& pendingDirectories)
    : KXListingComparer(std::move(context), std::move(leftList), std::move(rightList)),
      pendingDirectories(pendingDirectories) {}

void KXDiffDirectoryDatabaseToRemote::inLeft(const KXFile& entry) {
    if (isPresentRemotely(entry.remoteState) && !isDeselected(entry))
        journal().setDeletedDirectory(entry, false);
}

void KXDiffDirectoryDatabaseToRemote::inBoth(const KXFile& entry, const KXFile& found) {
    pendingDirectories.emplace_back(entry.path);
    const KXFile& server = found;  // copied only into the updates that take it
    if (entry.remoteState == KXFile::ON_REMOTE) {
        const bool owner = (entry.collectionOwner.empty() || entry.collectionOwner == kSelfOwner) &&
                           server.collectionOwner != kSelfOwner;
        const bool display = entry.displayName.empty() && !server.displayName.empty();
        const bool type = entry.resourceType.empty() && !server.resourceType.empty();
        if (!owner && !display && !type)
            return;
        journal().update(
            entry,
            [server, owner, display, type](KXFile& row) {
                if (owner)
                    row.collectionOwner = server.collectionOwner;
                if (display)
                    row.displayName = server.displayName;
                if (type)
                    row.resourceType = server.resourceType;
            },
            false);
        return;
    }
    journal().update(
        entry,
        [server](KXFile& row) {
            row.remoteState = KXFile::ON_REMOTE;
            row.collectionOwner = server.collectionOwner;
            row.collectionId = server.collectionId;
            row.size = server.size;
            row.displayName = server.displayName;
            row.resourceType = server.resourceType;
        },
        true);
}

void KXDiffDirectoryDatabaseToRemote::inRight(const KXFile& entry) {
    pendingDirectories.emplace_back(entry.path);
    const uint64_t size = entry.size;
    journal().update(
        entry,
        [size](KXFile& row) {
            row.remoteState = KXFile::ON_REMOTE;
            row.size = size;
        },
        true);
}

// ---- journal file rows / server files -----------------------------------------------------------

void KXDiffFileDatabaseToRemote::inLeft(const KXFile& entry) {
    if (isPresentRemotely(entry.remoteState) && !isDeselected(entry))
        journal().update(entry, [](KXFile& row) { row.remoteState = KXFile::ON_DELETED; }, true);
}

void KXDiffFileDatabaseToRemote::inBoth(const KXFile& entry, const KXFile& found) {
    const KXFile& server = found;  // copied only into the updates that take it
    if (entry.remoteState == KXFile::ON_UNKNOWN) {
        if (isPresentLocally(entry.localState)) {
            // First time both sides meet: the row's hash is the local content's.
            KXFile::State local = entry.localState;
            KXFile::State remote = KXFile::ON_REMOTE;
            const bool serverHashKnown = KXFile::isContentHash(server.hash());
            if (!serverHashKnown) {
                local = KXFile::ON_UNKNOWN;  // compared when the download arrives
            } else if (server.hash() != entry.hash()) {
                local = KXFile::ON_MODIFIED;
                remote = KXFile::ON_MODIFIED;
            }
            journal().update(
                entry,
                [server, local, remote, serverHashKnown](KXFile& row) {
                    row.localState = local;
                    row.remoteState = remote;
                    takeServerFields(row, server);
                    // The local content's hash would read as the server's on the next local listing,
                    // which would then take the two different files for one synced version.
                    if (!serverHashKnown)
                        row.hash(KXHash());
                },
                true);
            return;
        }
        const bool takeHash = entry.localState == KXFile::ON_UNKNOWN;
        journal().update(
            entry,
            [server, takeHash](KXFile& row) {
                row.remoteState = KXFile::ON_REMOTE;
                takeServerFields(row, server);
                if (takeHash)
                    row.hash(server.hash());
            },
            true);
        return;
    }
    if (entry.remoteState == KXFile::ON_DELETED) {
        // The file is on the server again: a version this side has not seen.
        journal().update(
            entry,
            [server](KXFile& row) {
                row.remoteState = KXFile::ON_MODIFIED;
                takeServerFields(row, server);
            },
            true);
        return;
    }
    if (!isPresentRemotely(entry.remoteState))
        return;
    if (entry.localState == KXFile::ON_MODIFIED &&
        (entry.etag != server.etag || entry.remoteState == KXFile::ON_MODIFIED) &&
        KXFile::isContentHash(server.hash()) && server.hash() == entry.hash()) {
        // Changed on both sides to one content (a download placed whose row was never written, the
        // same edit made on both): synced, not a conflict that would keep a needless local copy.
        journal().update(
            entry,
            [server](KXFile& row) {
                row.localState = KXFile::ON_LOCAL;
                row.remoteState = KXFile::ON_REMOTE;
                takeServerFields(row, server);
            },
            true);
        return;
    }
    if (entry.etag != server.etag) {
        // A new value (the file was replaced) or any other version (even a lower one, a rollback) is
        // a change on the server.
        journal().update(
            entry,
            [server](KXFile& row) {
                row.remoteState = KXFile::ON_MODIFIED;
                takeServerFields(row, server);
            },
            true);
        return;
    }
    const bool link = entry.shareLink.empty() && !server.shareLink.empty();
    const bool display = entry.displayName.empty() && !server.displayName.empty();
    const bool type = entry.resourceType.empty() && !server.resourceType.empty();
    if (!link && !display && !type)
        return;
    journal().update(
        entry,
        [server, link, display, type](KXFile& row) {
            if (link)
                row.shareLink = server.shareLink;
            if (display)
                row.displayName = server.displayName;
            if (type)
                row.resourceType = server.resourceType;
        },
        false);
}

void KXDiffFileDatabaseToRemote::inRight(const KXFile& entry) {
    const KXFile server = entry;
    journal().update(
        entry,
        [server](KXFile& row) {
            row.remoteState = KXFile::ON_REMOTE;
            row.etag = server.etag;
            row.modified = server.modified;
            row.size = server.size;
        },
        true);
}

void takeServerFields(KXFile& row, const KXFile& server) {
    row.etag = server.etag;
    row.modified = server.modified;
    row.size = server.size;
    row.shareLink = server.shareLink;
    row.displayName = server.displayName;
    row.resourceType = server.resourceType;
}

}  // namespace kx
