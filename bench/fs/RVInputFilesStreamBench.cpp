// What the file stream costs over plain read(2): a 256 MiB file read whole with a 1 MiB buffer,
// both ways in one run, from the page cache (the first pass of each warms it). Target: the stream
// reads at least 0.9 times as fast as read(2).
#include "corelib/fs/RVInputFilesStream.h"

#include "bench/support/BenchComparison.h"
#include "bench/support/BenchFile.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using brindle::bench::benchFile;
constexpr size_t kFileSize = brindle::bench::kBenchFileSize;
constexpr size_t kBufferSize = brindle::bench::kBenchBufferSize;

void BM_PlainRead(benchmark::State& state) {
    const std::string& path = benchFile().path;
    std::vector<unsigned char> buffer(kBufferSize);
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        size_t total = 0;
        for (ssize_t got; (got = read(fd, buffer.data(), buffer.size())) > 0;)
            total += static_cast<size_t>(got);
        close(fd);
        if (total != kFileSize)
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InputFilesStream(benchmark::State& state) {
    const std::string& path = benchFile().path;
    std::vector<unsigned char> buffer(kBufferSize);
    for (auto _ : state) {
        auto* stream = new rv::RVInputFilesStream(rv::fs::RVFile(path), true);
        stream->reset();  // as the uploader does before a body: opens the file
        size_t total = 0;
        for (size_t got; (got = stream->read(buffer.data(), buffer.size())) > 0;)
            total += got;
        if (total != kFileSize || stream->failed())
            state.SkipWithError("short read");
        stream->releaseRef();
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_InputFilesStream)->Unit(benchmark::kMillisecond)->UseRealTime();

BRINDLE_BENCH_COMPARE({"256 MiB read: file stream / read(2), speed", "BM_InputFilesStream", "BM_PlainRead",
                       brindle::bench::RatioKind::Speed, brindle::bench::atLeast(0.9)});

}  // namespace
