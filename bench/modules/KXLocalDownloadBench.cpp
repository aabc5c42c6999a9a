// What a download into the sync folder costs over curl: a 256 MiB file streamed through the download
// stream, hashed, written to its cache file, made durable, placed and recorded by the local executor,
// against `curl -o` of the same file, from Apache with mod_dav on 127.0.0.1. Targets: at least 0.8
// of curl's rate; the process's peak memory (VmHWM) during a download at most 16 MiB above what it
// used before, whatever the file's size. A download that exceeds it fails its benchmark.
#include "core/src/KXContextInstance.h"
#include "core/src/modules/KXLocalCommandsProcessor.h"
#include "core/src/modules/KXSyncKestrixDownloadStream.h"
#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "tests/support/RecordingListener.h"
#include "webdav/KXWebdavClient.h"

#include "bench/support/BenchComparison.h"
#include "bench/support/BenchFile.h"
#include "bench/support/BenchMemory.h"
#include "bench/support/BenchTransfer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

namespace {

using brindle::bench::kServedBenchFile;
using brindle::bench::resetPeak;
using brindle::bench::statusKiB;
constexpr size_t kFileSize = brindle::bench::kBenchFileSize;
constexpr int kRepetitions = 5;
// In KiB like the figures from statusKiB: 16 * 1024 = 16,384.
constexpr int64_t kPeakAboveIdleLimitKiB = 16 * 1024;

brindle::bench::BenchServedFile& server() { return brindle::bench::servedFile(); }

bool usable(benchmark::State& state) { return brindle::bench::usableOrSkip(state, server().apache, server().ready); }

// The context, the executor and the session are set up once, outside the loop. Each pass then
// downloads the same served file to the same place, after clearing what an earlier one left.
void BM_ExecutorDownload(benchmark::State& state) {
    if (!usable(state))
        return;
    namespace fs = std::filesystem;
    const std::string root = server().local.dir + "/executor/";
    std::error_code error;
    fs::create_directories(root + "app", error);
    fs::create_directories(root + "sync", error);
    // Registered ahead of the context, so a connector is there for any database it opens.
    rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector);
    rv::RVAutoPtr<kx::KXContextInstance> context(new kx::KXContextInstance(rv::fs::RVPath(root + "app/")));
    context->setNotificationListener(rv::RVAutoPtr<kx::KXIContextNotificationListener>(
        new brindle::test::RecordingListener));
    // The cache lies inside the sync folder and so on its file system, where a finished file can
    // be renamed into place without a second copy.
    context->setCacheDir(rv::fs::RVPath(root + "sync/.kestrix.cache/"));
    rv::RVAutoPtr<kx::KXLocalCommandsProcessor> executor(new kx::KXLocalCommandsProcessor);
    executor->setContext(context);
    executor->setPath(rv::fs::RVPath(root + "sync/"));
    KXWebdavClient client;
    if (!client.init(server().apache.url(), "", "", true)) {
        state.SkipWithError("cannot open the session");
        return;
    }
    // The path is relative to the executor's sync folder; the size matches the one given to the
    // stream below.
    kx::KXFile record{rv::fs::RVPath("big.bin")};
    record.size = kFileSize;
    // Starts at 0, so a peak below the idle figure counts as no growth.
    int64_t worstPeakKiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Repetitions share this folder, so both the file and its row must go, or the executor
        // would meet the previous result. A file that is not there yet is no error.
        fs::remove(root + "sync/big.bin", error);
        context->files()->remove(record);
        // Read just before the peak is reset, so the later VmHWM covers this download and not an
        // earlier, higher peak. For example, 40,000 KiB idle and a peak of 52,288 KiB give 12,288
        // KiB, or 12 MiB.
        const int64_t idle = statusKiB("VmRSS");
        const bool peakReset = resetPeak();
        state.ResumeTiming();
        auto* stream = new kx::KXSyncKestrixDownloadStream(client, rv::fs::RVPath(kServedBenchFile), kFileSize);
        // An exception marks the benchmark as failed but does not leave the pass, so the stream is
        // still released below.
        try {
            executor->downloadFile(record, stream, kx::KXLocalCommandsProcessor::kDownloadBufferBytes,
                                   rv::RVCancellationToken::None, nullptr);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
        stream->releaseRef();
        state.PauseTiming();
        const int64_t peak = statusKiB("VmHWM");
        if (!peakReset || idle < 0 || peak < 0)
            state.SkipWithError("cannot read the memory figures");
        worstPeakKiB = std::max(worstPeakKiB, peak - idle);
        // On failure file_size returns the largest value of its type, so a missing file fails this
        // comparison too. Only the length is checked, not the content.
        if (fs::file_size(root + "sync/big.bin", error) != kFileSize)
            state.SkipWithError("the download was not placed whole");
        // The end of the loop stops the timer, so it has to be running again by then.
        state.ResumeTiming();
    }
    state.counters["peak_above_idle_MiB"] = static_cast<double>(worstPeakKiB) / 1024.0;
    // Exactly 16,384 KiB still passes; 16,385 fails.
    if (worstPeakKiB > kPeakAboveIdleLimitKiB)
        state.SkipWithError("peak memory of a download more than 16 MiB above idle");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
// Wall time is used because waits for the disk and for Apache do not show in this process's CPU
// time.
BENCHMARK(BM_ExecutorDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRepetitions);

// Fetches the same file from the same Apache, but to a target outside the executor's folders, so
// neither side touches the other's result.
void BM_CurlDownload(benchmark::State& state) {
    if (usable(state))
        brindle::bench::curlDownloads(state, server().apache.url() + kServedBenchFile,
                                      server().local.dir + "/curl-download.bin");
}
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRepetitions);

// At 0.8, if curl takes 0.256 s for the file, the executor may take up to 0.32 s.
BRINDLE_BENCH_COMPARE({"256 MiB download into the sync folder: executor / curl -o, speed", "BM_ExecutorDownload",
                       "BM_CurlDownload", brindle::bench::RatioKind::Speed, brindle::bench::atLeast(0.8)});

}  // namespace
