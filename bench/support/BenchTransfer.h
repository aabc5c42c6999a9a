// What the benchmarks that move the bench file share: Apache serving it as big.bin in its
// collection, with a scratch folder beside it, made once per program; and curl's side of their
// comparisons. curl is the reference every transfer target is measured against, so every program
// runs it the same way: a change here moves every such ratio at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include <benchmark/benchmark.h>

#include "bench/support/BenchApache.h"
#include "bench/support/BenchFile.h"
#include "bench/support/BenchProcess.h"

namespace brindle::bench {

constexpr const char* kCurl = "/usr/bin/curl";
// Where the served bench file is, below the server's address.
constexpr const char* kServedBenchFile = "/webdav/bench/big.bin";

class BenchServedFile {
public:
    BenchServedFile() {
        if (!apache.started())
            return;
        const std::string served = apache.collectionDir() + "/big.bin";
        std::error_code error;
        std::filesystem::copy_file(benchFile().path, served, error);
        ready = !error && apache.giveToRunUser(served);
    }

    BenchApache apache;
    BenchFolder local;
    bool ready = false;  // Apache answers and serves the file
};

// The program's one server, started at its first use.
inline BenchServedFile& servedFile() {
    static BenchServedFile instance;
    return instance;
}

// `curl -o` of `url` into `target`, once per iteration; a failure or a short file skips the
// benchmark.
inline void curlDownloads(benchmark::State& state, const std::string& url, const std::string& target) {
    for (auto _ : state) {
        if (!runProgram({kCurl, "-sS", "--fail", "-o", target, url}))
            state.SkipWithError("curl failed");
        std::error_code error;
        if (std::filesystem::file_size(target, error) != kBenchFileSize)
            state.SkipWithError("short download");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBenchFileSize));
}

// `curl -T` of the bench file to `url`, once per iteration; a failure skips the benchmark.
inline void curlUploads(benchmark::State& state, const std::string& url) {
    for (auto _ : state)
        if (!runProgram({kCurl, "-sS", "--fail", "-o", "/dev/null", "-T", benchFile().path, url}))
            state.SkipWithError("curl failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBenchFileSize));
}

}  // namespace brindle::bench
