// An input stream over one regular file, for uploads and content hashes. The size is fixed when the
// stream is made and never read past; a file that turns out shorter (truncated meanwhile), a read
// error or a file that cannot be reopened ends the data with failed() set. The file is opened on the
// first read or reset and stays open until the stream is destroyed. Nothing is thrown for I/O.
// A stream made with a root reads only a file reached from that root through real folders and that
// is no symbolic link itself, looked at again at each open: a link is refused like an unreadable
// file, so no content from outside the root is read through one.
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
    // `file` is a path below `root` (RVPath::joinInside made it).
    RVInputFilesStream(const fs::RVPath& root, const fs::RVPath& file, bool lock);
    ~RVInputFilesStream() override;
    RVInputFilesStream(const RVInputFilesStream&) = delete;
    RVInputFilesStream& operator=(const RVInputFilesStream&) = delete;

    size_t read(unsigned char* buffer, size_t length) override;
    std::future<size_t> readAsync(unsigned char* buffer, size_t length,
                                  std::function<void(unsigned char*, unsigned long)> onChunk) override;
    bool eof() const override { return atEnd; }
    using RVIStream::reset;
    void reset() override;

    // The last open was refused for a symbolic link at the file or on the way from the root.
    bool refusedLink() const { return linkRefused; }

private:
    void open(const fs::RVFile& file, bool takeLock);
    int openRegular(size_t* size);

    int descriptor = -1;
    std::string root;  // empty: links are followed
    bool linkRefused = false;
    fs::RVFileLock lock;
    std::string path;
    bool atEnd = false;
};

}  // namespace rv
