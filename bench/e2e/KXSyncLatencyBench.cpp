// How soon a change reaches the other side through the running runtime with both modules against the
// test server, 20 changes each way, one at a time on an idle client: a file written in the sync
// folder (renamed in) until the server holds it (its upload ended, its row written), and a file the server's
// `act` creates (with the change notification it sends) until it is placed in the sync folder.
// Target: median under 1 s each way.
#include "bench/e2e/E2ESync.h"

#include "bench/support/BenchComparison.h"
#include "tests/support/WaitFor.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace brindle::bench::e2e;
namespace fs = std::filesystem;

constexpr int kChanges = 20;
constexpr double kTargetMs = 1000;
constexpr const char* kFolder = "live";
constexpr std::chrono::seconds kStall{60};
// Before each change: the passes the last one caused have run, so each change meets an idle client.
constexpr std::chrono::milliseconds kSettle{300};

struct Sync {
    Sync() {
        client = std::make_unique<E2EClient>(scratch.dir + "/client");
        why = startOverFolder(*client, kFolder, kStall);
        ready = why.empty();
    }

    brindle::bench::BenchFolder scratch;
    std::unique_ptr<E2EClient> client;
    std::string why;
    bool ready = false;
    int changes = 0;
};

Sync& sync() {
    static Sync instance;
    return instance;
}

bool usable(benchmark::State& state) {
    if (!sync().ready) {
        state.SkipWithError(sync().why.c_str());
        return false;
    }
    return noFailure(state, *sync().client);
}

// Times one change: `change` makes it, then the wait for the transfer it causes to end.
template <class Change>
bool timedChange(benchmark::State& state, Change change) {
    E2EClient& client = *sync().client;
    if (!brindle::test::waitFor([&] { return client.queuesEmpty(); }, kStall)) {
        state.SkipWithError("the client is not idle");
        return false;
    }
    std::this_thread::sleep_for(kSettle);
    const size_t ended = client.events->count("endItemChanged");
    const auto start = std::chrono::steady_clock::now();
    if (!change())
        return false;
    const bool arrived = client.events->waitForCount("endItemChanged", ended + 1, kStall);
    state.SetIterationTime(secondsSince(start));
    if (!arrived) {
        state.SkipWithError("the change did not arrive");
        return false;
    }
    return noFailure(state, client);
}

void BM_LocalChangeReachesServer(benchmark::State& state) {
    if (!usable(state))
        return;
    for (auto _ : state) {
        const std::string name = std::string(kFolder) + "/local-" + std::to_string(++sync().changes) + ".txt";
        const std::string text = "written here " + name;
        // Written beside the sync folder and renamed in, as an editor saves: the change is one
        // event of the whole content, never a half-written file the watcher might see first.
        const std::string outside = sync().scratch.dir + "/next.txt";
        std::ofstream out(outside, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            state.SkipWithError("cannot write the file");
            break;
        }
        if (!timedChange(state, [&] {
                std::error_code error;
                fs::rename(outside, sync().client->syncDir + name, error);
                if (error)
                    state.SkipWithError("cannot move the file into the sync folder");
                return !error;
            }))
            break;
        if (serverNode(name).value("size", int64_t{-1}) != static_cast<int64_t>(text.size())) {
            state.SkipWithError("the server does not hold the file");
            break;
        }
    }
}
BENCHMARK(BM_LocalChangeReachesServer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(kChanges);

void BM_ServerChangeIsPlaced(benchmark::State& state) {
    if (!usable(state))
        return;
    for (auto _ : state) {
        const std::string name = std::string(kFolder) + "/server-" + std::to_string(++sync().changes) + ".txt";
        const std::string text = "written there " + name;
        const nlohmann::json act = {{"user", kUser}, {"op", "create"},     {"path", name},
                                    {"text", text}};
        if (!timedChange(state, [&] {
                if (testServer().control("POST", "act", act.dump()).status == 200)
                    return true;
                state.SkipWithError("the server's act failed");
                return false;
            }))
            break;
        std::ifstream in(sync().client->syncDir + name, std::ios::binary);
        const std::string placed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (placed != text) {
            state.SkipWithError("the file was not placed whole");
            break;
        }
    }
}
BENCHMARK(BM_ServerChangeIsPlaced)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(kChanges);

BRINDLE_BENCH_FIGURE({"sync latency: local write until the server holds it, median of 20", "BM_LocalChangeReachesServer",
                      "ms", 1e3, brindle::bench::atMost(kTargetMs)});
BRINDLE_BENCH_FIGURE({"sync latency: server change (act) until placed, median of 20", "BM_ServerChangeIsPlaced", "ms",
                      1e3, brindle::bench::atMost(kTargetMs)});

}  // namespace
