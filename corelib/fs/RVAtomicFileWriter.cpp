#include "corelib/fs/RVAtomicFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

std::string temporaryNameFor(const std::string& target) {
    static std::atomic<uint64_t> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string directory = internal::parentOf(target);
    const std::string name = target.substr(target.find_last_of('/') + 1);
    // Hidden and unmistakable, in the target's own directory so that the rename never crosses a
    // file system.
    return RVString::format("{0}/.{1}.{2:x}{3:x}.tmp", directory, name, random() & 0xffffffu,
                            counter.fetch_add(1));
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

}  // namespace rv::fs
