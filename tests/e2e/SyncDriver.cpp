/*
 * Starts a real sync runtime on a private folder tree and judges from outside when it has settled.
 * The constructor lays out the folders and the settings; start() replaces an earlier runtime,
 * hooks the relay and the diff pool, then logs in and waits for the running state. Callbacks from
 * the runtime fill the relayed texts and the current pool, each under its own mutex, and the
 * convergence check reads that pool. That check looks at the runtime's pending work first, and
 * only then compares a walk of the disk with the server's tree.
 */
#include "tests/e2e/SyncDriver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <system_error>
#include <thread>

#include "core/src/KXRuntimeExceptions.h"
#include "core/src/modules/KXSyncKestrix.h"
#include "core/src/modules/KXSyncLocal.h"
#include "corelib/RVBase64.h"
#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "tests/support/Files.h"
#include "tests/support/Sha256Hex.h"
#include "tests/support/WaitFor.h"

namespace brindle::test::e2e {

namespace stdfs = std::filesystem;

namespace {

// A login, a home discovery and the first start on a loaded machine.
constexpr std::chrono::seconds kStartDeadline{120};
// Two looks at a converged pair this far apart: longer than a pass takes to queue what it found.
constexpr std::chrono::milliseconds kSettledGap{1500};
// Above the test server's limit for bodies in its tree answer: both sides read such a file as its hash.
constexpr uintmax_t kBodyBytes = 4 * 1024 * 1024;
// How long walks of the local tree are begun again while folders go during each (the runtime at work).
constexpr std::chrono::seconds kSnapshotDeadline{30};

std::string hashForm(const std::string& sha256) { return "sha256:" + sha256; }

}  // namespace

rv::RVAutoPtr<kx::KXRuntimeInstance> makeRuntime(const stdfs::path& app,
                                                 rv::RVAutoPtr<kx::KXIContextNotificationListener> listener) {
    return rv::RVAutoPtr<kx::KXRuntimeInstance>(new kx::KXRuntimeInstance(
        rv::fs::RVPath((app / "settings.ini").string()), listener, [](kx::KXRuntimeInstance& r) {
            r.setLocalModule(rv::RVAutoPtr<kx::KXILocalSyncModule>(new kx::KXSyncLocal));
            r.addModule(rv::RVAutoPtr<kx::KXISyncModule>(new kx::module::KXSyncKestrix));
        }));
}

// Only a UUID mismatch is handled here. Other exceptions of the first login, and whatever the
// second one throws, reach the caller.
bool logIn(kx::KXRuntimeInstance& runtime) {
    try {
        runtime.login(true);
        return false;
    } catch (const kx::KXMismatchUUIDException&) {
        runtime.resetSyncState();
        runtime.login(true);
        return true;
    }
}

std::string snapshotForm(const std::string& content) {
    // The limit itself still counts as content: 4194304 bytes are kept as they are, 4194305 become
    // a hash. walkOnce() uses the same comparison, so an expected value made here can be compared
    // with a snapshot.
    return content.size() > kBodyBytes ? hashForm(sha256Hex(content)) : content;
}

SyncDriver::SyncDriver(const TestServer& server, const stdfs::path& root, DriverOptions options)
    : server(server), options(std::move(options)), root(root), home(root / "home"), app(root / "app"),
      sync(root / "sync") {
    for (const stdfs::path& folder : {home, home / ".config", app, sync})
        stdfs::create_directories(folder);
    environment.set("HOME", home.string());
    environment.set("XDG_CONFIG_HOME", (home / ".config").string());
    writeSettings();
}

// The runtime has to go before the members do. Its callbacks use the mutexes and the free space
// value, which are declared after `instance` and would therefore be destroyed before it.
SyncDriver::~SyncDriver() { shutDown(); }

// Called from the constructor alone, so a later start() works with the file as it stands by then.
// The uuid is fixed, which is what lets a second start recognise the folder; a marker with another
// uuid makes the login refuse.
void SyncDriver::writeSettings() {
    const std::string stored = rv::crypto::encryptStringAES(options.password, rv::crypto::RVPassPhrase::get());
    const std::string address = options.serverText.empty() ? server.httpUrl() : options.serverText;
    writeText(app / "settings.ini",
              "[General]\nsyncPath=" + sync.string() + "/\nmountPoint=\nmountDirectory=0\nlanguage=en\n\n"
              "[Common]\nappVersion=13.0.1\nlicense=1\nnotifications=1\npaused=0\nstartup=0\nwidgetPinned=0\n\n"
              "[Kestrix]\nserver=" + address + "\nserverCertificate=\nsyncMode=" + options.syncMode +
                  "\nuserName=" + options.user + "\nuserPass=" + stored +
                  "\nuuid=0123456789ABCDEF0123456789ABCDEF\n\n");
}

void SyncDriver::start() {
    shutDown();
    instance = makeRuntime(app, events);
    // Both hooks are set before the login, so that they are in place for whatever it triggers. The
    // relayed texts are not cleared between starts; they add up over the driver's life.
    instance->exceptionRelay.handler = [this](std::exception_ptr exception) {
        std::string text;
        try {
            std::rethrow_exception(exception);
        } catch (const std::exception& e) {
            text = std::string(typeid(e).name()) + ": " + e.what();
        } catch (...) {
            text = "unknown";
        }
        std::lock_guard<std::mutex> lock(relayMutex);
        relayedTexts.push_back(text);
    };
    // Called with a new pool, this replaces the pointer held so far. The probe reads the atomic
    // each time it is asked, so setFreeSpace() takes effect while the runtime runs.
    instance->setDiffPoolSetup([this](kx::KXDiffPool& newPool) {
        newPool.setFreeSpaceProbe([this] { return freeSpace.load(); });
        std::lock_guard<std::mutex> lock(poolMutex);
        pool = &newPool;
    });
    merged = logIn(*instance);
    // A fatal assertion leaves only this function; callers need ASSERT_NO_FATAL_FAILURE around
    // start() to stop as well.
    ASSERT_TRUE(waitFor([this] { return instance->getState() == kx::KXRuntimeInstance::KXRuntimeStateRunning; },
                        kStartDeadline))
        << "the runtime did not start; relayed: " << ::testing::PrintToString(relayed());
}

void SyncDriver::shutDown() {
    if (!instance)
        return;
    instance->stop();
    destroyRunning();
}

void SyncDriver::destroyRunning() {
    {
        // Forgotten before the runtime is released, so that the pointer never outlives what it
        // points into.
        std::lock_guard<std::mutex> lock(poolMutex);
        pool = nullptr;
    }
    instance = nullptr;
}

std::vector<std::string> SyncDriver::relayed() const {
    std::lock_guard<std::mutex> lock(relayMutex);
    return relayedTexts;
}

stdfs::path SyncDriver::cacheFolder() const {
    return instance ? stdfs::path(instance->context()->getCacheDir().toString()) : stdfs::path();
}

namespace {

// One walk of the sync folder into `out`; a failure is left in `error`.
void walkOnce(const stdfs::path& sync, TreeSnapshot& out, std::error_code& error) {
    for (auto it = stdfs::recursive_directory_iterator(sync, error); !error && it != stdfs::recursive_directory_iterator();
         it.increment(error)) {
        // Lexical: a link is named where it stands, and a file the runtime removes meanwhile does not throw.
        const std::string relative = it->path().lexically_relative(sync).string();
        // Matches the start of the path relative to the sync folder: ".kestrix" and
        // ".kestrix.cache" are skipped, "Documents/.kestrix" is not.
        if (relative.rfind(".kestrix", 0) == 0) {  // the marker and the cache folder
            it.disable_recursion_pending();
            continue;
        }
        // Asked before is_directory(), which follows links: a link to a folder would otherwise be
        // recorded as a folder.
        if (it->is_symlink())
            out[relative] = "link to " + stdfs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[relative + "/"] = std::string();
        else if (std::error_code gone; it->file_size(gone) > kBodyBytes && !gone)
            out[relative] = hashForm(sha256Hex(readAll(it->path())));
        else
            out[relative] = readAll(it->path());
    }
}

}  // namespace

TreeSnapshot SyncDriver::localSnapshot() const {
    TreeSnapshot out;
    std::error_code error;
    // A folder the runtime removes between its parent's listing and its own ends the walk with
    // "no such file": the tree is walked again while the sync folder itself stands, as a moment
    // later it holds still or the runtime is still at work, which the convergence check sees
    // either way.
    const auto deadline = std::chrono::steady_clock::now() + kSnapshotDeadline;
    do {
        // Entries of a broken-off walk must not survive into the next one, or a folder removed
        // meanwhile would still be listed.
        out.clear();
        error.clear();
        walkOnce(sync, out, error);
    } while (error == std::errc::no_such_file_or_directory && stdfs::is_directory(sync) &&
             std::chrono::steady_clock::now() < deadline);
    EXPECT_FALSE(error) << "cannot list " << sync << ": " << error.message();
    return out;
}

TreeSnapshot SyncDriver::serverSnapshot(const std::string& user) const {
    const TestServer::Reply reply = server.control("GET", "tree?user=" + (user.empty() ? options.user : user));
    // Parsing without exceptions: a malformed body yields a discarded value, which is not an array
    // and so is reported below along with a bad status.
    const nlohmann::json tree = nlohmann::json::parse(reply.body, nullptr, false);
    TreeSnapshot out;
    if (reply.status != 200 || !tree.is_array()) {
        ADD_FAILURE() << "the server's tree does not read: " << reply.status << " " << reply.body;
        return out;
    }
    // Paths are taken as the server spells them. Folders match the local snapshot because both
    // sides end them with "/" and give them empty content, as in "Docs/".
    for (const nlohmann::json& entry : tree) {
        const std::string path = entry.value("path", "");
        if (entry.value("is_dir", false))
            out[path] = std::string();
        else if (std::string bytes; entry.contains("base64")) {
            if (!rv::rv_base64_decode(entry.value("base64", ""), bytes))
                ADD_FAILURE() << "the tree's body of " << path << " does not decode";
            out[path] = bytes;
        }
        else
            out[path] = hashForm(entry.value("sha256", ""));
    }
    return out;
}

bool SyncDriver::converged(const std::set<std::string>& mayDiffer, std::string* why) {
    auto fail = [why](const std::string& text) {
        if (why)
            *why = text;
        return false;
    };
    if (!instance)
        return fail("no runtime");
    kx::KXContextInstance* context = instance->context();
    if (context->outputQueue().size() != 0 || context->inputQueue().size() != 0)
        return fail("commands queued: " + std::to_string(context->outputQueue().size()) + " for the server, " +
                    std::to_string(context->inputQueue().size()) + " for the disk");
    {
        // Held until the dirty folders are collected, so the pool cannot be swapped while its
        // stamp is in use.
        std::lock_guard<std::mutex> lock(poolMutex);
        if (!pool)
            return fail("no diff pool");
        std::vector<std::string> dirty;
        (void)context->files()->deltaMemdb(pool->getLastDirtyStamp(),
                                           [&dirty](const std::string& folder) { dirty.push_back(folder); });
        if (!dirty.empty())
            return fail("folders marked dirty since the last pass: " + ::testing::PrintToString(dirty));
    }
    if (context->retryBackoff().nextDue())
        return fail("a path waits for its retry");
    std::error_code error;
    const stdfs::path cache = cacheFolder();
    // A missing cache folder counts as empty. One that cannot be read does not, since is_empty()
    // returns false on an error.
    if (stdfs::exists(cache, error) && !stdfs::is_empty(cache, error))
        return fail("the cache folder holds files");
    const TreeSnapshot local = localSnapshot();
    const TreeSnapshot remote = serverSnapshot();
    for (const auto& [path, content] : local) {
        if (VersionOracle::excused(path, mayDiffer))
            continue;
        const auto other = remote.find(path);
        if (other == remote.end() || other->second != content)
            return fail(path + " differs\n" + VersionOracle::describe(local, remote));
    }
    // The loop above starts from local paths and cannot see extras on the server. With local {a}
    // and remote {a, b}, it passes and this one reports b.
    for (const auto& [path, content] : remote)
        if (!VersionOracle::excused(path, mayDiffer) && !local.count(path))
            return fail(path + " only on the server\n" + VersionOracle::describe(local, remote));
    return true;
}

void SyncDriver::waitConverged(const std::set<std::string>& mayDiffer, std::chrono::milliseconds deadline) {
    std::string why;
    const bool settled = waitFor(
        [&] {
            if (!converged(mayDiffer, &why))
                return false;
            // Sleeping inside the predicate means a successful wait takes at least 1.5 seconds. If
            // the second look fails, polling goes on and `why` holds the newer reason.
            std::this_thread::sleep_for(kSettledGap);
            return converged(mayDiffer, &why);
        },
        deadline);
    EXPECT_TRUE(settled) << "not converged: " << why << "\nrelayed: " << ::testing::PrintToString(relayed())
                         << "\nnotices: " << ::testing::PrintToString(events->texts("notify"));
}

}  // namespace brindle::test::e2e
