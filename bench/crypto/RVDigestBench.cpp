// What hashing a file through the stream digest costs against OpenSSL's EVP streamed over the same
// file in pieces of the same 1 MiB: a 256 MiB file read from the page cache (written just before and
// read once untimed), the read timed on both sides. Each piece stays in the processor's cache
// between its read and its digest on both sides, so the reference is as quick as a streamed hash
// can be. Target: the stream digest at least 0.9 times as fast.
#include "corelib/crypto/RVDigest.h"
#include "corelib/fs/RVInputFilesStream.h"

#include "bench/support/BenchComparison.h"
#include "bench/support/BenchFile.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <errno.h>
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
using brindle::bench::kBenchBufferSize;
constexpr size_t kFileSize = brindle::bench::kBenchFileSize;
constexpr int kStreamBufferSize = static_cast<int>(brindle::bench::kBenchBufferSize);

// Reads the file in kBenchBufferSize pieces, each handed to EVP before the next is read; false when
// a read or a digest step failed, or the file ended short.
bool hashStreamedEVP(const std::string& path, unsigned char* buffer, unsigned char* digest) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = context != nullptr && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    size_t total = 0;
    for (ssize_t got; ok && (got = read(fd, buffer, kBenchBufferSize)) != 0;) {
        if (got < 0) {
            ok = errno == EINTR;
            continue;
        }
        ok = EVP_DigestUpdate(context.get(), buffer, static_cast<size_t>(got)) == 1;
        total += static_cast<size_t>(got);
    }
    close(fd);
    unsigned int size = 0;
    return ok && total == kFileSize && EVP_DigestFinal_ex(context.get(), digest, &size) == 1;
}

void BM_Sha256StreamedEVP(benchmark::State& state) {
    const std::string& path = benchFile().path;
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBenchBufferSize]);
    unsigned char digest[EVP_MAX_MD_SIZE];
    // One untimed pass brings the file into the page cache.
    if (!hashStreamedEVP(path, buffer.get(), digest))
        state.SkipWithError("read or digest failed");
    for (auto _ : state) {
        if (!hashStreamedEVP(path, buffer.get(), digest))
            state.SkipWithError("read or digest failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Sha256StreamedEVP)->Unit(benchmark::kMillisecond)->UseRealTime();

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

BRINDLE_BENCH_COMPARE({"SHA-256 of 256 MiB: stream digest / EVP in 1 MiB pieces, speed", "BM_Sha256StreamDigest",
                       "BM_Sha256StreamedEVP", brindle::bench::RatioKind::Speed, brindle::bench::atLeast(0.9)});

}  // namespace
