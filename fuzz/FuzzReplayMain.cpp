// Replays saved inputs through a fuzz target without libFuzzer: every file named on the command
// line, and every regular file of every folder named (recursively, names starting with "." skipped),
// goes through LLVMFuzzerTestOneInput once. A broken invariant aborts the process, so ctest reports
// the target as failed; the file that broke it is printed first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

bool isHidden(const fs::path& path) { return path.filename().string().rfind('.', 0) == 0; }

// Files in a stable order, so a failure names the same file on every run.
bool collect(const fs::path& given, std::vector<fs::path>& files) {
    std::error_code error;
    if (fs::is_regular_file(given, error)) {
        files.push_back(given);
        return true;
    }
    if (!fs::is_directory(given, error)) {
        std::fprintf(stderr, "no such file or folder: %s\n", given.c_str());
        return false;
    }
    std::vector<fs::path> found;
    for (auto it = fs::recursive_directory_iterator(given, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        std::error_code typeError;
        if (isHidden(it->path())) {
            if (it->is_directory(typeError))
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(typeError))
            found.push_back(it->path());
    }
    if (error) {
        std::fprintf(stderr, "cannot list %s: %s\n", given.c_str(), error.message().c_str());
        return false;
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
    return true;
}

bool readFile(const fs::path& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i)
        if (!collect(argv[i], files))
            return 2;
    for (const fs::path& file : files) {
        std::vector<uint8_t> bytes;
        if (!readFile(file, bytes)) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 2;
        }
        std::fprintf(stderr, "replaying %s (%zu bytes)\n", file.c_str(), bytes.size());
        // A copy of exactly the file's size, so a read past the input's end is caught.
        const std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(bytes.size(), 1)]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        LLVMFuzzerTestOneInput(exact.get(), bytes.size());
    }
    std::printf("%zu inputs replayed\n", files.size());
    return 0;
}
