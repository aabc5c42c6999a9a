// What an upload from the sync folder costs over curl: a 256 MiB file sent by the server executor's
// uploadFile (the PUT through the progress stream while the bytes sent are hashed, then the
// metadata read and the journal row), against `curl -T` of the same file, to Apache with mod_dav on
// 127.0.0.1. Target: at least 0.8 of curl's rate.
#include "core/src/KXContextInstance.h"
#include "core/src/modules/KXCommandsProcessor.h"
#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "corelib/fs/RVInputFilesStream.h"
#include "tests/support/RecordingListener.h"
#include "webdav/KXWebdavClient.h"

#include "bench/support/BenchApache.h"
#include "bench/support/BenchComparison.h"
#include "bench/support/BenchFile.h"
#include "bench/support/BenchTransfer.h"

#include <benchmark/benchmark.h>

#include <exception>
#include <filesystem>
#include <string>

namespace {

using brindle::bench::BenchApache;
using brindle::bench::benchFile;
constexpr size_t kFileSize = brindle::bench::kBenchFileSize;
constexpr int kRepetitions = 9;

struct Server {
    BenchApache apache;
    brindle::bench::BenchFolder local;
};

Server& server() {
    static Server instance;
    return instance;
}

bool usable(benchmark::State& state) { return brindle::bench::usableOrSkip(state, server().apache, server().apache.started()); }

void BM_ExecutorUpload(benchmark::State& state) {
    if (!usable(state))
        return;
    namespace fs = std::filesystem;
    const std::string root = server().local.dir + "/executor/";
    std::error_code error;
    fs::create_directories(root + "app", error);
    rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector);
    rv::RVAutoPtr<kx::KXContextInstance> context(new kx::KXContextInstance(rv::fs::RVPath(root + "app/")));
    rv::RVAutoPtr<brindle::test::RecordingListener> events(new brindle::test::RecordingListener);
    context->setNotificationListener(events);
    KXWebdavClient client;
    if (!client.init(server().apache.url(), "", "", true)) {
        state.SkipWithError("cannot open the session");
        return;
    }
    rv::RVAutoPtr<kx::module::KXCommandsProcessor> executor(
        new kx::module::KXCommandsProcessor(client, rv::fs::RVPath("/webdav/bench/")));
    executor->setContext(context);
    // An update of a file the server has: Apache's tags name no revision the journal keeps, so the
    // PUT goes without a condition, as it does for a row without a tag.
    kx::KXFile record{rv::fs::RVPath("executor-put.bin")};
    record.localState = kx::KXFile::ON_MODIFIED;
    record.remoteState = kx::KXFile::ON_REMOTE;
    for (auto _ : state) {
        state.PauseTiming();
        context->files()->remove(record);
        events->clear();
        state.ResumeTiming();
        auto* stream = new rv::RVInputFilesStream(rv::fs::RVFile(benchFile().path), true);
        std::string failure;
        try {
            executor->uploadFile(record, stream, rv::RVCancellationToken::None, nullptr);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        stream->releaseRef();
        state.PauseTiming();
        kx::KXFile stored;
        if (failure.empty() &&
            (!context->files()->tryGetRecord(record, stored) || stored.size != kFileSize || stored.hash().isEmpty()))
            failure = "the upload was not recorded whole";
        state.ResumeTiming();
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_ExecutorUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRepetitions);

void BM_CurlUpload(benchmark::State& state) {
    if (usable(state))
        brindle::bench::curlUploads(state, server().apache.url() + "/webdav/bench/curl-put.bin");
}
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRepetitions);

BRINDLE_BENCH_COMPARE({"256 MiB upload from the sync folder: executor / curl -T, speed", "BM_ExecutorUpload",
                       "BM_CurlUpload", brindle::bench::RatioKind::Speed, brindle::bench::atLeast(0.8)});

}  // namespace
