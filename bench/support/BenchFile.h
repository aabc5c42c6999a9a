// Scratch space for the benchmarks: a large file of fixed bytes for the read benchmarks, written
// once per run and removed at exit, and a fresh folder removed with everything in it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace brindle::bench {

constexpr size_t kBenchFileSize = 256u * 1024 * 1024;  // bytes
constexpr size_t kBenchBufferSize = 1024u * 1024;      // bytes per read

class BenchFile {
public:
    BenchFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "brindle-bench-XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0)
            std::abort();
        path = pattern;
        std::vector<char> block(kBenchBufferSize);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131);
        for (size_t written = 0; written < kBenchFileSize; written += block.size())
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                std::abort();
        close(fd);
    }
    ~BenchFile() { unlink(path.c_str()); }

    std::string path;
};

class BenchFolder {
public:
    BenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "brindle-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir = pattern;
    }
    ~BenchFolder() {
        std::error_code ignored;  // a leftover temporary folder harms nothing
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
};

inline const BenchFile& benchFile() {
    static const BenchFile file;
    return file;
}

}  // namespace brindle::bench
