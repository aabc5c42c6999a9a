/*
 * Carries out on the local sync folder what commands ask for: it creates and deletes folders and
 * files and brings in downloads, and keeps the journal behind files() in step. Before a regular
 * file is deleted or replaced, its content is compared with the hash the journal holds for the
 * synced version; what differs stays or is moved to a copy, and its folder is marked through
 * updateMemdb. A download runs from the stream into a cache file, is hashed on the way, is renamed
 * to its target and only then gets its row. A context has to be set before commands are processed,
 * since the journal, the cache folder and the listener all come from it.
 */
#include "core/src/modules/KXLocalCommandsProcessor.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "core/src/common/KXLocalCopy.h"
#include "core/src/modules/KXSyncKestrixDownloadStream.h"
#include "core/src/modules/internal/KXCrashPointForTesting.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/crypto/RVHash.h"
#include "corelib/crypto/RVSHA256Ctx.h"
#include "corelib/fs/RVFile.h"
#include "corelib/fs/RVOutputFileStream.h"

namespace kx {

namespace {

// Reads errno at the moment of the call, so it has to come before any other call that may
// overwrite the value.
std::string systemError() { return std::strerror(errno); }

// "Docs" and "Docs/" both give "Docs/"; the root stays "".
std::string asFolder(const std::string& relative) {
    if (relative.empty() || relative.back() == '/')
        return relative;
    return relative + '/';
}

// Removes a download's cache file unless the download was placed; the file may be open still,
// which unlink does not mind.
class CacheFileGuard {
public:
    explicit CacheFileGuard(std::string cachePath) : path(std::move(cachePath)) {}
    ~CacheFileGuard() {
        // ENOENT is no error here: the guard is set up before the cache file is created, so a
        // download that fails early has nothing to remove.
        if (!kept && ::unlink(path.c_str()) != 0 && errno != ENOENT)
            RV_LOG_ERROR("Cannot remove the cache file {0}: {1}\n", path, systemError());
    }
    // A copy would unlink the same path a second time, possibly after the original was told to
    // keep the file.
    CacheFileGuard(const CacheFileGuard&) = delete;
    CacheFileGuard& operator=(const CacheFileGuard&) = delete;
    void keep() { kept = true; }

private:
    std::string path;
    bool kept = false;
};

// What a stream that stopped short failed with: the download stream keeps what its GET threw.
[[noreturn]] void rethrowStreamFailure(const rv::RVIInputStreamBase<unsigned char>& stream, const KXFile& file) {
    if (const auto* download = dynamic_cast<const KXSyncKestrixDownloadStream*>(&stream)) {
        // The stored exception goes on with its own type; the general one below serves other kinds
        // of stream and a download stream that holds no exception.
        if (const std::exception_ptr failure = download->failure())
            std::rethrow_exception(failure);
    }
    throw rv::RVException(rv::RVString::format("The download of {0} failed", file.path), 0);
}

}  // namespace

KXLocalCommandsProcessor::KXLocalCommandsProcessor(const rv::fs::RVPath& root) { setPath(root); }

void KXLocalCommandsProcessor::setContext(const rv::RVAutoPtr<KXContextInstance>& newContext) {
    // A null context is accepted here and reported by requireContext when a command first needs
    // it.
    context = newContext.get();
}

void KXLocalCommandsProcessor::setPath(const rv::fs::RVPath& root) {
    rootPath = root;
    // Other methods append relative paths directly to the text of the root, so it has to end in a
    // slash.
    rootPath.makeDirectory();
}

// An empty probe brings back the real query: downloadFile asks the file system whenever none is
// set.
void KXLocalCommandsProcessor::setFreeSpaceProbeForTesting(FreeSpaceProbe probe) { freeSpaceProbe = std::move(probe); }

// The hook runs between the look that found no entry at the target and the rename, which is the
// gap in which a user can create the same name.
void KXLocalCommandsProcessor::setBeforePlacingNewFileForTesting(std::function<void(const std::string&)> hook) {
    beforePlacingNewFile = std::move(hook);
}

KXContextInstance& KXLocalCommandsProcessor::requireContext() const {
    if (context == nullptr)
        throw rv::RVNullPointerException("The local executor has no context", 0);
    return *context;
}

// The command handlers fetch the listener before they change the disk, so a context without one
// fails with the sync folder untouched.
rv::RVAutoPtr<KXIContextNotificationListener> KXLocalCommandsProcessor::listener() const {
    rv::RVAutoPtr<KXIContextNotificationListener> events = requireContext().notification();
    if (!events)
        throw rv::RVNullPointerException("The context has no notification listener", 0);
    return events;
}

rv::fs::RVPath KXLocalCommandsProcessor::destinationOf(const KXFile& record) const {
    return rv::fs::RVPath::joinInside(rootPath, record.path);
}

// Walks from the root through the parent folders of the record. False means that one of them is
// missing and the entry is gone with it, so the delete commands go on to clear the row. A link or
// a file in the way throws instead, which leaves the row alone.
bool KXLocalCommandsProcessor::wayIsThere(const KXFile& record) const {
    std::string path = rootPath.toString();
    const std::string parent = record.getParentDir();
    size_t start = 0;
    while (start < parent.size()) {
        // Each part of the parent has to end in a slash for the walk to advance: with "a/b/" the
        // first pass looks at "a" below the root and moves start to 2, the second looks at "a/b"
        // and moves it to 4, which ends the loop.
        const size_t end = parent.find('/', start);
        path.append(parent, start, end - start);
        start = end + 1;
        struct stat info {};
        // lstat shows a link as a link; stat would follow it and could accept a folder outside the
        // sync folder.
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT)
                return false;
            throw rv::RVException(rv::RVString::format("Cannot look at {0}: {1}", path, systemError()), 0);
        }
        if (!S_ISDIR(info.st_mode))
            throw rv::RVException(rv::RVString::format("Cannot reach {0}: {1}", record.path,
                                                       rv::fs::wayErrorText(S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR)),
                                  0);
        path += '/';
    }
    return true;
}

// Warns the user and logs as soon as it is called, so call it only where the result is thrown.
// Callers pass systemError() as the argument, which reads errno before the listener can change it.
rv::RVException KXLocalCommandsProcessor::placingFailure(const KXFile& record, const std::string& why) const {
    listener()->notify(KXIContextNotificationListener::NOTIFY_WARNING,
                       rv::RVString::format("Cannot download file to {0}", record.path));
    RV_LOG_ERROR("Downloading file to {0} -> cannot move from cache to destination: {1}\n",
                 rootPath.toString() + record.path, why);
    return rv::RVException(rv::RVString::format("Cannot download file to {0}: {1}", record.path, why), 0);
}

// Creates the missing folders one level at a time and checks each before going below it. On
// failure the reason is put in why, and the folders made so far stay. An empty path succeeds
// without doing anything.
bool KXLocalCommandsProcessor::makeRealFolders(const std::string& relativeFolder, std::string& why) const {
    std::string path = rootPath.toString();
    size_t start = 0;
    while (start < relativeFolder.size()) {
        size_t end = relativeFolder.find('/', start);
        // The last part may come without a slash: for "a/b" the second pass ends at 3, start
        // becomes 4 and the loop stops.
        if (end == std::string::npos)
            end = relativeFolder.size();
        path.append(relativeFolder, start, end - start);
        start = end + 1;
        // EEXIST is let through because the lstat below decides whether the entry is a real
        // folder. The mode 0777 is narrowed by the umask of the process.
        if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            why = systemError();
            return false;
        }
        // mkdir follows no link, but an entry already there may be one, or a file.
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            why = systemError();
            return false;
        }
        if (!S_ISDIR(info.st_mode)) {
            why = rv::fs::wayErrorText(S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR);
            return false;
        }
        path += '/';
    }
    return true;
}

// Gives no hash for a missing entry, a link, a folder or a file that cannot be read. The callers
// take that as a mismatch, so such an entry is not deleted or overwritten as a synced one.
std::optional<std::string> KXLocalCommandsProcessor::plainFileHash(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    KXFile file;
    file.absolutePath = path;
    try {
        return file.computeLocalHash().value;
    } catch (const std::exception& e) {
        RV_LOG_INFO("Cannot read {0}: {1}; it counts as changed\n", path, e.what());
        return std::nullopt;
    }
}

// The test that comes before a file is deleted or replaced. The row has to exist, be marked as
// present locally and hold a hash, and the present content has to give that same hash; a row
// without a hash can vouch for nothing. The file is read in full, but only after the row has
// passed.
bool KXLocalCommandsProcessor::isSyncedVersion(const KXFile& record, const std::string& absolutePath) {
    KXFile stored;
    if (!requireContext().files()->tryGetRecord(record, stored) || stored.localState != KXFile::ON_LOCAL ||
        stored.hash().value.empty())
        return false;
    const std::optional<std::string> local = plainFileHash(absolutePath);
    return local && *local == stored.hash().value;
}

void KXLocalCommandsProcessor::markFolderOf(const KXFile& record) {
    std::string path = record.path;
    // The slash has to go before the name is taken: "a/b/" is cut to "a/b", which gives "b" as the
    // name to mark in its parent folder.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    requireContext().files()->updateMemdb(rv::fs::RVPath(record.getParentDir()), rv::fs::RVPath(path).getFileName());
}

void KXLocalCommandsProcessor::restamp(const KXFile& record) {
    KXFile stored;
    // The empty change alters no field. The lookup before it keeps a path without a row from
    // getting one, since update is also the call that records new downloads and folders.
    if (requireContext().files()->tryGetRecord(record, stored))
        requireContext().files()->update(record, [](KXFile&) {}, true);
}

// ---- Folders ---------------------------------------------------------------------------------

void KXLocalCommandsProcessor::process(const cmd::KXCCreateDir& command) {
    const KXFile& record = command.file;
    KXContextInstance& ctx = requireContext();
    auto events = listener();
    const rv::fs::RVPath target = destinationOf(record);
    struct stat info {};
    // Only decides whether the creation is logged. A folder that is already there passes
    // makeRealFolders as well, so the command can be repeated.
    if (::lstat(target.toString().c_str(), &info) != 0)
        RV_LOG_INFO("Creating local dir {0}\n", record.path);
    std::string why;
    if (!makeRealFolders(asFolder(record.path), why) || !rv::fs::foldersBelowAreReal(rootPath, target)) {
        events->notify(KXIContextNotificationListener::NOTIFY_WARNING,
                       rv::RVString::format("Cannot create local dir {0}", record.path));
        throw rv::RVException(rv::RVString::format("Cannot create local dir {0}: {1}", record.path, why), 0);
    }
    // Recorded once the folder stands, since a row marked ON_LOCAL without a folder on disk would
    // read as a local deletion.
    const KXFile written = ctx.files()->update(
        record, [](KXFile& row) { row.localState = KXFile::ON_LOCAL; }, true);
    events->directoryCreated(written);
}

void KXLocalCommandsProcessor::process(const cmd::KXCDeleteDir& command) {
    const KXFile& record = command.file;
    KXContextInstance& ctx = requireContext();
    auto events = listener();
    RV_LOG_INFO("Deleting local directory {0}\n", record.path);
    const rv::fs::RVPath target = destinationOf(record);
    std::string folderText = target.toString();
    // With a slash at the end, lstat would follow a link to a folder and report the folder;
    // without it the link itself is seen and kept.
    while (folderText.size() > 1 && folderText.back() == '/')
        folderText.pop_back();
    struct stat info {};
    if (!wayIsThere(record)) {
        // Gone with a folder above it.
    } else if (::lstat(folderText.c_str(), &info) != 0) {
        if (errno != ENOENT)
            throw rv::RVException(
                rv::RVString::format("Cannot look at local dir {0}: {1}", record.path, systemError()), 0);
    } else if (!S_ISDIR(info.st_mode)) {
        // A folder command never deletes a file or a link: it stays and is looked at again.
        RV_LOG_INFO("Kept {0}: not a real folder\n", record.path);
        restamp(record);
        markFolderOf(record);
        return;
    } else if (!clearFolder(asFolder(record.path))) {
        // clearFolder has already written the row and the marks for what stays, so neither the row
        // is removed nor a deletion reported.
        return;
    }
    // Reached when the folder was cleared now or was already gone, so repeating the command still
    // brings the journal in line.
    ctx.files()->removeDirectory(record);
    events->directoryDeleted(record);
}

// Deletes depth first and returns true only when the folder itself is gone; its own row is then
// left for the caller to remove. The relative path has to end in a slash, as names are appended to
// it. If "Docs/" holds a synced a.txt and an edited b.txt, a.txt goes with its row, b.txt stays,
// and the false result keeps every folder above as well.
bool KXLocalCommandsProcessor::clearFolder(const std::string& relative) {
    KXContextInstance& ctx = requireContext();
    const std::string folder = rootPath.toString() + relative;
    bool empty = true;
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    // The names are collected before anything is deleted, because it is unspecified whether a
    // directory iterator sees changes made while it runs.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    if (error) {
        RV_LOG_ERROR("Cannot list local dir {0}: {1}; it stays\n", relative, error.message());
        // The entries listed before the error are still handled, but the folder counts as not
        // empty and stays.
        empty = false;
    }
    for (const std::filesystem::path& entry : entries) {
        const std::string name = entry.filename().string();
        const std::string absolute = entry.string();
        struct stat info {};
        if (::lstat(absolute.c_str(), &info) != 0) {
            RV_LOG_ERROR("Cannot look at {0}: {1}; it stays\n", absolute, systemError());
            empty = false;
        } else if (S_ISDIR(info.st_mode)) {
            const std::string inside = relative + name + "/";
            if (clearFolder(inside))
                ctx.files()->removeDirectory(KXFile(rv::fs::RVPath(inside)));
            else
                empty = false;
        } else {
            const KXFile file{rv::fs::RVPath(relative + name)};
            if (!S_ISREG(info.st_mode) || !isSyncedVersion(file, absolute)) {
                RV_LOG_INFO("Kept {0}: not the version the journal knows as synced\n", file.path);
                empty = false;
            } else if (::unlink(absolute.c_str()) != 0) {
                RV_LOG_ERROR("Cannot delete local file {0}: {1}\n", absolute, systemError());
                empty = false;
            } else {
                // The row goes right after its file, so a failure further on leaves no row for a
                // file that was deleted here.
                ctx.files()->remove(file);
            }
        }
    }
    if (empty) {
        // rmdir refuses a folder that is not empty, so an entry created after the listing survives
        // and the folder is treated as kept.
        if (::rmdir(folder.c_str()) == 0)
            return true;
        RV_LOG_ERROR("Cannot delete local dir {0}: {1}\n", relative, systemError());
    }
    // What stays is to be created on the server again.
    KXFile kept{rv::fs::RVPath(relative)};
    kept.isDirectory = true;
    ctx.files()->update(
        kept,
        [](KXFile& row) {
            row.localState = KXFile::ON_LOCAL;
            row.remoteState = KXFile::ON_UNKNOWN;
        },
        true);
    // The folder is marked in itself, with an empty name, and then by name in its parent.
    ctx.files()->updateMemdb(rv::fs::RVPath(relative), std::string());
    markFolderOf(kept);
    return false;
}

// Used by place when a folder holds the name of the file to be placed. If the move fails it throws
// before any row is touched; after a successful move the name is free and the loop in place looks
// again.
void KXLocalCommandsProcessor::setFolderAside(const KXFile& record) {
    const std::optional<std::string> copy = moveToLocalCopy(rootPath, record.path);
    if (!copy)
        throw placingFailure(record, "a folder is in the way and cannot be set aside");
    // Its rows would read as deleted here and take their server entries with them: what the folder
    // holds is new under its new name, and goes up as such.
    KXFile folder{rv::fs::RVPath(asFolder(record.path))};
    folder.isDirectory = true;
    requireContext().files()->removeDirectory(folder);
    RV_LOG_INFO("Kept the local folder {0} as {1}\n", record.path, *copy);
    markFolderOf(record);
    markTree(asFolder(*copy));
}

// Marks the given folder and each real folder found below it, because the content has no rows
// under its new name. Files are not marked one by one. A listing error is only logged, as the move
// itself is already done.
void KXLocalCommandsProcessor::markTree(const std::string& relativeFolder) {
    KXFileStorage& journal = *requireContext().files();
    journal.updateMemdb(rv::fs::RVPath(relativeFolder), std::string());
    const std::filesystem::path top = rootPath.toString() + relativeFolder;
    std::error_code error;
    // The iterator follows no link to a folder.
    for (std::filesystem::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind;
        // symlink_status keeps a link to a folder from counting as one. For the folder "New/" and
        // an entry "a/b" below it, the marked path is "New/a/b/".
        if (it->symlink_status(kind).type() == std::filesystem::file_type::directory)
            journal.updateMemdb(rv::fs::RVPath(relativeFolder + it->path().lexically_relative(top).generic_string() + "/"),
                                std::string());
    }
    if (error)
        RV_LOG_ERROR("Cannot list all of {0}: {1}; the rest is found when its folders change or at the next start\n",
                     relativeFolder, error.message());
}

// ---- Files -------------------------------------------------------------------------------------

void KXLocalCommandsProcessor::process(const cmd::KXCDeleteFile& command) {
    const KXFile& record = command.file;
    KXContextInstance& ctx = requireContext();
    auto events = listener();
    const rv::fs::RVPath target = destinationOf(record);
    const std::string path = target.toString();
    struct stat info {};
    if (!wayIsThere(record)) {
        // Gone with a folder above it.
    } else if (::lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT)
            throw rv::RVException(rv::RVString::format("Cannot look at local file {0}: {1}", record.path, systemError()),
                                  0);
    } else if (S_ISREG(info.st_mode) && isSyncedVersion(record, path)) {
        RV_LOG_INFO("Deleting local file {0}\n", path);
        if (::unlink(path.c_str()) != 0)
            throw rv::RVException(rv::RVString::format("Cannot delete local file {0}: {1}", record.path, systemError()),
                                  0);
    } else {
        // Changed, never synced, a folder or a link: it stays and uploads again.
        RV_LOG_INFO("Kept {0}: not the version the journal knows as synced\n", record.path);
        // The row is kept and no deletion is reported, because the file is still there.
        restamp(record);
        markFolderOf(record);
        return;
    }
    // A file that was already missing ends here too, so a repeated command still clears the row
    // and reports the deletion.
    ctx.files()->remove(record);
    events->itemDeleted(record);
}

void KXLocalCommandsProcessor::process(const cmd::KXCMovePath&) {}

void KXLocalCommandsProcessor::process(const cmd::KXCCreateFile& command, cmd::KXCancellationToken token) {
    RV_LOG_INFO("Downloading file to {0}\n", command.file.path);
    // The command goes in twice: as the transfer that holds the file and the stream, and as the
    // command that progress is reported for.
    download(command, command, token);
}

void KXLocalCommandsProcessor::process(const cmd::KXCUpdateFile& command, cmd::KXCancellationToken token) {
    RV_LOG_INFO("Updating file to {0}\n", command.file.path);
    download(command, command, token);
}

void KXLocalCommandsProcessor::download(const cmd::KXCFileTransfer& command, const cmd::KXILocalCommand& progressPart,
                                        cmd::KXCancellationToken token) {
    downloadFile(command.file, command.stream.get(), kDownloadBufferBytes, token,
                 [&progressPart](double fraction) { emitProgress(progressPart, fraction); });
}

// The checks for space, for the way to the target and for write access come before the stream is
// started, so a download that cannot end well costs no transfer. After that come the cache file,
// the placement, the sync of the folder and the row, in this order.
void KXLocalCommandsProcessor::downloadFile(const KXFile& file, rv::RVIInputStreamBase<unsigned char>* stream,
                                            size_t bufferSize, cmd::KXCancellationToken token,
                                            const std::function<void(double)>& progress) {
    KXContextInstance& ctx = requireContext();
    if (stream == nullptr)
        throw rv::RVNullPointerException(rv::RVString::format("No content for the download of {0}", file.path), 0);
    const uint64_t size = stream->getFixedSize();
    const uint64_t freeBytes =
        freeSpaceProbe ? freeSpaceProbe(rootPath) : rv::fs::RVFile(rootPath).getUsableFreeSpace();
    if (freeBytes < size + kFreeSpaceMarginBytes) {
        rv::RVOutOfStorageException full("Not enought space to download file.", 2);
        // The exception carries the bare size, without the margin used in the test, so available
        // may be larger than required.
        full.required = size;
        full.available = freeBytes;
        throw full;
    }
    const rv::fs::RVPath target = destinationOf(file);
    const std::string targetText = target.toString();
    // Fetched only to be dropped at the rename, and again at every retry.
    if (const int error = rv::fs::cannotCreateBelow(rootPath, target); error != 0)
        throw placingFailure(file, rv::fs::wayErrorText(error));
    struct stat info {};
    // Only an existing regular file is tested here; a folder or a link at the name is left to
    // place.
    if (::lstat(targetText.c_str(), &info) == 0 && S_ISREG(info.st_mode) && !rv::fs::RVFile(target).canWrite()) {
        RV_LOG_INFO("Downloading file to {0} -> don't have write access => reschedule\n", targetText);
        ctx.files()->update(file, [](KXFile&) {}, true);
        // A file without write access is no failure for the caller: the stream is not started and
        // no begin or end is reported.
        return;
    }
    RV_LOG_INFO("Downloading file to {0}\n", targetText);
    auto events = listener();
    std::string why;
    if (!makeRealFolders(file.getParentDir(), why))
        throw placingFailure(file, why);

    events->beginItemChanged(file);
    const rv::fs::RVPath cacheFile = ctx.getCacheDir(file.path);
    // Stands before the stream starts, so a cancel, a read error or a failed placement takes the
    // partial file with it.
    CacheFileGuard cacheGuard(cacheFile.toString());
    // What fails inside reaches the catch below, which closes the item that beginItemChanged
    // opened; a download that succeeds closes it with endItemChanged.
    try {
        stream->reset(token);
        internal::crashPointForTesting("download-get-begun");
        events->progressItemChanged(file, 0.0);
        // The buffer outlives the call and only grows: after a call with 65536 bytes, one with
        // 4096 reuses it and one with 131072 replaces it.
        if (downloadBufferBytes < bufferSize) {
            downloadBuffer.reset(new unsigned char[bufferSize]);
            downloadBufferBytes = bufferSize;
        }
        unsigned char* const buffer = downloadBuffer.get();

        rv::fs::RVPath cacheFolder = cacheFile;
        cacheFolder.setFileName("");
        rv::fs::RVFile cacheDir(cacheFolder);
        if (!cacheDir.directoryExists() && (!cacheDir.mkdirs() || !cacheDir.directoryExists()))
            throw rv::RVException(rv::RVString::format("Cannot create the cache folder {0}", cacheFolder.toString()), 0);
        rv::RVOutputFileStream out(rv::fs::RVFile(cacheFile), false);
        rv::crypto::RVSHA256Ctx digest;
        uint64_t received = 0;
        uint64_t writeBackStart = 0;
        double reported = 0.0;
        for (;;) {
            if (!token)
                throw rv::RVNullPointerException("The download has no cancellation token", 0);
            // A cancel only leaves the loop here; throwIfCancellationRequested after the loop
            // turns it into an exception.
            if (token->isCancellationRequested() || stream->eof())
                break;
            const size_t count = stream->read(buffer, bufferSize);
            // Tested before the count, so that a failed read that gave no bytes is not taken for
            // the end of the stream.
            if (stream->failed())
                rethrowStreamFailure(*stream, file);
            if (count == 0)
                break;
            if (!out.write(reinterpret_cast<const char*>(buffer), count))
                throw rv::RVException(
                    rv::RVString::format("Cannot write the cache file {0} of {1}", cacheFile.toString(), file.path), 0);
            // Hashing the same buffer that was written saves reading the cache file again.
            if (!digest.update(buffer, count))
                throw rv::RVException(rv::RVString::format("Cannot hash the download of {0}", file.path), 0);
            received += count;
            if (received == count && received < size)
                internal::crashPointForTesting("download-mid-body");
            // Write-back is requested in portions along the way instead of leaving all of it to
            // the sync at the end.
            if (received - writeBackStart >= kWriteBackBytes) {
                out.startWriteBack();
                writeBackStart = received;
            }
            // With a size of 200 and 50 bytes received the fraction is 0.25. A size of 0 gives no
            // total to divide by, so the cap is used from the first block on. The final 1.0 is
            // sent only after the row is written.
            const double fraction =
                size == 0 ? kProgressCap
                          : std::min(static_cast<double>(received) / static_cast<double>(size), kProgressCap);
            if (fraction - reported > kProgressStep) {
                events->progressItemChanged(file, fraction);
                if (progress)
                    progress(fraction);
                reported = fraction;
            }
        }
        // The cancel is tested first, since it also leaves the stream short of its end and would
        // otherwise be reported as a broken download.
        token->throwIfCancellationRequested();
        if (stream->failed())
            rethrowStreamFailure(*stream, file);
        if (!stream->eof())
            throw rv::RVException(rv::RVString::format("The download of {0} stopped before its end", file.path), 0);
        // A size of 0 promises nothing and is not compared; with 1000 announced and 900 received
        // the download fails before it can touch the target.
        if (size != 0 && received != size)
            throw rv::RVException(
                rv::RVString::format("The download of {0} has {1} bytes, not {2}", file.path, received, size), 0);
        if (!digest.finish())
            throw rv::RVException(rv::RVString::format("Cannot hash the download of {0}", file.path), 0);
        // The content has to be on disk before the rename, or a power cut could leave the target
        // name with incomplete bytes.
        if (!out.sync() || !out.close())
            throw rv::RVException(
                rv::RVString::format("Cannot write the cache file {0} of {1}", cacheFile.toString(), file.path), 0);
        // This text is compared with the result of computeLocalHash, in place now and in
        // isSyncedVersion later, so both have to use the same algorithm and the same lower-case
        // spelling.
        const std::string hash =
            rv::crypto::RVHexLowerCase::toText(digest.digest.data, static_cast<size_t>(digest.digest.size));

        // The time is set on the cache file, so the target already has it when the rename makes it
        // visible. A failure is only logged, as the comparison with the synced version rests on
        // the hash.
        if (!file.modified.empty()) {
            std::tm when = file.getModified();
            if (!rv::fs::RVFile(cacheFile).setModifiedDate(&when))
                RV_LOG_ERROR("Cannot set the time of {0}; it keeps the time of its download\n", cacheFile.toString());
        }

        // Placed first, recorded after: a row written for a file that never arrived would read as
        // a local deletion.
        internal::crashPointForTesting("download-cache-complete");
        place(file, cacheFile, target, hash);
        cacheGuard.keep();
        // The rename reaches the disk before the row that vouches for it: after a power cut, a row
        // that outlived its rename would read as a local delete. Recorded as done only once it holds.
        if (!rv::fs::syncFolderOf(target))
            throw placingFailure(file, "its folder cannot be synced: " + systemError());
        internal::crashPointForTesting("download-placed");
        const std::string modified = file.modified;
        const KXHash etag = file.etag;
        // Hash and size come from the bytes received, time and etag from the command's record;
        // together they are what later comparisons start from.
        const KXFile written = ctx.files()->update(
            file,
            [hash, received, modified, etag](KXFile& row) {
                row.localState = KXFile::ON_LOCAL;
                row.remoteState = KXFile::ON_REMOTE;
                row.hash(KXHash(hash, 0));
                row.size = received;
                row.modified = modified;
                row.etag = etag;
            },
            true);
        internal::crashPointForTesting("download-row-written");
        RV_LOG_INFO("Downloading file to {0} done\n", targetText);
        events->progressItemChanged(file, 1.0);
        events->endItemChanged(written);
    } catch (...) {
        // The item ends for the user interface; the failure itself goes on to the queue worker.
        try {
            // The inner try keeps a listener that throws a standard exception from replacing the
            // failure that is passed on below.
            events->itemDeleted(file);
        } catch (const std::exception& e) {
            RV_LOG_ERROR("The end of the download of {0} was not reported: {1}\n", file.path, e.what());
        }
        throw;
    }
}

// Each pass looks at the target anew and either finishes or frees the name and tries again. With
// H1 in the journal and H2 downloaded, a local file with H1 is replaced, one with H2 stays and
// only the cache file goes, and one with H3 is moved to a copy, so that the next pass finds the
// name free.
void KXLocalCommandsProcessor::place(const KXFile& record, const rv::fs::RVPath& cacheFile,
                                     const rv::fs::RVPath& target, const std::string& downloadHash) {
    const std::string path = target.toString();
    const auto fail = [this, &record](const std::string& why) { return placingFailure(record, why); };
    // The folders may have changed while the bytes came.
    rv::fs::RVPath parent = target;
    parent.makeParent();
    if (const int error = rv::fs::wayBelowError(rootPath, parent); error != 0)
        throw fail(rv::fs::wayErrorText(error));
    for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno != ENOENT)
                throw fail(systemError());
            if (beforePlacingNewFile)
                beforePlacingNewFile(path);
            // The user may create the file between the look and the rename: never replace it.
            if (rv::fs::moveNoReplace(cacheFile, target))
                return;
            // Someone took the name after the look. The next pass examines the new entry like any
            // other.
            if (errno == EEXIST)
                continue;
            throw fail(systemError());
        }
        if (S_ISDIR(info.st_mode)) {
            setFolderAside(record);
            continue;
        }
        if (S_ISREG(info.st_mode) && isSyncedVersion(record, path)) {
            // This move may replace its target, which is allowed here because the journal knows
            // the content as synced.
            if (!rv::fs::RVPath::move(cacheFile, target))
                throw fail(systemError());
            return;
        }
        // A file that gave no hash never equals the download, so it goes on to be set aside.
        if (plainFileHash(path) == downloadHash) {
            // The local file already holds the download: only the row is missing.
            if (::unlink(cacheFile.toString().c_str()) != 0)
                RV_LOG_ERROR("Cannot remove the cache file {0}: {1}\n", cacheFile.toString(), systemError());
            return;
        }
        const std::optional<std::string> copy = moveToLocalCopy(rootPath, record.path);
        if (!copy)
            throw fail("the local version cannot be set aside");
        RV_LOG_INFO("Kept the local version of {0} as {1}\n", record.path, *copy);
        markFolderOf(record);
    }
    // Reached only when every attempt found the name taken again. The limit keeps a program that
    // recreates the entry from holding the download here forever.
    throw fail("its name kept being taken");
}

}  // namespace kx
