#include "corelib/fs/RVAtomicFileWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>

#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/fs/internal/RVFdIO.h"

namespace rv::fs {

namespace {

// Names already taken by another writer are skipped; this many collisions in a row means something
// else is wrong (a full or read-only directory reports its own errno first).
constexpr int kTemporaryNameAttempts = 100;
// What a kept mode carries over: the permission bits, never the set-id bits, which belong to the
// content they were set on.
constexpr mode_t kPermissionBits = 0777;

constexpr char kTemporarySuffix[] = ".tmp";

std::string fileNameOf(const std::string& target) { return target.substr(target.find_last_of('/') + 1); }

std::string temporaryNameFor(const std::string& target) {
    static std::atomic<uint64_t> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string directory = internal::parentOf(target);
    // Hidden and unmistakable, in the target's own directory so that the rename never crosses a
    // file system.
    return RVString::format("{0}/.{1}.{2:x}{3:x}{4}", directory, fileNameOf(target), random() & 0xffffffu,
                            counter.fetch_add(1), kTemporarySuffix);
}

// True for a name temporaryNameFor gives for a target called `name`.
bool isTemporaryNameOf(const std::string& entry, const std::string& name) {
    const std::string prefix = "." + name + ".";
    const size_t suffixLength = std::strlen(kTemporarySuffix);
    if (entry.size() <= prefix.size() + suffixLength || entry.compare(0, prefix.size(), prefix) != 0 ||
        entry.compare(entry.size() - suffixLength, suffixLength, kTemporarySuffix) != 0)
        return false;
    for (size_t i = prefix.size(); i < entry.size() - suffixLength; ++i)
        if (std::isxdigit(static_cast<unsigned char>(entry[i])) == 0)
            return false;
    return true;
}

// Removes the entry `name` of directoryFd when it is a regular file whose lock no one holds.
bool removeWhenUnlocked(int directoryFd, const char* name, const std::string& shownPath) {
    int fd = ::openat(directoryFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool removed = false;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        removed = ::unlinkat(directoryFd, name, 0) == 0;
        if (!removed)
            RV_LOG_ERROR("Cannot remove the stale temporary file {0}: {1}\n", shownPath, std::strerror(errno));
    }
    // Opened to look at and lock only: nothing written is lost with a failed close.
    static_cast<void>(internal::closeChecked(fd));
    return removed;
}

}  // namespace

RVAtomicFileWriter::RVAtomicFileWriter(const RVPath& targetPath, mode_t mode, ExistingMode existing)
    : target(targetPath.toString()), existingMode(existing) {
    if (targetPath.isDirectoryPath())
        return;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        std::string candidate = temporaryNameFor(target);
        fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            temporary = std::move(candidate);
            // Marks the temporary as in use until this process lets go of it. Where the file system
            // has no locks, no one else can take one either, and the temporary counts as in use.
            static_cast<void>(::flock(fd, LOCK_EX | LOCK_NB));
            return;
        }
        if (errno != EEXIST)
            return;
    }
}

RVAtomicFileWriter::~RVAtomicFileWriter() { abandon(); }

bool RVAtomicFileWriter::write(const char* data, size_t length) {
    if (fd < 0 || failed)
        return false;
    if (!internal::writeAll(fd, data, length))
        failed = true;
    return !failed;
}

bool RVAtomicFileWriter::commit() {
    if (fd < 0 || failed) {
        abandon();
        return false;
    }
    if (existingMode == ExistingMode::Keep && !takeModeOfTarget()) {
        abandon();
        return false;
    }
    const bool synced = internal::syncChecked(fd);
    if (!internal::closeChecked(fd) || !synced || !internal::renameChecked(temporary, target)) {
        abandon();
        return false;
    }
    temporary.clear();
    // The content is in place; a directory that cannot be synced only risks the rename after a power
    // loss, but the caller must not record a durable state on our word then.
    return internal::syncParentDirectory(target);
}

bool RVAtomicFileWriter::takeModeOfTarget() const {
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) != 0)
        return errno == ENOENT;  // nothing is replaced: the new file's own mode stands
    // A link or anything else is replaced by a plain file, which keeps the mode it was created with.
    if (!S_ISREG(existing.st_mode))
        return true;
    return ::fchmod(fd, existing.st_mode & kPermissionBits) == 0;
}

void RVAtomicFileWriter::abandon() noexcept {
    // The temporary is thrown away, so a failed close loses nothing that was promised.
    static_cast<void>(internal::closeChecked(fd));
    if (!temporary.empty()) {
        if (::unlink(temporary.c_str()) != 0)
            RV_LOG_ERROR("Cannot remove temporary file {0}\n", temporary);
        temporary.clear();
    }
}

bool writeFileAtomically(const RVPath& target, std::string_view content, mode_t mode) {
    RVAtomicFileWriter writer(target, mode);
    return writer.write(content.data(), content.size()) && writer.commit();
}

size_t removeStaleTemporaries(const RVPath& targetPath) {
    const std::string target = targetPath.toString();
    const std::string directory = internal::parentOf(target);
    const std::string name = fileNameOf(target);
    if (name.empty())
        return 0;
    const int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0)
        return 0;
    DIR* listing = ::fdopendir(directoryFd);
    if (listing == nullptr) {
        int unused = directoryFd;
        static_cast<void>(internal::closeChecked(unused));  // read-only directory handle
        return 0;
    }
    size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (isTemporaryNameOf(entry->d_name, name) &&
            removeWhenUnlocked(directoryFd, entry->d_name, directory + "/" + entry->d_name))
            ++removed;
    }
    ::closedir(listing);
    if (removed > 0)
        RV_LOG_INFO("Removed {0} stale temporary files of {1}\n", removed, target);
    return removed;
}

}  // namespace rv::fs
