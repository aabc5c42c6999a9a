// An output stream into one file (created or truncated, or appended to), for downloads into the
// cache folder. Bytes go to the kernel on every write, so flush() has nothing to push; sync() makes
// them durable. A failed write is sticky: later writes and close() report false, so a file with a
// gap is never taken for a complete one. To replace a file atomically, write it here (or through
// fs::RVAtomicFileWriter), sync(), close() and rename it into place only when all three succeeded.
#pragma once

#include <string>

#include "corelib/fs/RVFile.h"
#include "corelib/fs/RVStream.h"

namespace rv {

class RVOutputFileStream : public RVOutputStreamBase<char> {
public:
    // An open failure is not thrown: every write then returns false.
    RVOutputFileStream(const fs::RVFile& file, bool append);
    // Closes; a failure there is logged, as nobody is left to be told.
    ~RVOutputFileStream() override;
    RVOutputFileStream(const RVOutputFileStream&) = delete;
    RVOutputFileStream& operator=(const RVOutputFileStream&) = delete;

    void reserve(size_t length) override;
    [[nodiscard]] bool write(const char* data, size_t length) override;
    void flush() override;
    // No effect: an output file is not rewound.
    using RVIStream::reset;
    void reset() override;
    // fsync; false when a write failed before or the data cannot be made durable.
    [[nodiscard]] bool sync();
    // Starts writing the bytes written since the last call to the disk, without waiting, so that a
    // large file made durable at its end costs sync() little more than its tail. Reports nothing:
    // sync() still makes every byte durable and reports any failure.
    void startWriteBack();
    // True when every write and the close succeeded; false also when the stream never opened or
    // was closed before.
    [[nodiscard]] bool close();
    [[nodiscard]] bool failed() const { return failure; }

private:
    int descriptor = -1;
    std::string path;
    bool appending = false;
    size_t writeBackFrom = 0;  // bytes of totalWriteSize whose write-back has been started
    bool failure = false;
};

}  // namespace rv
