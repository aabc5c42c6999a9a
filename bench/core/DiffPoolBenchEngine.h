// Shared ground for the diff pool benchmarks: a context over a folder of its own with the
// in-memory server, the local module over a sync folder, a listener for the commands' notices (the
// queues' workers refuse to run commands without one), and a pool that never runs short of space.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/support/BenchFile.h"
#include "core/src/KXContextInstance.h"
#include "core/src/KXDiffPool.h"
#include "core/src/modules/KXSyncLocal.h"
#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "tests/support/MemoryServerModule.h"
#include "tests/support/RecordingListener.h"

namespace brindle::bench {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kPlentyOfSpace = uint64_t(1) << 40;  // bytes

inline double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A context with the in-memory server (or a module derived from it), the local module and a pool,
// in a folder of its own.
struct Engine {
    explicit Engine(brindle::test::MemoryServerModule* serverModule = new brindle::test::MemoryServerModule)
        : server(serverModule) {
        rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector);
        std::filesystem::create_directories(folder.dir + "/app");
        std::filesystem::create_directories(folder.dir + "/sync");
        context = new kx::KXContextInstance(rv::fs::RVPath(folder.dir + "/app/"));
        context->setNotificationListener(listener);
        server->setContext(context);
        local->setContext(context);
        context->setCacheDir(rv::fs::RVPath(folder.dir + "/sync/.kestrix.cache/"));
        local->setRootDirectory(rv::fs::RVPath(folder.dir + "/sync/"));
        pool = std::make_unique<kx::KXDiffPool>(server, local, context);
        pool->setFreeSpaceProbe([] { return kPlentyOfSpace; });
    }
    ~Engine() {
        pool.reset();
        context->forceStopAndClear();
        server = nullptr;
        local = nullptr;
        context = nullptr;
    }
    std::string syncDir() const { return folder.dir + "/sync/"; }
    std::string journalPath() const { return folder.dir + "/app/filecache.db"; }

    BenchFolder folder;
    rv::RVAutoPtr<kx::KXContextInstance> context;
    rv::RVAutoPtr<brindle::test::MemoryServerModule> server;
    rv::RVAutoPtr<kx::KXSyncLocal> local{new kx::KXSyncLocal};
    rv::RVAutoPtr<brindle::test::RecordingListener> listener{new brindle::test::RecordingListener};
    std::unique_ptr<kx::KXDiffPool> pool;
};

}  // namespace brindle::bench
