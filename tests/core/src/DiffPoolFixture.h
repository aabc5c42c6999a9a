// Ground for the executor and diff tests: a context over a temporary application folder, the
// in-memory server module, the product's local module over a temporary sync folder (its watcher
// stays stopped unless a test starts it), a recording listener and
// (DiffPoolTest) a diff pool whose pass step records what each dirty pass read. Rows can be aged
// through a second connection to the journal file, so a test sees whether a comparer stamped them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/src/KXContextInstance.h"
#include "core/src/KXDiffPool.h"
#include "core/src/KXQueueCounter.h"
#include "core/src/modules/KXSyncLocal.h"
#include "tests/corelib/db/DbTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MemoryServerModule.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/Sha256Hex.h"

namespace kx::test {

constexpr char kOldStamp[] = "2000-01-01 00:00:00";

// A context over a temporary application folder, with both module fixtures bound to it and a
// temporary sync folder: what the executors and the diff pool run against.
class SyncContextTest : public rv::db::test::DbTest {
protected:
    static constexpr std::chrono::milliseconds kFirstRetry{50};
    static constexpr std::chrono::milliseconds kMaxRetry{400};

    void SetUp() override {
        DbTest::SetUp();
        std::filesystem::create_directories(dir.path() / "app");
        std::filesystem::create_directories(dir.path() / "sync");
        context = new KXContextInstance(rv::fs::RVPath(dir.str() + "app/"), kFirstRetry, kMaxRetry);
        context->outputQueue().listener = outputCounter;
        context->inputQueue().listener = inputCounter;
        context->setNotificationListener(listener);
        serverModule->setContext(context);
        localModule->setContext(context);
        // The runtime's login names the cache folder before it sets the local module's root.
        context->setCacheDir(rv::fs::RVPath(syncRoot + ".kestrix.cache/"));
        localModule->setRootDirectory(rv::fs::RVPath(syncRoot));
    }
    void TearDown() override {
        context->forceStopAndClear();
        serverModule = nullptr;
        localModule = nullptr;
        context = nullptr;
    }

    brindle::test::MemoryServer& server() { return serverModule->server(); }
    KXFileStorage& journal() { return *context->files(); }
    std::vector<std::string> notices() const { return listener->texts("notify"); }
    // The folders marked dirty, in the journal's order.
    std::vector<std::string> dirtyFolders() {
        std::vector<std::string> folders;
        static_cast<void>(journal().deltaMemdb(std::chrono::microseconds(0),
                                               [&folders](const std::string& folder) { folders.push_back(folder); }));
        return folders;
    }

    void writeLocal(const std::string& path, const std::string& text) {
        std::filesystem::create_directories((dir.path() / "sync" / path).parent_path());
        brindle::test::writeText(dir.path() / "sync" / path, text);
    }
    bool localExists(const std::string& path) const { return std::filesystem::exists(dir.path() / "sync" / path); }

    // The row of a path; an invalid record (empty path) when there is none.
    KXFile row(const std::string& path) {
        KXFile key{rv::fs::RVPath(path)};
        KXFile stored;
        if (!journal().tryGetRecord(key, stored))
            return KXFile();
        return stored;
    }
    void putRow(const std::string& path, KXFile::State local, KXFile::State remote, const KXHash& hash = KXHash(),
                const std::string& etag = std::string()) {
        KXFile record{rv::fs::RVPath(path)};
        record.isDirectory = !path.empty() && path.back() == '/';
        journal().update(
            record,
            [=](KXFile& r) {
                r.localState = local;
                r.remoteState = remote;
                r.hash(hash);
                r.etag = etag.empty() ? KXHash() : KXHash(etag);
            },
            true);
    }
    // Every row's `updated` set far back, through a connection of its own.
    void ageRows(const std::string& stamp = kOldStamp) {
        rv::db::RVDBSession session(rv::db::RVDBSQLiteConnector::NAME, dir.str() + "app/filecache.db", 0);
        session << "UPDATE files_journal SET updated = " << rv::db::use(stamp) << rv::db::now;
    }
    void setUpdated(const std::string& path, const std::string& stamp) {
        rv::db::RVDBSession session(rv::db::RVDBSQLiteConnector::NAME, dir.str() + "app/filecache.db", 0);
        session << "UPDATE files_journal SET updated = " << rv::db::use(stamp) << " WHERE path = "
                << rv::db::use(path) << rv::db::now;
    }

    static KXHash hashOf(const std::string& text) { return KXHash(brindle::test::sha256Hex(text), 0); }

    // Stops the back-off's clock, for a test that looks at a path twice while its delay runs: the
    // delay then passes only when passRetryDelays says so, however slowly the machine runs.
    void holdRetryClock() { context->retryBackoff().setClockForTesting(retryClock.function()); }
    void passRetryDelays() { retryClock.advance(kMaxRetry); }

    const std::string syncRoot = dir.str() + "sync/";
    brindle::test::ManualClock retryClock;  // read by the context's back-off once held
    rv::RVAutoPtr<KXContextInstance> context;
    rv::RVAutoPtr<KXQueueCounter<KXOutputQueue>> outputCounter{new KXQueueCounter<KXOutputQueue>};
    rv::RVAutoPtr<KXQueueCounter<KXInputQueue>> inputCounter{new KXQueueCounter<KXInputQueue>};
    rv::RVAutoPtr<brindle::test::RecordingListener> listener{new brindle::test::RecordingListener};
    rv::RVAutoPtr<brindle::test::MemoryServerModule> serverModule{new brindle::test::MemoryServerModule};
    rv::RVAutoPtr<KXSyncLocal> localModule{new KXSyncLocal};
};

// The context with a diff pool whose pass step records what each dirty pass read.
class DiffPoolTest : public SyncContextTest {
protected:
    void SetUp() override {
        SyncContextTest::SetUp();
        pool = std::make_unique<KXDiffPool>(serverModule, localModule, context);
        pool->setPassStep([this](KXDirtyPass& pass) {
            std::lock_guard<std::mutex> lock(passMutex);
            std::vector<std::string> paths;
            for (const KXFile& record : pass.delta)
                paths.push_back(record.path);
            passes.push_back(paths);
            if (duringPass)
                duringPass(pass);
        });
    }
    void TearDown() override {
        passDecisions.reset();
        pool.reset();
        SyncContextTest::TearDown();
    }

    // One pass's decisions, made on first use, for tests that call its steps one at a time.
    KXDiffPass& decisions() {
        if (!passDecisions)
            passDecisions = pool->newPass();
        return *passDecisions;
    }

    std::vector<std::vector<std::string>> recordedPasses() {
        std::lock_guard<std::mutex> lock(passMutex);
        return passes;
    }
    size_t passCount() {
        std::lock_guard<std::mutex> lock(passMutex);
        return passes.size();
    }
    bool lastPassRead(const std::string& path) {
        std::lock_guard<std::mutex> lock(passMutex);
        if (passes.empty())
            return false;
        for (const std::string& p : passes.back())
            if (p == path)
                return true;
        return false;
    }

    std::unique_ptr<KXDiffPool> pool;
    std::unique_ptr<KXDiffPass> passDecisions;
    std::mutex passMutex;
    std::vector<std::vector<std::string>> passes;  // guarded by passMutex
    std::function<void(KXDirtyPass&)> duringPass;  // set before the pool runs
};

}  // namespace kx::test
