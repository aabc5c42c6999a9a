// Runs the real runtime with the real local and server modules against the test server, the way the
// program does, in a folder of its own: "home" (HOME and XDG_CONFIG_HOME point there while the
// driver lives), "app" with "settings.ini", and the sync folder "sync". It tells when both sides
// have converged and reads both trees as snapshots for the oracle.
//
// Threads: one test thread drives it; the runtime's threads report to `events` and to the relay
// handler, which records what it is given.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/src/KXRuntimeInstance.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestServer.h"
#include "tests/support/VersionOracle.h"

namespace brindle::test::e2e {

// How long one convergence may take on a loaded machine: a few listings, transfers and
// notifications each way, and a back-off or two.
constexpr std::chrono::seconds kConvergeDeadline{180};

struct DriverOptions {
    std::string user = "alice@example.test";
    std::string password = "alice-secret";
    std::string syncMode = "0";
    // The "server" setting; empty: the test server's plain address.
    std::string serverText;
};

// A runtime over the settings of `app` ("settings.ini") with the real local and server modules,
// as the program loads them; it reports to `listener`.
rv::RVAutoPtr<kx::KXRuntimeInstance> makeRuntime(const std::filesystem::path& app,
                                                 rv::RVAutoPtr<kx::KXIContextNotificationListener> listener);
// Logs in; a journal that does not match the folder's marker is merged (its sync state reset,
// then logged in again), as the program does. True when the first login refused and the merge ran.
bool logIn(kx::KXRuntimeInstance& runtime);

// How a snapshot holds a file: its content, or above the size the test server lists bodies up to,
// "sha256:" and its hash.
std::string snapshotForm(const std::string& content);

class SyncDriver {
public:
    // `root`: an empty folder the driver may fill. Writes the settings; start() logs in.
    SyncDriver(const TestServer& server, const std::filesystem::path& root, DriverOptions options = DriverOptions());
    ~SyncDriver();
    SyncDriver(const SyncDriver&) = delete;
    SyncDriver& operator=(const SyncDriver&) = delete;

    // Makes the runtime, logs in (a journal that does not match the folder's marker is merged:
    // its sync state reset, then logged in again) and waits until it runs. Fails the test when it
    // does not.
    void start();
    // Stops and destroys the runtime; the folders stay for a new start.
    void shutDown();
    // Destroys the runtime as it runs, without stopping it first, as a program that ends mid-sync.
    void destroyRunning();
    kx::KXRuntimeInstance* runtime() const { return instance.get(); }
    // The last start's login refused the folder, and the merge ran.
    bool mergedAtStart() const { return merged; }

    // Both sides alike but for `mayDiffer` (as the oracle reads it), nothing queued, no folder
    // marked dirty since the last pass, no path waiting for a retry, the cache folder empty. Why
    // not, in `why`.
    bool converged(const std::set<std::string>& mayDiffer, std::string* why);
    // Waits until converged() holds twice in a row a little apart (a pass in flight can look
    // settled for an instant). Fails the test with what still differs otherwise.
    void waitConverged(const std::set<std::string>& mayDiffer = {},
                       std::chrono::milliseconds deadline = kConvergeDeadline);

    TreeSnapshot localSnapshot() const;
    // The user's server tree; files too large for the tree answer read as their hash.
    TreeSnapshot serverSnapshot(const std::string& user = std::string()) const;

    const std::filesystem::path& syncFolder() const { return sync; }
    const std::filesystem::path& appFolder() const { return app; }
    std::filesystem::path cacheFolder() const;

    // Bytes the diff thread sees as free at the sync folder.
    void setFreeSpace(uint64_t bytes) { freeSpace = bytes; }
    // What reached the relay handler, as "type: message".
    std::vector<std::string> relayed() const;

    rv::RVAutoPtr<RecordingListener> events{new RecordingListener};

private:
    void writeSettings();

    const TestServer& server;
    DriverOptions options;
    std::filesystem::path root;
    std::filesystem::path home;
    std::filesystem::path app;
    std::filesystem::path sync;
    ScopedEnv environment;
    rv::RVAutoPtr<kx::KXRuntimeInstance> instance;
    bool merged = false;
    std::atomic<uint64_t> freeSpace{uint64_t{1} << 40};
    mutable std::mutex relayMutex;
    std::vector<std::string> relayedTexts;  // guarded by relayMutex
    std::mutex poolMutex;
    kx::KXDiffPool* pool = nullptr;  // guarded by poolMutex; the runtime's current one
};

}  // namespace brindle::test::e2e
