// What one request per file costs the client: 2,000 files of 1 to 8 KiB in 20 folders, each folder
// made and each file uploaded, then each downloaded, serially on one session, against one keep-alive
// Python http.client connection sending the same requests to Apache with mod_dav on 127.0.0.1.
// Target: at most 1.3 times Python's time each way, which one extra round trip per file would break.
#include "webdav/KXWebdavClient.h"

#include "bench/support/BenchApache.h"
#include "bench/support/BenchComparison.h"
#include "bench/support/BenchFile.h"
#include "bench/support/BenchProcess.h"
#include "corelib/fs/RVInputFilesStream.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using brindle::bench::BenchApache;
constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 100;
constexpr size_t kMinFileSize = 1024;      // bytes
constexpr size_t kFileSizeSpread = 7168;   // bytes: sizes run from 1 KiB to 8 KiB
// A download pass takes a second or two and gets many repetitions; an upload pass takes longer.
constexpr int kDownloadRepetitions = 20;
constexpr int kUploadRepetitions = 10;
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kDownloadCollection = "/webdav/bench/down/";

// An absolute path from the build: __FILE__ may be relative to the folder the compiler ran in (ccache
// with a base_dir makes it so), which is not the folder the benchmark runs in.
constexpr const char* kPythonScript = BRINDLE_BENCH_SMALL_FILES_SCRIPT;

struct LocalFile {
    std::string folder;  // "d07"
    std::string name;    // "f0712.bin"
    std::string path;    // on disk
    size_t size = 0;
};

std::string numbered(char prefix, int number, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%c%0*d", prefix, width, number);
    return text;
}

// The local tree both sides upload, and a copy of it in place on the server for the downloads.
struct Server {
    Server() {
        namespace fs = std::filesystem;
        std::error_code error;
        for (int f = 0; f < kFolders; ++f) {
            const std::string folder = numbered('d', f, 2);
            fs::create_directories(local.dir + "/" + folder, error);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                const int index = f * kFilesPerFolder + i;
                LocalFile file{folder, numbered('f', index, 4) + ".bin", "", 0};
                file.path = local.dir + "/" + folder + "/" + file.name;
                // A spread of sizes that repeats nothing in step with the folders.
                file.size = kMinFileSize + (static_cast<size_t>(index) * 2654435761u) % (kFileSizeSpread + 1);
                std::string bytes(file.size, '\0');
                for (size_t b = 0; b < bytes.size(); ++b)
                    bytes[b] = static_cast<char>((b * 31 + static_cast<size_t>(index)) & 0xff);
                std::ofstream(file.path, std::ios::binary) << bytes;
                files.push_back(file);
            }
        }
        if (!apache.started())
            return;
        const std::string down = apache.collectionDir() + "/down";
        fs::copy(local.dir, down, fs::copy_options::recursive, error);
        ready = !error && apache.giveToRunUser(down);
    }

    // A new collection name for each upload pass; the passes' trees are removed outside the timing.
    std::string nextUploadCollection(const char* side) { return std::string(side) + std::to_string(++passes); }

    void removeUploaded(const std::string& collection) {
        std::error_code ignored;  // a leftover tree only takes room until Apache's folder goes
        std::filesystem::remove_all(apache.collectionDir() + "/" + collection, ignored);
    }

    BenchApache apache;
    brindle::bench::BenchFolder local;
    std::vector<LocalFile> files;
    bool ready = false;
    int passes = 0;
};

Server& server() {
    static Server instance;
    return instance;
}

bool usable(benchmark::State& state) {
    return brindle::bench::usableOrSkip(state, server().apache, server().ready);
}

class CountingSink : public rv::RVOutputStreamBase<unsigned char> {
public:
    void reserve(size_t) override {}
    bool write(const unsigned char*, size_t length) override {
        totalWriteSize += length;
        return true;
    }
    void flush() override {}
    using rv::RVIStream::reset;
    void reset() override { totalWriteSize = 0; }
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool openClient(benchmark::State& state, KXWebdavClient& client) {
    if (client.init(server().apache.url(), "", "", true))
        return true;
    state.SkipWithError("cannot open the session");
    return false;
}

// The Python side's own measure of its requests, so its interpreter's start is not counted.
bool runReference(benchmark::State& state, const char* mode, const std::string& remote) {
    const std::string url = server().apache.url();
    const std::string port = url.substr(url.rfind(':') + 1);
    return brindle::bench::runTimedReference(state, {kPython, kPythonScript, mode, port, server().local.dir, remote});
}

void BM_ClientUpload(benchmark::State& state) {
    if (!usable(state))
        return;
    KXWebdavClient client;
    if (!openClient(state, client))
        return;
    for (auto _ : state) {
        const std::string collection = server().nextUploadCollection("client");
        const std::string remote = "/webdav/bench/" + collection + "/";
        const auto start = std::chrono::steady_clock::now();
        try {
            bool made = client.mkdir(remote);
            std::string folder;
            for (const LocalFile& file : server().files) {
                if (file.folder != folder) {
                    folder = file.folder;
                    made = client.mkdir(remote + folder + "/") && made;
                }
                auto* stream = new rv::RVInputFilesStream(rv::fs::RVFile(file.path), true);
                client.put(*stream, remote + folder + "/" + file.name);
                stream->releaseRef();
            }
            if (!made)
                state.SkipWithError("mkdir failed");
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
        state.SetIterationTime(secondsSince(start));
        server().removeUploaded(collection);
    }
}
BENCHMARK(BM_ClientUpload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(kUploadRepetitions);

void BM_PythonUpload(benchmark::State& state) {
    if (!usable(state))
        return;
    for (auto _ : state) {
        const std::string collection = server().nextUploadCollection("python");
        runReference(state, "up", "/webdav/bench/" + collection + "/");
        server().removeUploaded(collection);
    }
}
BENCHMARK(BM_PythonUpload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(kUploadRepetitions);

void BM_ClientDownload(benchmark::State& state) {
    if (!usable(state))
        return;
    KXWebdavClient client;
    if (!openClient(state, client))
        return;
    const std::string remote = kDownloadCollection;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        try {
            for (const LocalFile& file : server().files) {
                auto* sink = new CountingSink;
                client.get(remote + file.folder + "/" + file.name, *sink);
                const bool whole = sink->getTotalWriteSize() == file.size;
                sink->releaseRef();
                if (!whole) {
                    state.SkipWithError("short download");
                    break;
                }
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
        state.SetIterationTime(secondsSince(start));
    }
}
BENCHMARK(BM_ClientDownload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(kDownloadRepetitions);

void BM_PythonDownload(benchmark::State& state) {
    if (!usable(state))
        return;
    for (auto _ : state)
        runReference(state, "down", kDownloadCollection);
}
BENCHMARK(BM_PythonDownload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(kDownloadRepetitions);

BRINDLE_BENCH_COMPARE({"2,000 small files up: client / http.client, time", "BM_ClientUpload", "BM_PythonUpload",
                       brindle::bench::RatioKind::Time, brindle::bench::atMost(1.3)});
BRINDLE_BENCH_COMPARE({"2,000 small files down: client / http.client, time", "BM_ClientDownload",
                       "BM_PythonDownload", brindle::bench::RatioKind::Time, brindle::bench::atMost(1.3)});

}  // namespace
