// What hashing a file through the stream digest costs against OpenSSL over the whole file read into
// one buffer: a 256 MiB file, the read timed on both sides, from the page cache (written just before
// and read once untimed). The stream side uses the 1 MiB buffer the file record hashes with.
// Target: the stream digest at least 0.9 times as fast.
#include "corelib/crypto/RVDigest.h"
#include "corelib/fs/RVInputFilesStream.h"

#include "bench/support/BenchComparison.h"
#include "bench/support/BenchFile.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using brindle::bench::benchFile;
constexpr size_t kFileSize = brindle::bench::kBenchFileSize;
constexpr int kStreamBufferSize = static_cast<int>(brindle::bench::kBenchBufferSize);

// Reads the whole file into `buffer` and hashes it in one call; false when either step failed.
bool hashWholeFile(const std::string& path, unsigned char* buffer, unsigned char* digest) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t total = 0;
    for (ssize_t got; total < kFileSize && (got = read(fd, buffer + total, kFileSize - total)) > 0;)
        total += static_cast<size_t>(got);
    close(fd);
    unsigned int size = 0;
    return total == kFileSize && EVP_Digest(buffer, total, digest, &size, EVP_sha256(), nullptr) == 1;
}

void BM_Sha256WholeBufferEVP(benchmark::State& state) {
    const std::string& path = benchFile().path;
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kFileSize]);
    unsigned char digest[EVP_MAX_MD_SIZE];
    // One untimed pass maps the buffer's pages, so the timing is the read and the digest alone.
    if (!hashWholeFile(path, buffer.get(), digest))
        state.SkipWithError("read or digest failed");
    for (auto _ : state) {
        if (!hashWholeFile(path, buffer.get(), digest))
            state.SkipWithError("read or digest failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Sha256WholeBufferEVP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256StreamDigest(benchmark::State& state) {
    const std::string& path = benchFile().path;
    for (auto _ : state) {
        const std::string hash = rv::crypto::sha256(new rv::RVInputFilesStream(rv::fs::RVFile(path), true),
                                                    kStreamBufferSize);
        if (hash.size() != 64)
            state.SkipWithError("stream digest failed");
        benchmark::DoNotOptimize(hash.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Sha256StreamDigest)->Unit(benchmark::kMillisecond)->UseRealTime();

BRINDLE_BENCH_COMPARE({"SHA-256 of 256 MiB: stream digest / EVP on one buffer, speed", "BM_Sha256StreamDigest",
                       "BM_Sha256WholeBufferEVP", brindle::bench::RatioKind::Speed, brindle::bench::atLeast(0.9)});

}  // namespace
