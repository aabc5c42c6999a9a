#include "corelib/fs/RVOutputFileStream.h"

#include <fcntl.h>
#include <unistd.h>

#include "corelib/RVLog.h"
#include "corelib/fs/internal/RVFdIO.h"

namespace rv {

namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask

}  // namespace

RVOutputFileStream::RVOutputFileStream(const fs::RVFile& file, bool append) : path(file.path()) {
    const int mode = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    descriptor = ::open(path.c_str(), mode, kNewFileMode);
    open = descriptor >= 0;
    failure = !open;
}

RVOutputFileStream::~RVOutputFileStream() {
    if (open && !close())
        RV_LOG_ERROR("Cannot write file {0} completely\n", path);
}

void RVOutputFileStream::reserve(size_t) {}

bool RVOutputFileStream::write(const char* data, size_t length) {
    if (!open || failure)
        return false;
    if (!fs::internal::writeAll(descriptor, data, length)) {
        failure = true;
        return false;
    }
    totalWriteSize += length;
    return true;
}

void RVOutputFileStream::flush() {}

void RVOutputFileStream::reset() {}

bool RVOutputFileStream::sync() {
    if (!open || failure)
        return false;
    if (::fsync(descriptor) != 0)
        failure = true;
    return !failure;
}

bool RVOutputFileStream::close() {
    if (!open)
        return false;
    open = false;
    flush();
    if (!fs::internal::closeChecked(descriptor))
        failure = true;
    return !failure;
}

}  // namespace rv
