// What the client's transfers cost over curl: a 256 MiB file downloaded into a file and uploaded
// from one, through the client and through `curl -o` / `curl -T`, against Apache with mod_dav on
// 127.0.0.1. Target: the client moves the bytes at least 0.9 times as fast as curl, each way.
#include "webdav/KXWebdavClient.h"

#include "bench/support/BenchComparison.h"
#include "bench/support/BenchFile.h"
#include "bench/support/BenchTransfer.h"
#include "corelib/fs/RVInputFilesStream.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <string>

namespace {

using brindle::bench::benchFile;
using brindle::bench::kServedBenchFile;
constexpr size_t kFileSize = brindle::bench::kBenchFileSize;
// A repetition moves 256 MiB once, a second or less: enough of them that the band is narrow beside
// the targets' margin on a busy machine.
constexpr int kRepetitions = 15;

brindle::bench::BenchServedFile& server() { return brindle::bench::servedFile(); }

bool usable(benchmark::State& state) {
    return brindle::bench::usableOrSkip(state, server().apache, server().ready);
}

// Writes the body into a file with write(2), as curl -o does.
class FileSink : public rv::RVOutputStreamBase<unsigned char> {
public:
    explicit FileSink(const std::string& path) : fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
    ~FileSink() override {
        if (fd >= 0)
            close(fd);
    }
    void reserve(size_t) override {}
    bool write(const unsigned char* data, size_t length) override {
        while (length > 0) {
            const ssize_t done = ::write(fd, data, length);
            if (done <= 0)
                return false;
            data += done;
            length -= static_cast<size_t>(done);
            totalWriteSize += static_cast<size_t>(done);
        }
        return true;
    }
    void flush() override {}
    using rv::RVIStream::reset;
    void reset() override {}

private:
    int fd;
};

std::string sessionUrl() { return server().apache.url(); }

void BM_ClientGet(benchmark::State& state) {
    if (!usable(state))
        return;
    KXWebdavClient client;
    if (!client.init(sessionUrl(), "", "", true)) {
        state.SkipWithError("cannot open the session");
        return;
    }
    const std::string target = server().local.dir + "/client-get.bin";
    for (auto _ : state) {
        auto* sink = new FileSink(target);
        try {
            client.get(kServedBenchFile, *sink);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
        if (sink->getTotalWriteSize() != kFileSize)
            state.SkipWithError("short download");
        sink->releaseRef();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_ClientGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRepetitions);

void BM_CurlGet(benchmark::State& state) {
    if (usable(state))
        brindle::bench::curlDownloads(state, sessionUrl() + kServedBenchFile, server().local.dir + "/curl-get.bin");
}
BENCHMARK(BM_CurlGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRepetitions);

void BM_ClientPut(benchmark::State& state) {
    if (!usable(state))
        return;
    KXWebdavClient client;
    if (!client.init(sessionUrl(), "", "", true)) {
        state.SkipWithError("cannot open the session");
        return;
    }
    for (auto _ : state) {
        auto* stream = new rv::RVInputFilesStream(rv::fs::RVFile(benchFile().path), true);
        try {
            client.put(*stream, "/webdav/bench/client-put.bin");
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
        stream->releaseRef();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_ClientPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRepetitions);

void BM_CurlPut(benchmark::State& state) {
    if (usable(state))
        brindle::bench::curlUploads(state, sessionUrl() + "/webdav/bench/curl-put.bin");
}
BENCHMARK(BM_CurlPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRepetitions);

BRINDLE_BENCH_COMPARE({"256 MiB get: client / curl -o, speed", "BM_ClientGet", "BM_CurlGet",
                       brindle::bench::RatioKind::Speed, brindle::bench::atLeast(0.9)});
BRINDLE_BENCH_COMPARE({"256 MiB put: client / curl -T, speed", "BM_ClientPut", "BM_CurlPut",
                       brindle::bench::RatioKind::Speed, brindle::bench::atLeast(0.9)});

}  // namespace
