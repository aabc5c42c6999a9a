// Replaces a file so that a crash or a failed write leaves either its old or its complete new
// content, never a mix: the bytes go into a temporary file beside the target, which commit() fsyncs,
// closes, renames over the target and makes durable with an fsync of the directory. A writer that is
// destroyed without a successful commit removes its temporary and leaves the target untouched; one
// killed before that leaves it behind, locked by nothing, for removeStaleTemporaries to find.
// One thread at a time; nothing is thrown for I/O failures, they come back as false.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "corelib/fs/RVPath.h"

namespace rv::fs {

class RVAtomicFileWriter {
public:
    // The mode the new content gets when the target already exists as a regular file.
    enum class ExistingMode {
        Replace,  // `mode` less the umask, as for a new file
        Keep,     // the permission bits of the file being replaced, read at commit
    };

    // The temporary is created at once (exclusively, with `mode` less the umask); isOpen() tells
    // whether that worked. The target must be a file path.
    explicit RVAtomicFileWriter(const RVPath& target, mode_t mode = 0666,
                                ExistingMode existing = ExistingMode::Replace);
    ~RVAtomicFileWriter();
    RVAtomicFileWriter(const RVAtomicFileWriter&) = delete;
    RVAtomicFileWriter& operator=(const RVAtomicFileWriter&) = delete;

    [[nodiscard]] bool isOpen() const { return fd >= 0; }
    // False once any write failed; the writer then refuses to commit.
    [[nodiscard]] bool write(const char* data, size_t length);
    [[nodiscard]] bool commit();
    // Drops the temporary; the target keeps its old content.
    void abandon() noexcept;

    const std::string& temporaryPath() const { return temporary; }
    // The descriptor of the temporary, for code that fills it by other means (fstat, sendfile).
    int descriptor() const { return fd; }

private:
    [[nodiscard]] bool takeModeOfTarget() const;

    std::string target;
    std::string temporary;
    int fd = -1;
    bool failed = false;
    ExistingMode existingMode;
};

// Writes `content` as the whole new content of `target`, atomically as above.
[[nodiscard]] bool writeFileAtomically(const RVPath& target, std::string_view content, mode_t mode = 0666);

// Removes the temporaries of `target` that writers killed before commit or abandon left beside it.
// A live writer, in this process or another, holds a lock on its temporary, which the system drops
// with the process: only unlocked temporaries go. Returns how many went; a failed removal is logged.
size_t removeStaleTemporaries(const RVPath& target);

}  // namespace rv::fs
