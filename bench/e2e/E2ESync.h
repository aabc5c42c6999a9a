// The ground of the end-to-end benchmarks: the real runtime with the real local and server modules
// in this process, logged in to the project's test server (tests/server) on 127.0.0.1, in scratch
// folders of its own with HOME and XDG_CONFIG_HOME pointing there. One test server per program,
// reset by each repetition to the state it needs; one runtime per sync, made and logged in anew
// when a repetition measures a first sync.
#pragma once

#include "core/src/KXRuntimeInstance.h"
#include "core/src/modules/KXSyncKestrix.h"
#include "core/src/modules/KXSyncLocal.h"
#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVHash.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "corelib/crypto/RVSHA256Ctx.h"
#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitFor.h"

#include "bench/support/BenchFile.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brindle::bench::e2e {

constexpr const char* kUser = "alice@example.test";
constexpr const char* kPassword = "alice-secret";
// The account's server tree, as the requests name it and as a reference program sends it.
constexpr const char* kAccountRoot = "/webdav/alice@example.test/";
// A second account for the reference programs, so that their files never reach the runtime.
constexpr const char* kOtherUser = "bob";
constexpr const char* kOtherPassword = "bob-secret";
constexpr const char* kOtherRoot = "/webdav/bob/";
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kCurl = "/usr/bin/curl";

// The two accounts, nothing in them but the default folder.
inline nlohmann::json accountsFixture() {
    return nlohmann::json{
        {"users",
         {{{"login", kUser}, {"password", kPassword}, {"email", kUser},
           {"default_files", std::string(kAccountRoot) + "Documents/"}},
          {{"login", kOtherUser}, {"password", kOtherPassword}, {"email", "bob@example.test"}}}}};
}

// The runtime logs a line or more for every file it moves, on standard output; the program does the
// same into a file, which is what a user's machine pays for. Here the lines go into a file of their
// own too, named on standard error ("$TMPDIR/brindle-bench-<program>.log", overwritten at each run),
// and the benchmarks' own output keeps the original standard output.
inline void sendLogToFile() {
    // Never destroyed: std::cout writes through it until the very end of the process.
    static __gnu_cxx::stdio_filebuf<char>* console = nullptr;
    std::string name = "bench";
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0)
        name = std::filesystem::path(std::string(self, static_cast<size_t>(length))).filename().string();
    const std::string path = (std::filesystem::temp_directory_path() / ("brindle-" + name + ".log")).string();
    std::cout.flush();
    const int log = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int original = ::dup(STDOUT_FILENO);
    if (log < 0 || original < 0 || ::dup2(log, STDOUT_FILENO) < 0) {
        std::cerr << "the runtime's log stays on standard output: cannot open " << path << "\n";
        if (log >= 0)
            ::close(log);
        if (original >= 0)
            ::close(original);
        return;
    }
    ::close(log);
    console = new __gnu_cxx::stdio_filebuf<char>(original, std::ios::out);
    std::cout.rdbuf(console);
    std::cerr << "the runtime's log: " << path << "\n";
}

// HOME and XDG_CONFIG_HOME in a scratch folder for the whole program, set before any runtime reads
// them (the folder goes at exit); the runtime's log in its file.
inline const BenchFolder& benchHome() {
    static const BenchFolder home = [] {
        BenchFolder folder;
        std::error_code error;
        std::filesystem::create_directories(folder.dir + "/config", error);
        setenv("HOME", folder.dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder.dir + "/config").c_str(), 1);
        sendLogToFile();
        return folder;
    }();
    return home;
}

// The test server of the program, started at the first use and ended (by its pid) at exit.
inline brindle::test::TestServer& testServer() {
    static brindle::test::TestServer server;
    return server;
}

inline bool resetServer(const nlohmann::json& fixture) {
    return testServer().control("POST", "reset", fixture.dump(), std::chrono::seconds(300)).status == 200;
}

// The request log of the test server since its last clear: each request's method and path.
struct LoggedRequest {
    std::string method;
    std::string path;
    int status = 0;
};

inline bool clearRequestLog() { return testServer().control("DELETE", "log").status == 200; }

inline std::vector<LoggedRequest> requestLog() {
    std::vector<LoggedRequest> requests;
    const auto reply = testServer().control("GET", "log", "", std::chrono::seconds(120));
    const nlohmann::json log = nlohmann::json::parse(reply.body, nullptr, false);
    if (!log.is_array())
        return requests;
    for (const nlohmann::json& entry : log)
        if (entry.is_object())
            requests.push_back({entry.value("method", ""), entry.value("path", ""),
                                entry["status"].is_number_integer() ? entry["status"].get<int>() : 0});
    return requests;
}

// What the server holds at `path` below the account's root (`node`): exists, size, sha256.
inline nlohmann::json serverNode(const std::string& path, const std::string& user = kUser) {
    const auto reply = testServer().control("GET", "node?user=" + user + "&path=" + path);
    return nlohmann::json::parse(reply.body, nullptr, false);
}

inline std::string serverUrl() { return testServer().httpUrl(); }

// One client: an application folder with its settings and a sync folder, a runtime with both
// modules logged in to the test server as kUser, and the events it sent.
class E2EClient {
public:
    // Makes the folders below `root` (which must exist and be empty or hold only `sync/`) and the
    // settings; `start` logs in and starts.
    explicit E2EClient(const std::string& root) : appDir(root + "/app/"), syncDir(root + "/sync/") {
        benchHome();
        rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector);
        std::error_code error;
        std::filesystem::create_directories(appDir, error);
        std::filesystem::create_directories(syncDir, error);
        const std::string stored = rv::crypto::encryptStringAES(kPassword, rv::crypto::RVPassPhrase::get());
        std::ofstream settings(appDir + "settings.ini", std::ios::binary | std::ios::trunc);
        settings << "[General]\nsyncPath=" << syncDir
                 << "\nmountPoint=\nmountDirectory=0\nlanguage=en\n\n"
                    "[Common]\nappVersion=13.0.1\nlicense=1\nnotifications=1\npaused=0\n"
                    "startup=0\nwidgetPinned=0\n\n"
                    "[Kestrix]\nserver="
                 << serverUrl() << "\nserverCertificate=\nsyncMode=0\nuserName=" << kUser << "\nuserPass=" << stored
                 << "\nuuid=0123456789ABCDEF0123456789ABCDEF\n\n";
        settings.flush();
        written = static_cast<bool>(settings);
    }
    ~E2EClient() { close(); }
    E2EClient(const E2EClient&) = delete;
    E2EClient& operator=(const E2EClient&) = delete;

    // Logs in and starts; an empty text when the runtime runs, else why not.
    std::string start(std::chrono::seconds deadline = std::chrono::seconds(120)) {
        if (!written)
            return "cannot write the settings";
        try {
            runtime = new kx::KXRuntimeInstance(rv::fs::RVPath(appDir + "settings.ini"), events,
                                                [](kx::KXRuntimeInstance& r) {
                                                    r.setLocalModule(
                                                        rv::RVAutoPtr<kx::KXILocalSyncModule>(new kx::KXSyncLocal));
                                                    r.addModule(rv::RVAutoPtr<kx::KXISyncModule>(new kx::module::KXSyncKestrix));
                                                });
            runtime->exceptionRelay.handler = [this](std::exception_ptr exception) {
                std::string text = "unknown exception";
                try {
                    std::rethrow_exception(exception);
                } catch (const std::exception& e) {
                    text = e.what();
                } catch (...) {
                }
                std::lock_guard<std::mutex> lock(failureMutex);
                failures.push_back(text);
            };
            runtime->setDiffPoolSetup([this](kx::KXDiffPool& created) {
                // The benchmarks' disk may be fuller than the 100 MiB the pool insists on; the
                // measured work never comes near that.
                created.setFreeSpaceProbe([] { return uint64_t{1} << 40; });
                pool = &created;
            });
            runtime->login(true);
        } catch (const std::exception& e) {
            return std::string("login failed: ") + e.what();
        }
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (runtime->getState() != kx::KXRuntimeInstance::KXRuntimeStateRunning) {
            if (std::chrono::steady_clock::now() > until)
                return "the runtime did not start";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return failure();
    }

    // Stops and drops the runtime.
    void close() {
        if (!runtime)
            return;
        try {
            runtime->stop();
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(failureMutex);
            failures.push_back(std::string("stop failed: ") + e.what());
        }
        runtime = nullptr;
        pool = nullptr;
    }

    // The first failure the runtime relayed, or "".
    std::string failure() const {
        std::lock_guard<std::mutex> lock(failureMutex);
        return failures.empty() ? std::string() : failures.front();
    }

    // Both queues empty.
    bool queuesEmpty() const {
        kx::KXContextInstance* context = runtime ? runtime->context() : nullptr;
        return context != nullptr && context->inputQueue().size() == 0 && context->outputQueue().size() == 0;
    }

    // Waits until `count` files ended their transfer (uploaded or placed, their rows written) and
    // both queues are empty, giving up only when nothing at all happened for `stall`.
    bool waitForTransfers(size_t count, std::chrono::milliseconds stall = std::chrono::seconds(60)) const {
        if (!events->waitForCountWhileBusy("endItemChanged", count, stall))
            return false;
        const auto until = std::chrono::steady_clock::now() + stall;
        while (!queuesEmpty()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    const std::string appDir;
    const std::string syncDir;
    rv::RVAutoPtr<brindle::test::RecordingListener> events{new brindle::test::RecordingListener};
    rv::RVAutoPtr<kx::KXRuntimeInstance> runtime;
    kx::KXDiffPool* pool = nullptr;  // the runtime's, once it logged in

private:
    bool written = false;
    mutable std::mutex failureMutex;
    std::vector<std::string> failures;  // guarded by failureMutex
};

// The ground of the benchmarks that time one change after another on a client that stays up: the
// two accounts reset, `client` logged in and running, and `folder` made in its sync folder and
// on the server within `deadline`. An empty text, else why not.
inline std::string startOverFolder(E2EClient& client, const std::string& folder, std::chrono::seconds deadline) {
    if (!testServer().ready() || !resetServer(accountsFixture()))
        return "the test server is not usable: " + testServer().readyLine();
    const std::string why = client.start();
    if (!why.empty())
        return why;
    std::error_code error;
    std::filesystem::create_directories(client.syncDir + folder, error);
    if (error || !brindle::test::waitFor([&] { return serverNode(folder).value("exists", false); }, deadline))
        return "the folder " + folder + " did not reach the server";
    return std::string();
}

// Fails the benchmark with the client's first relayed failure, if any; true when there was none.
inline bool noFailure(benchmark::State& state, const E2EClient& client) {
    const std::string failure = client.failure();
    if (failure.empty())
        return true;
    state.SkipWithError(("the runtime relayed: " + failure).c_str());
    return false;
}

// The SHA-256 of a file as the server reports it (64 lower-case hex digits); "" when it cannot be read.
inline std::string fileSha256(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    rv::crypto::RVSHA256Ctx digest;
    std::vector<char> block(1 << 20);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        if (in.gcount() > 0 && !digest.update(block.data(), static_cast<size_t>(in.gcount())))
            return std::string();
    }
    if (!in.eof() || !digest.finish())
        return std::string();
    return rv::crypto::RVHexLowerCase::toText(digest.digest.data, static_cast<size_t>(digest.digest.size));
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace brindle::bench::e2e
