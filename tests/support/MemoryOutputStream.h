// An output stream that collects a download in memory. `refuseAfter` makes it refuse the blocks that
// come once that many bytes are in, as a full disk would.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

#include "corelib/fs/RVStream.h"

namespace brindle::test {

class MemoryOutputStream : public rv::RVOutputStreamBase<unsigned char> {
public:
    void reserve(size_t) override {}
    bool write(const unsigned char* data, size_t length) override {
        if (bytes.size() >= refuseAfter)
            return false;
        bytes.append(reinterpret_cast<const char*>(data), length);
        totalWriteSize += length;
        return true;
    }
    void flush() override {}
    void reset() override { bytes.clear(); }

    std::string bytes;
    size_t refuseAfter = std::numeric_limits<size_t>::max();
};

}  // namespace brindle::test
