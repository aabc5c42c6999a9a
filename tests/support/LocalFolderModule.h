// A local module over a test folder, for tests of the runtime: it lists the folder with the
// product's local listing, reads files for uploads through the stream that refuses links, and its
// executor changes the folder and writes the journal as the local module must.
//
// LocalFolderExecutor: a download is checked for free space (freeSpace overrides the disk's
// figure), written into the context's cache file for its path, stamped with the server's time,
// moved into place, and only then written to the journal (local state 1, remote state 2, content
// hash). Just before a download replaces a local file, the file is compared with its row: only the
// version the journal knows as synced (local state 1, same content hash) is replaced; a file with
// the download's content is only paired with it; any other (changed, unknown, unreadable) is set
// aside as its " (Local Copy)" and its folder marked dirty, so that the copy uploads. A delete
// removes a file only in its synced version, else keeps it and marks its folder; a folder delete
// removes only such files and the folders they leave empty: a folder kept so gets the row (1, 0)
// and a dirty mark, so that the next pass creates it on the server again. Moves do nothing.
// LocalFolderModule: setContext registers the executor in the input queue; setRootDirectory points
// the executor at the folder and the context's cache folder at its ".kestrix.cache/" (the runtime's
// login does that in the product). No watcher: start and stop only answer true.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/src/KXContextInstance.h"
#include "core/src/KXISyncModule.h"
#include "core/src/common/KXLocalCopy.h"
#include "core/src/common/KXSyncLocalDirectoryList.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/fs/RVAtomicFileWriter.h"
#include "corelib/fs/RVFile.h"
#include "corelib/fs/RVInputFilesStream.h"
#include "corelib/fs/RVPath.h"
#include "tests/support/Files.h"
#include "tests/support/Sha256Hex.h"

namespace brindle::test {

class LocalFolderExecutor : public kx::cmd::KXILocalCommandVisitor {
public:
    static constexpr size_t kChunk = 4096;          // bytes read from a download per step
    static constexpr uint64_t kFreeSpaceMargin = 1024;  // bytes kept free beyond a download

    explicit LocalFolderExecutor(kx::KXContextInstance* context) : context(context) {}

    // Set while the queues are stopped.
    void setRoot(const std::string& folder) { root = folder; }

    // Below 0: the disk's own figure.
    std::atomic<int64_t> freeSpace{-1};

    void process(const kx::cmd::KXCCreateDir& command) override {
        const kx::KXFile& record = command.file;
        const rv::fs::RVPath path = destination(record);
        rv::fs::RVFile folder(path);
        if (!folder.directoryExists() && !folder.mkdirs())
            throw rv::RVException("Cannot create local dir " + record.path, 0);
        if (!rv::fs::foldersBelowAreReal(rv::fs::RVPath(root), path))
            throw rv::RVException("Not a real folder inside the sync folder: " + record.path, 0);
        const kx::KXFile written = context->files()->update(
            record, [](kx::KXFile& row) { row.localState = kx::KXFile::ON_LOCAL; }, true);
        notification()->directoryCreated(written);
    }

    void process(const kx::cmd::KXCDeleteDir& command) override {
        const kx::KXFile& record = command.file;
        const rv::fs::RVPath folder = destination(record);
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::symlink_status(folder.toString(), error);
        if (std::filesystem::exists(status)) {
            if (!std::filesystem::is_directory(status) || !rv::fs::foldersBelowAreReal(rv::fs::RVPath(root), folder)) {
                markAgain(record);
                return;
            }
            std::string relative = record.path;
            if (relative.back() != '/')
                relative += '/';
            if (!clearFolder(relative))
                return;
        }
        context->files()->removeDirectory(record);
        notification()->directoryDeleted(record);
    }

    void process(const kx::cmd::KXCCreateFile& command, kx::cmd::KXCancellationToken token) override {
        download(command, token);
    }
    void process(const kx::cmd::KXCUpdateFile& command, kx::cmd::KXCancellationToken token) override {
        download(command, token);
    }

    void process(const kx::cmd::KXCDeleteFile& command) override {
        const kx::KXFile& record = command.file;
        const rv::fs::RVPath target = destination(record);
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(target.toString(), error))) {
            if (!isSyncedVersion(record) || !rv::fs::foldersBelowAreReal(rv::fs::RVPath(root), target)) {
                markAgain(record);
                return;
            }
            if (!std::filesystem::remove(target.toString(), error))
                throw rv::RVException("Cannot delete local file " + record.path + ": " + error.message(), 0);
        }
        context->files()->remove(record);
        notification()->itemDeleted(record);
    }

    void process(const kx::cmd::KXCMovePath&) override {}

private:
    rv::RVAutoPtr<kx::KXIContextNotificationListener> notification() const {
        rv::RVAutoPtr<kx::KXIContextNotificationListener> listener = context->notification();
        if (!listener)
            throw rv::RVNullPointerException("No notification listener", 0);
        return listener;
    }

    // Throws for a path that would leave the folder.
    rv::fs::RVPath destination(const kx::KXFile& record) const {
        return rv::fs::RVPath::joinInside(rv::fs::RVPath(root), record.path);
    }

    void markAgain(const kx::KXFile& record) {
        context->files()->updateMemdb(rv::fs::RVPath(record.getParentDir()), rv::fs::RVPath(record.path).getFileName());
    }

    // The content hash of the plain file at `path`; empty for anything else or a file that cannot
    // be read, which never matches a row.
    static std::string hashOf(const std::string& path) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)))
            return std::string();
        kx::KXFile file;
        file.absolutePath = path;
        try {
            return file.computeLocalHash().value;
        } catch (const std::exception& e) {
            RV_LOG_INFO("Cannot read {0}: {1}; it counts as changed\n", path, e.what());
            return std::string();
        }
    }

    // The file on disk holds what the journal knows as synced (a missing file counts as such).
    bool isSyncedVersion(const kx::KXFile& record) {
        const std::string path = destination(record).toString();
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)))
            return true;
        kx::KXFile stored;
        if (!context->files()->tryGetRecord(record, stored) || stored.localState != kx::KXFile::ON_LOCAL)
            return false;
        const std::string local = hashOf(path);
        return !local.empty() && stored.hash().value == local;
    }

    // Below the folder `relative` ("Docs/"): removes the files in their synced version and the
    // folders left empty, with their rows. True when the folder is empty afterwards; a folder that
    // is not gets the row (1, 0) and a dirty mark.
    bool clearFolder(const std::string& relative) {
        const std::string folder = root + relative;
        bool empty = true;
        std::error_code error;
        std::vector<std::filesystem::directory_entry> entries;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            entries.push_back(entry);
        if (error)
            empty = false;
        for (const auto& entry : entries) {
            const std::string name = entry.path().filename().string();
            const std::filesystem::file_status status = entry.symlink_status(error);
            if (std::filesystem::is_directory(status)) {
                const std::string inside = relative + name + "/";
                if (clearFolder(inside))
                    context->files()->removeDirectory(kx::KXFile(rv::fs::RVPath(inside)));
                else
                    empty = false;
                continue;
            }
            const kx::KXFile file{rv::fs::RVPath(relative + name)};
            if (!isSyncedVersion(file) || !std::filesystem::remove(entry.path(), error)) {
                empty = false;
                continue;
            }
            context->files()->remove(file);
        }
        if (empty && std::filesystem::remove(folder, error))
            return true;
        kx::KXFile kept{rv::fs::RVPath(relative)};
        kept.isDirectory = true;
        context->files()->update(
            kept,
            [](kx::KXFile& row) {
                row.localState = kx::KXFile::ON_LOCAL;
                row.remoteState = kx::KXFile::ON_UNKNOWN;
            },
            true);
        context->files()->updateMemdb(rv::fs::RVPath(relative), std::string());
        markAgain(kept);
        return false;
    }

    void download(const kx::cmd::KXCFileTransfer& command, kx::cmd::KXCancellationToken token) {
        const kx::KXFile& record = command.file;
        kx::KXInputStream* stream = command.stream.get();
        const uint64_t size = stream ? stream->getFixedSize() : 0;
        const int64_t fixedFree = freeSpace;
        const uint64_t available = fixedFree >= 0 ? static_cast<uint64_t>(fixedFree)
                                                  : rv::fs::RVFile(rv::fs::RVPath(root)).getUsableFreeSpace();
        if (available < size + kFreeSpaceMargin) {
            rv::RVOutOfStorageException full("Not enought space to download file.", 2);
            full.required = size;
            full.available = available;
            throw full;
        }
        const rv::fs::RVPath target = destination(record);
        auto listener = notification();
        listener->beginItemChanged(record);
        stream->reset(token);
        listener->progressItemChanged(record, 0.0);

        const rv::fs::RVPath cacheFile = context->getCacheDir(record.path);
        rv::fs::RVPath cacheFolder = cacheFile;
        cacheFolder.setFileName("");
        rv::fs::RVFile cacheDir(cacheFolder);
        if (!cacheDir.directoryExists() && !cacheDir.mkdirs())
            throw rv::RVException("Cannot create the cache folder " + cacheFolder.toString(), 0);
        std::string bytes;
        {
            rv::fs::RVAtomicFileWriter writer(cacheFile);
            unsigned char buffer[kChunk];
            double reported = 0;
            while (!token->isCancellationRequested()) {
                const size_t count = stream->read(buffer, sizeof buffer);
                if (count == 0)
                    break;
                if (!writer.write(reinterpret_cast<const char*>(buffer), count))
                    throw rv::RVException("Cannot write the cache file for " + record.path, 0);
                bytes.append(reinterpret_cast<const char*>(buffer), count);
                const double fraction =
                    size > 0 ? std::min(static_cast<double>(bytes.size()) / static_cast<double>(size), 0.999) : 0.999;
                if (fraction - reported > 0.005) {
                    listener->progressItemChanged(record, fraction);
                    emitProgress(command, fraction);
                    reported = fraction;
                }
            }
            if (token->isCancellationRequested()) {
                listener->itemDeleted(record);
                token->throwIfCancellationRequested();
            }
            if (stream->failed())
                throw KXNetworkException("Download of " + record.path + " cut short", 5);
            if (!writer.commit())
                throw rv::RVException("Cannot write the cache file for " + record.path, 0);
        }
        std::tm when = record.getModified();
        if (when.tm_year != 0 && !rv::fs::RVFile(cacheFile).setModifiedDate(&when))
            RV_LOG_ERROR("Cannot set the time of {0}\n", cacheFile.toString());

        const std::string hash = sha256Hex(bytes);
        rv::fs::RVPath targetFolder = target;
        targetFolder.setFileName("");
        rv::fs::RVFile parent(targetFolder);
        if ((!parent.directoryExists() && !parent.mkdirs()) ||
            !rv::fs::foldersBelowAreReal(rv::fs::RVPath(root), target) || !place(record, cacheFile, target, hash)) {
            std::error_code error;
            std::filesystem::remove(cacheFile.toString(), error);
            listener->notify(kx::KXIContextNotificationListener::NOTIFY_WARNING,
                             rv::RVString::format("Cannot download file to {0}", record.path));
            listener->progressItemChanged(record, 1.0);
            listener->itemDeleted(record);
            return;
        }
        const uint64_t length = bytes.size();
        const std::string modified = record.modified;
        const kx::KXHash etag = record.etag;
        const kx::KXFile written = context->files()->update(
            record,
            [hash, length, modified, etag](kx::KXFile& row) {
                row.localState = kx::KXFile::ON_LOCAL;
                row.remoteState = kx::KXFile::ON_REMOTE;
                row.hash(kx::KXHash(hash, 0));
                row.size = length;
                row.modified = modified;
                row.etag = etag;
            },
            true);
        listener->progressItemChanged(record, 1.0);
        listener->endItemChanged(written);
    }

    // Puts the complete download in the cache file at `target`, looking at the local file just
    // before: its synced version is replaced, a file with the download's content stays (the cache
    // file goes), anything else is first set aside as its " (Local Copy)" and its folder marked.
    // A name that appears meanwhile is looked at again, never replaced. False when the download
    // cannot be placed; the local file then stays as it was.
    bool place(const kx::KXFile& record, const rv::fs::RVPath& cacheFile, const rv::fs::RVPath& target,
               const std::string& downloadHash) {
        for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
            std::error_code error;
            const std::string path = target.toString();
            if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
                if (rv::fs::moveNoReplace(cacheFile, target))
                    return true;
                if (errno == EEXIST)
                    continue;
                RV_LOG_ERROR("Cannot place the download of {0}: {1}\n", record.path, std::strerror(errno));
                return false;
            }
            if (isSyncedVersion(record))
                return rv::fs::RVPath::move(cacheFile, target);
            if (hashOf(path) == downloadHash) {
                std::filesystem::remove(cacheFile.toString(), error);
                return true;
            }
            const std::optional<std::string> copy = kx::moveToLocalCopy(rv::fs::RVPath(root), record.path);
            if (!copy)
                return false;
            RV_LOG_INFO("Kept the local version of {0} as {1}\n", record.path, *copy);
            markAgain(record);
        }
        RV_LOG_ERROR("Cannot place the download of {0}: its name kept being taken\n", record.path);
        return false;
    }

    static constexpr int kPlaceAttempts = 8;  // names taken by other writers while placing

    std::string root;                // with its trailing "/"
    kx::KXContextInstance* context;  // outlives the queue that runs this executor
};

class LocalFolderModule : public kx::KXILocalSyncModule {
public:
    std::string getLocalMountPoint() const override { return std::string(); }
    rv::fs::RVPath getRootDirectory() const override { return rv::fs::RVPath(root); }
    void setRootDirectory(const rv::fs::RVPath& path) override {
        if (!context)
            throw rv::RVNullPointerException("No context", 0);
        rv::fs::RVPath folder = path;
        folder.makeDirectory();
        root = folder.toString();
        context->setCacheDir(rv::fs::RVPath(root + ".kestrix.cache/"));
        executor->setRoot(root);
    }
    bool isRootDirectoryValid(std::vector<rv::fs::RVPath>& files) override {
        std::error_code error;
        if (!std::filesystem::exists(root, error))
            return true;
        bool valid = true;
        for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_directory(error) || context->getBlacklist()->isBlocked(rv::fs::RVPath(name), "__self__"))
                continue;
            files.emplace_back(entry.path().string());
            valid = false;
        }
        return valid;
    }
    rv::RVAutoPtr<kx::cmd::KXILocalCommandVisitor> getCommandsProcessor() override { return executor; }
    // Registers the executor in the input queue; the context must outlive that queue's runs.
    void setContext(rv::RVAutoPtr<kx::KXContextInstance> newContext) override {
        context = newContext.get();
        executor = new LocalFolderExecutor(context);
        context->inputQueue().registerVisitor(getLocalMountPoint(), executor);
    }
    rv::RVAutoPtr<kx::KXIDirectoryList> getDirectoryList(const rv::fs::RVPath& path) override {
        return new kx::KXSyncLocalDirectoryList(path, rv::fs::RVPath(root), context->getBlacklist());
    }
    kx::KXInputStream* getInputStream(const rv::fs::RVPath& path) override {
        const rv::fs::RVPath file = rv::fs::RVPath::joinInside(rv::fs::RVPath(root), path.toString());
        return new rv::RVInputFilesStream(rv::fs::RVPath(root), file, true);
    }
    bool start() override { return true; }
    bool stop(bool) override { return true; }

    LocalFolderExecutor& localExecutor() { return *executor; }

private:
    std::string root;
    kx::KXContextInstance* context = nullptr;  // outlives this module's use
    rv::RVAutoPtr<LocalFolderExecutor> executor;
};

}  // namespace brindle::test
