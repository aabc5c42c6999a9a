#include "corelib/fs/RVOutputFileStream.h"

#include <fcntl.h>
#include <unistd.h>

#include "corelib/RVLog.h"
#include "corelib/fs/internal/RVFdIO.h"

namespace rv {

namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask

}  // namespace

RVOutputFileStream::RVOutputFileStream(const fs::RVFile& file, bool append)
    : path(file.path()), appending(append) {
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

void RVOutputFileStream::startWriteBack() {
    if (!open || failure || totalWriteSize <= writeBackFrom)
        return;
    // Offsets count from the start only when the file was truncated; an appending stream starts
    // the write-back of the whole file.
    const off_t from = appending ? 0 : static_cast<off_t>(writeBackFrom);
    const off_t length = appending ? 0 : static_cast<off_t>(totalWriteSize - writeBackFrom);
    // A write-back that does not start only leaves more to sync(), which reports its failures.
    if (::sync_file_range(descriptor, from, length, SYNC_FILE_RANGE_WRITE) == 0)
        writeBackFrom = totalWriteSize;
}

void RVOutputFileStream::reset() {}

bool RVOutputFileStream::sync() {
    if (!open || failure)
        return false;
    if (!fs::internal::syncChecked(descriptor))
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
