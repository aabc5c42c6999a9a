#include "corelib/fs/RVAtomicFileWriter.h"

#include <fcntl.h>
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

RVAtomicFileWriter::RVAtomicFileWriter(const RVPath& targetPath, mode_t mode) : target(targetPath.toString()) {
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
    const bool synced = ::fsync(fd) == 0;
    if (!internal::closeChecked(fd) || !synced || ::rename(temporary.c_str(), target.c_str()) != 0) {
        abandon();
        return false;
    }
    temporary.clear();
    // The content is in place; a directory that cannot be synced only risks the rename after a power
    // loss, but the caller must not record a durable state on our word then.
    return internal::syncParentDirectory(target);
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
