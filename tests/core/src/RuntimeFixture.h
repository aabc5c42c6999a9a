// Ground for the runtime tests: a settings file in a temporary application folder, a sync folder,
// the in-memory server module and the local folder module (each able to fail its start on demand and
// telling whether it runs), a recording listener, a recording exception handler and a reachability
// probe the test switches. The runtime is built by makeRuntime and destroyed by the test or TearDown.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/src/KXRuntimeInstance.h"
#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "tests/corelib/db/DbTestSupport.h"
#include "tests/support/Files.h"
#include "core/src/modules/KXSyncLocal.h"
#include "tests/support/MemoryServerModule.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/WaitFor.h"

namespace kx::test {

namespace stdfs = std::filesystem;

class ScriptedServerModule : public brindle::test::MemoryServerModule {
public:
    std::atomic<bool> failWithRuntimeError{false};
    std::atomic<int> starts{0};
    std::atomic<int> settingsChanges{0};
    std::atomic<bool> running{false};

    bool onSettingsChanged(const kx::KXSettingsSection& section) override {
        ++settingsChanges;
        return MemoryServerModule::onSettingsChanged(section);
    }

    bool start() override {
        ++starts;
        if (failWithRuntimeError)
            throw std::runtime_error("the module broke");
        MemoryServerModule::start();
        running = true;
        return true;
    }
    bool stop(bool wait) override {
        running = false;
        return MemoryServerModule::stop(wait);
    }
};

class ScriptedLocalModule : public kx::KXSyncLocal {
public:
    std::atomic<bool> failStart{false};
    std::atomic<bool> failStop{false};

    bool start() override {
        if (failStart)
            throw rv::RVException("The watcher cannot start", 0);
        return true;
    }
    bool stop(bool) override {
        if (failStop)
            throw rv::RVException("The watcher cannot stop", 0);
        return true;
    }
};

constexpr char kRuntimeUser[] = "alice@x.org";

// What the fixture writes into the settings file.
struct SettingsText {
    bool paused = false;
    std::string user = kRuntimeUser;
    std::string password = "secret";
    std::string server = "https://kestrix.invalid/";
    std::string syncPath;  // empty: the fixture's sync folder
};

class RuntimeTest : public rv::db::test::DbTest {
protected:
    static constexpr const char* kUser = kRuntimeUser;
    static constexpr std::chrono::milliseconds kDiffWaitBound{100};

    void SetUp() override {
        DbTest::SetUp();
        stdfs::create_directories(dir.path() / "app");
        stdfs::create_directories(dir.path() / "sync");
        writeSettings();
    }
    // While a runtime's threads run they keep it reachable, so the leak check at the process's end
    // does not see a runtime that something still holds; a holder is caught here, in its test. Work
    // the test started on another thread may hold it a moment longer; one that never lets go fails.
    void TearDown() override {
        if (runtime) {
            EXPECT_TRUE(brindle::test::waitFor([this] { return runtime->useCount() == 1; }))
                << "something besides the test still holds the runtime: " << runtime->useCount() << " holders";
        }
        runtime = nullptr;
    }

    void writeSettings(const SettingsText& values = SettingsText()) {
        const std::string stored =
            rv::crypto::encryptStringAES(values.password, rv::crypto::RVPassPhrase::get());
        const std::string text = "[General]\nsyncPath=" + (values.syncPath.empty() ? syncRoot : values.syncPath) +
                                 "\nmountPoint=\nmountDirectory=0\nlanguage=en\n\n"
                                 "[Common]\nappVersion=13.0.1\nlicense=1\nnotifications=1\npaused=" +
                                 std::string(values.paused ? "1" : "0") +
                                 "\nstartup=0\nwidgetPinned=0\n\n"
                                 "[Kestrix]\nserver=" +
                                 values.server + "\nserverCertificate=\nsyncMode=0\nuserName=" + values.user +
                                 "\nuserPass=" + stored + "\nuuid=0123456789abcdef0123456789abcdef\n\n";
        brindle::test::writeText(stdfs::path(settingsPath), text);
    }

    std::string settingsText() const { return brindle::test::readAll(stdfs::path(settingsPath)); }

    void makeRuntime() {
        runtime = new KXRuntimeInstance(rv::fs::RVPath(settingsPath), listener, [this](KXRuntimeInstance& r) {
            r.setLocalModule(localModule);
            r.addModule(serverModule);
        });
        runtime->exceptionRelay.handler = [this](std::exception_ptr exception) {
            // Recorded only once the test's handler has read it: the exception's last release, on
            // whichever thread, then comes after every read in an order ThreadSanitizer sees.
            if (onRelay)
                onRelay(exception);
            {
                std::lock_guard<std::mutex> lock(relayMutex);
                relayedExceptions.push_back(exception);
            }
            relayChanged.notify_all();
        };
        runtime->setReachabilityProbe([this] {
            ++probes;
            return reachable.load();
        });
        runtime->setDiffPoolSetup([this](KXDiffPool& pool) {
            diffPool = &pool;
            pool.setFreeSpaceProbe([] { return uint64_t{1} << 40; });
            // The pass after the full diff, which reports progressEnd, comes without the 5 s wait.
            pool.setWaitBound(kDiffWaitBound);
        });
    }

    // Logs in and waits until the first reachability report has run its start.
    void loginAndRun() {
        runtime->login(true);
        ASSERT_TRUE(waitState(KXRuntimeInstance::KXRuntimeStateRunning));
    }

    bool waitState(KXRuntimeInstance::KXRuntimeState wanted,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return brindle::test::waitFor([&] { return runtime->getState() == wanted; }, timeout);
    }

    std::vector<std::exception_ptr> relayed() {
        std::lock_guard<std::mutex> lock(relayMutex);
        return relayedExceptions;
    }
    // Every failure relayed before this call has reached the handler (the relay thread serves in
    // order); the marker it sends is not kept among the relayed ones.
    bool drainRelays() {
        const std::exception_ptr marker = std::make_exception_ptr(std::runtime_error("relay drain marker"));
        runtime->context()->exceptionRelay(marker);
        std::unique_lock<std::mutex> lock(relayMutex);
        const bool reached = relayChanged.wait_for(lock, std::chrono::seconds(60), [&] {
            return std::find(relayedExceptions.begin(), relayedExceptions.end(), marker) != relayedExceptions.end();
        });
        relayedExceptions.erase(std::remove(relayedExceptions.begin(), relayedExceptions.end(), marker),
                                relayedExceptions.end());
        return reached;
    }
    bool waitRelayed(size_t count) {
        std::unique_lock<std::mutex> lock(relayMutex);
        return relayChanged.wait_for(lock, std::chrono::seconds(20),
                                     [&] { return relayedExceptions.size() >= count; });
    }

    // The listener's runtime and network events, in order.
    std::vector<std::string> stateEvents() const {
        std::vector<std::string> names;
        for (const auto& event : listener->events())
            if (event.name.rfind("runtime", 0) == 0 || event.name == "notify")
                names.push_back(event.name == "notify" ? "notify:" + event.text : event.name);
        return names;
    }

    void putRow(const std::string& path) {
        KXFile record{rv::fs::RVPath(path)};
        runtime->context()->files()->update(
            record,
            [](KXFile& r) {
                r.localState = KXFile::ON_LOCAL;
                r.remoteState = KXFile::ON_REMOTE;
            },
            true);
    }

    std::string journalUuid() { return runtime->context()->files()->metadata().get("uuid", ""); }

    void writeMarker(const std::string& json) { brindle::test::writeText(dir.path() / "sync" / ".kestrix", json); }
    std::string readMarker(const std::string& root) const {
        std::ifstream in(root + ".kestrix", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Runs `body` on a thread of its own and aborts the run when it does not end in time: a
    // deadlock would otherwise hang until the suite's time-out.
    template <class Body>
    void withDeadline(Body body, std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto done = std::async(std::launch::async, body);
        if (done.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "no end within " << limit.count() << " s: deadlock";
            std::abort();
        }
        done.get();
    }

    const std::string appRoot = dir.str() + "app/";
    const std::string syncRoot = dir.str() + "sync/";
    const std::string settingsPath = appRoot + "settings.ini";
    rv::RVAutoPtr<brindle::test::RecordingListener> listener{new brindle::test::RecordingListener};
    rv::RVAutoPtr<ScriptedServerModule> serverModule{new ScriptedServerModule};
    rv::RVAutoPtr<ScriptedLocalModule> localModule{new ScriptedLocalModule};
    rv::RVAutoPtr<KXRuntimeInstance> runtime;
    std::atomic<bool> reachable{true};
    std::atomic<int> probes{0};
    std::atomic<KXDiffPool*> diffPool{nullptr};
    std::function<void(std::exception_ptr)> onRelay;  // set before the runtime runs

    std::mutex relayMutex;
    std::condition_variable relayChanged;
    std::vector<std::exception_ptr> relayedExceptions;  // guarded by relayMutex
};

}  // namespace kx::test
