// An input stream over one regular file, for uploads and content hashes. The size is fixed when the
// stream is made and never read past; a file that turns out shorter (truncated meanwhile), a read
// error or a file that cannot be reopened ends the data with failed() set. The file is opened on the
// first read or reset and stays open until the stream is destroyed. Nothing is thrown for I/O.
#pragma once

#include <string>

#include "corelib/fs/RVFile.h"
#include "corelib/fs/RVStream.h"

namespace rv {

class RVInputFilesStream : public RVInputStreamBase<unsigned char> {
public:
    // Not a readable regular file: the stream is invalid and nothing is logged. With `lock` the
    // file's lock handle is taken (it never locks on this platform).
    RVInputFilesStream(const fs::RVFile& file, bool lock);
    ~RVInputFilesStream() override;
    RVInputFilesStream(const RVInputFilesStream&) = delete;
    RVInputFilesStream& operator=(const RVInputFilesStream&) = delete;

    size_t read(unsigned char* buffer, size_t length) override;
    std::future<size_t> readAsync(unsigned char* buffer, size_t length,
                                  std::function<void(unsigned char*, unsigned long)> onChunk) override;
    bool eof() const override { return atEnd; }
    using RVIStream::reset;
    void reset() override;

private:
    int descriptor = -1;
    fs::RVFileLock lock;
    std::string path;
    bool atEnd = false;
};

}  // namespace rv
