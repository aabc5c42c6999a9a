// An input stream over bytes held in memory, for server downloads of the test server and for
// commands whose content the test makes up. `failAfter` cuts the data short (failed() set) after
// that many bytes, as a broken connection would.
#pragma once

#include <algorithm>
#include <cstring>
#include <future>
#include <limits>
#include <string>

#include "corelib/fs/RVStream.h"

namespace brindle::test {

class MemoryInputStream : public rv::RVInputStreamBase<unsigned char> {
public:
    explicit MemoryInputStream(std::string bytes, size_t failAfter = std::numeric_limits<size_t>::max())
        : content(std::move(bytes)), cut(failAfter) {
        valid = true;
        fixedSize = content.size();
    }

    size_t read(unsigned char* buffer, size_t length) override {
        const size_t end = std::min(content.size(), cut);
        const size_t count = std::min(length, end - std::min(end, position));
        if (count == 0) {
            atEnd = true;
            failure = position < content.size();
            return 0;
        }
        std::memcpy(buffer, content.data() + position, count);
        position += count;
        readCount += count;
        atEnd = position >= content.size();
        return count;
    }

    std::future<size_t> readAsync(unsigned char* buffer, size_t length,
                                  std::function<void(unsigned char*, unsigned long)> onChunk) override {
        std::promise<size_t> result;
        try {
            while (const size_t count = read(buffer, length))
                onChunk(buffer, count);
            result.set_value(readCount);
        } catch (...) {
            result.set_exception(std::current_exception());
        }
        return result.get_future();
    }

    bool eof() const override { return atEnd; }
    using rv::RVIStream::reset;
    void reset() override {
        position = 0;
        readCount = 0;
        atEnd = content.empty();
        failure = false;
    }

private:
    std::string content;
    size_t cut;
    size_t position = 0;
    bool atEnd = false;
};

}  // namespace brindle::test
