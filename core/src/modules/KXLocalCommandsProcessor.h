// The local module's executor: carries out the input queue's commands on the sync folder (create
// and delete folders, delete files, download server files into place) and records each outcome in
// the journal and through the context's notification listener.
//
// What it promises the user's files: every path is joined inside the sync folder and no folder on
// the way may be a symbolic link. A file is replaced or deleted only in the version the journal
// knows as synced (its row at local state 1 with the same content hash), looked at again just
// before; anything else at a download's place (a folder too) is first set aside as its
// " (Local Copy)", and a delete leaves it where it is and marks its folder dirty. A download is
// written into the cache folder, checked (every write, the size, fsync, close), placed with a
// rename, and only then recorded; nothing of a failed or cancelled download stays behind. A failure
// throws, so that the queue worker re-stamps the row, marks the folder and backs the path off; it
// is never recorded as done.
//
// Threads: the process calls and downloadFile run on the input queue's worker, one at a time;
// setContext, setPath and the testing seam only while that queue is stopped. The context is held
// by a plain pointer: it owns the queue that runs this executor, and dropping its last reference on
// the worker thread would end the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/src/KXContextInstance.h"
#include "core/src/common/KXCommandVisitor.h"
#include "core/src/common/KXFile.h"
#include "corelib/RVException.h"
#include "corelib/RVRef.h"
#include "corelib/fs/RVPath.h"
#include "corelib/fs/RVStream.h"

namespace kx {

class KXLocalCommandsProcessor : public cmd::KXILocalCommandVisitor {
public:
    static constexpr size_t kDownloadBufferBytes = 1048576;  // 1 MiB per read of a download
    static constexpr uint64_t kFreeSpaceMarginBytes = 1024;   // kept free beyond a download's size
    static constexpr double kProgressCap = 0.999;             // until the file is in place
    static constexpr double kProgressStep = 0.005;            // smallest change worth an event
    // Bytes of a download between two starts of their write-back, so the disk writes while the
    // bytes still come and the fsync before placing waits only for the tail.
    static constexpr uint64_t kWriteBackBytes = 8 * 1048576;
    // Names taken by other writers while a download is placed, before it gives up.
    static constexpr int kPlaceAttempts = 8;

    // Free bytes of the file system that holds the sync folder.
    using FreeSpaceProbe = std::function<uint64_t(const rv::fs::RVPath& root)>;

    KXLocalCommandsProcessor() = default;
    explicit KXLocalCommandsProcessor(const rv::fs::RVPath& root);

    // Keeps a plain pointer; the context must outlive every command this executor runs.
    void setContext(const rv::RVAutoPtr<KXContextInstance>& newContext);
    // The sync folder, an absolute directory path.
    void setPath(const rv::fs::RVPath& root);
    void setFreeSpaceProbeForTesting(FreeSpaceProbe probe);
    // Called with the destination's absolute path after a download found its place free and just
    // before the rename that puts the new file there.
    void setBeforePlacingNewFileForTesting(std::function<void(const std::string& target)> hook);

    void process(const cmd::KXCCreateDir& command) override;
    void process(const cmd::KXCDeleteDir& command) override;
    void process(const cmd::KXCCreateFile& command, cmd::KXCancellationToken token) override;
    void process(const cmd::KXCUpdateFile& command, cmd::KXCancellationToken token) override;
    void process(const cmd::KXCDeleteFile& command) override;
    // Moves are not carried out locally.
    void process(const cmd::KXCMovePath& command) override;

    // Streams `stream` into the path's cache file while hashing it, checks it, places it at the
    // record's path and writes the row (local 1, remote 2, content hash). A destination the user
    // may not write is only re-stamped. Throws rv::RVOutOfStorageException (code 2) when the free
    // space is below the size plus 1024 bytes, rv::RVOperationCanceledException on cancellation,
    // what the stream failed with, and rv::RVException for anything else that failed.
    void downloadFile(const KXFile& file, rv::RVIInputStreamBase<unsigned char>* stream, size_t bufferSize,
                      cmd::KXCancellationToken token, const std::function<void(double)>& progress);

private:
    KXContextInstance& requireContext() const;
    rv::RVAutoPtr<KXIContextNotificationListener> listener() const;
    // Throws rv::RVInvalidArgumentException for a path that would leave the sync folder.
    rv::fs::RVPath destinationOf(const KXFile& record) const;
    // The folders between the root and the record's own name: true when all are real folders, false
    // when one is missing (the record is gone with it). Throws rv::RVException when one is a link or
    // a file, or cannot be looked at: nothing below it may be touched.
    [[nodiscard]] bool wayIsThere(const KXFile& record) const;
    // Warns the user that a download could not be placed and returns the failure to throw.
    rv::RVException placingFailure(const KXFile& record, const std::string& why) const;
    // Creates the folders of `relativeFolder` ("A/B/") below the root one level at a time, never
    // through a symbolic link; false (errno kept in `why`) when one cannot be had as a real folder.
    [[nodiscard]] bool makeRealFolders(const std::string& relativeFolder, std::string& why) const;
    // The content hash of the plain file at `path`; nothing for anything else or a file that
    // cannot be read, which then counts as changed.
    static std::optional<std::string> plainFileHash(const std::string& path);
    // The file at the record's path is the version its row knows as synced.
    [[nodiscard]] bool isSyncedVersion(const KXFile& record, const std::string& absolutePath);
    void markFolderOf(const KXFile& record);
    void restamp(const KXFile& record);
    // Removes the synced, unchanged entries below `relative` ("Docs/"), deepest first, with their
    // rows; true when the folder itself went. A folder that stays gets the row (1, 0), a new stamp
    // and a dirty mark.
    [[nodiscard]] bool clearFolder(const std::string& relative);
    // Moves the folder at a download's place to its " (Local Copy)" name and forgets the rows below
    // it, so the file takes the name and the folder goes up as new; throws when it cannot be moved.
    void setFolderAside(const KXFile& record);
    // Marks `relativeFolder` ("A/B/") and every folder below it dirty: all of it is new to the diff.
    void markTree(const std::string& relativeFolder);
    // Puts the checked cache file at `target`; see the header comment. Throws when it cannot.
    void place(const KXFile& record, const rv::fs::RVPath& cacheFile, const rv::fs::RVPath& target,
               const std::string& downloadHash);
    void download(const cmd::KXCFileTransfer& command, const cmd::KXILocalCommand& progressPart,
                  cmd::KXCancellationToken token);

    rv::fs::RVPath rootPath;
    KXContextInstance* context = nullptr;  // not counted; see the header comment
    FreeSpaceProbe freeSpaceProbe;         // empty: the disk's own figure
    std::function<void(const std::string&)> beforePlacingNewFile;
    // Kept from one download to the next, and never zero-filled: every byte read is written first.
    std::unique_ptr<unsigned char[]> downloadBuffer;
    size_t downloadBufferBytes = 0;
};

}  // namespace kx
