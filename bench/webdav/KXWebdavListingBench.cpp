// What parsing a listing costs the client: `ls` of a collection of 10,000 files (PROPFIND depth 1,
// every answer made into a record) against curl fetching the same PROPFIND answer from Apache with
// mod_dav on 127.0.0.1 without reading it. Target: at most 1.3 times curl's time.
#include "webdav/KXWebdavClient.h"

#include "bench/support/BenchApache.h"
#include "bench/support/BenchComparison.h"
#include "bench/support/BenchFile.h"
#include "bench/support/BenchProcess.h"
#include "webdav/KXWebDavACL.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using brindle::bench::BenchApache;
// Both the number of files made on the server and the number each client listing must return, so
// the two stay in step.
constexpr int kFiles = 10000;
// A repetition is one listing each way, under a second: many are cheap.
constexpr int kRepetitions = 20;
constexpr const char* kCurl = "/usr/bin/curl";
constexpr const char* kCollection = "/webdav/bench/many/";

// The properties the client's listings ask for, namespace and name, for curl's request body.
std::string propfindBody() {
    const char* const ns = KXWebDavACL::kPrivateNamespace;
    const std::vector<std::pair<std::string, std::string>> names = {
        {"DAV:", "resourcetype"},   {"DAV:", "getlastmodified"},  {"DAV:", "getcontenttype"},
        {"DAV:", "getetag"},        {ns, "filehash"},             {"DAV:", "getcontentlength"},
        {ns, "collectionowner"},    {ns, "collectionid"},         {ns, "filepublicurl"},
        {"DAV:", "displayname"}};
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<propfind xmlns=\"DAV:\"><prop>\n";
    // Each element sets its own default namespace, which overrides the DAV: one on propfind, so no
    // prefix is needed even for the private names.
    for (const auto& [space, name] : names)
        body += "<" + name + " xmlns=\"" + space + "\"/>\n";
    return body + "</prop></propfind>\n";
}

struct Server {
    // An early return or a failed step leaves ready false, which usable() turns into a skipped
    // benchmark.
    Server() {
        if (!apache.started())
            return;
        namespace fs = std::filesystem;
        const std::string dir = apache.collectionDir() + "/many";
        std::error_code error;
        fs::create_directories(dir, error);
        // Only create_directories sets the error, so a failure there means no file is written.
        // Names run from file-00000.txt to file-09999.txt, all of one length.
        for (int i = 0; i < kFiles && !error; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/file-%05d.txt", i);
            std::ofstream(dir + name) << "file " << i << "\n";
        }
        bodyPath = local.dir + "/propfind.xml";
        // The temporary stream closes at the end of the statement, so the body is on disk before
        // curl reads it.
        std::ofstream(bodyPath) << propfindBody();
        ready = !error && apache.giveToRunUser(dir);
    }
    BenchApache apache;
    brindle::bench::BenchFolder local;
    std::string bodyPath;
    bool ready = false;
};

Server& server() {
    // Built on the first call and shared by both benchmarks and their repetitions. usable() makes
    // that call ahead of the timed loop, so the setup is not measured.
    static Server instance;
    return instance;
}

bool usable(benchmark::State& state) {
    return brindle::bench::usableOrSkip(state, server().apache, server().ready);
}

void BM_ClientLs(benchmark::State& state) {
    if (!usable(state))
        return;
    // The session is opened before the loop and stays out of the time.
    KXWebdavClient client;
    if (!client.init(server().apache.url(), "", "", true)) {
        state.SkipWithError("cannot open the session");
        return;
    }
    for (auto _ : state) {
        try {
            // The records are also freed inside the iteration, so their destruction is part of the
            // measured cost.
            const std::vector<KXWebdavResource> listed = client.ls(kCollection, true);
            // An entry for the collection itself would make 10,001 and fail the run.
            if (listed.size() != static_cast<size_t>(kFiles))
                state.SkipWithError(("listed " + std::to_string(listed.size()) + " files").c_str());
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
    }
}
BENCHMARK(BM_ClientLs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRepetitions);

// The time includes starting the curl process. With --fail an HTTP error gives a nonzero exit
// status, which runProgram reports as false.
void BM_CurlPropfind(benchmark::State& state) {
    if (!usable(state))
        return;
    for (auto _ : state)
        if (!brindle::bench::runProgram({kCurl, "-sS", "--fail", "-X", "PROPFIND", "-H", "Depth: 1", "-H",
                                         "Content-Type: application/xml", "--data-binary", "@" + server().bodyPath,
                                         "-o", "/dev/null", server().apache.url() + kCollection}))
            state.SkipWithError("curl failed");
}
// Wall time is needed because curl's work happens in a child process, outside this thread's CPU
// time.
BENCHMARK(BM_CurlPropfind)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRepetitions);

// The names must match the registered benchmarks. If curl takes 100 ms, the client may take up to
// 130 ms.
BRINDLE_BENCH_COMPARE({"ls of 10,000 files: client / curl PROPFIND, time", "BM_ClientLs", "BM_CurlPropfind",
                       brindle::bench::RatioKind::Time, brindle::bench::atMost(1.3)});

}  // namespace
