// The real runtime with the real local and server modules against the test server: log in, start,
// a file made on each side arrives on the other, stop.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/src/KXRuntimeInstance.h"
#include "core/src/modules/KXSyncKestrix.h"
#include "core/src/modules/KXSyncLocal.h"
#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "tests/corelib/db/DbTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/SharedTestServer.h"
#include "tests/support/WaitFor.h"

namespace kx::module::test {
namespace {

namespace stdfs = std::filesystem;
using brindle::test::waitFor;

// A sync round trip on a loaded machine: a listing, a transfer and a notification each way.
constexpr std::chrono::seconds kDeadline{120};

constexpr char kFixture[] = R"({
    "users": [{"login": "alice@example.test", "password": "alice-secret", "email": "alice@example.test",
               "default_files": "/webdav/alice@example.test/Documents/"}],
    "folders": [{"user": "alice@example.test", "path": "Mine"}, {"user": "alice@example.test", "path": "Gone"}],
    "files": [{"user": "alice@example.test", "path": "Mine/first.txt", "text": "first"},
              {"user": "alice@example.test", "path": "Gone/g.txt", "text": "g"}]})";

class ServerModuleRuntimeTest : public brindle::test::SharedTestServer<rv::db::test::DbTest> {
protected:
    void SetUp() override {
        DbTest::SetUp();
        ASSERT_TRUE(server->ready()) << server->readyLine();
        ASSERT_EQ(server->control("POST", "reset", kFixture).status, 200);
        stdfs::create_directories(dir.path() / "app");
        stdfs::create_directories(dir.path() / "sync");
        const std::string stored = rv::crypto::encryptStringAES("alice-secret", rv::crypto::RVPassPhrase::get());
        brindle::test::writeText(dir.path() / "app" / "settings.ini",
                                 "[General]\nsyncPath=" + dir.str() + "sync/" +
                                     "\nmountPoint=\nmountDirectory=0\nlanguage=en\n\n"
                                     "[Common]\nappVersion=13.0.1\nlicense=1\nnotifications=1\npaused=0\n"
                                     "startup=0\nwidgetPinned=0\n\n"
                                     "[Kestrix]\nserver=" +
                                     server->httpUrl() +
                                     "\nserverCertificate=\nsyncMode=0\nuserName=alice@example.test\nuserPass=" +
                                     stored + "\nuuid=0123456789ABCDEF0123456789ABCDEF\n\n");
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

    bool onServer(const std::string& path, const std::string& text) const {
        return server->fileSize("alice@example.test", path) == static_cast<int64_t>(text.size());
    }
    bool onDisk(const std::string& path, const std::string& text) const {
        const stdfs::path file = dir.path() / "sync" / path;
        return stdfs::is_regular_file(file) && brindle::test::readAll(file) == text;
    }

    // Logs in, starts and waits for the first sync of the fixture's files.
    void run() {
        runtime = new KXRuntimeInstance(rv::fs::RVPath(dir.str() + "app/settings.ini"), events,
                                        [](KXRuntimeInstance& r) {
                                            r.setLocalModule(rv::RVAutoPtr<KXILocalSyncModule>(new KXSyncLocal));
                                            r.addModule(rv::RVAutoPtr<KXISyncModule>(new KXSyncKestrix));
                                        });
        runtime->exceptionRelay.handler = [](std::exception_ptr exception) {
            try {
                std::rethrow_exception(exception);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the runtime relayed " << e.what();
            }
        };
        runtime->setDiffPoolSetup(
            [](KXDiffPool& pool) { pool.setFreeSpaceProbe([] { return uint64_t{1} << 40; }); });
        runtime->login(true);
        ASSERT_TRUE(
            waitFor([this] { return runtime->getState() == KXRuntimeInstance::KXRuntimeStateRunning; }, kDeadline));
        ASSERT_TRUE(waitFor([this] { return onDisk("Mine/first.txt", "first") && onDisk("Gone/g.txt", "g"); },
                            kDeadline))
            << "the first download";
    }

    rv::RVAutoPtr<brindle::test::RecordingListener> events{new brindle::test::RecordingListener};
    rv::RVAutoPtr<KXRuntimeInstance> runtime;
};


TEST_F(ServerModuleRuntimeTest, FilesMadeOnEitherSideArriveOnTheOther) {
    run();
    brindle::test::writeText(dir.path() / "sync" / "Mine" / "local.txt", "made here");
    EXPECT_TRUE(waitFor([this] { return onServer("Mine/local.txt", "made here"); }, kDeadline));

    ASSERT_EQ(server->control("POST", "act",
                              R"({"user": "alice@example.test", "op": "create", "path": "Mine/remote.txt",
                                  "text": "made there"})")
                  .status,
              200);
    EXPECT_TRUE(waitFor([this] { return onDisk("Mine/remote.txt", "made there"); }, kDeadline));

    runtime->stop();
    EXPECT_EQ(runtime->getState(), KXRuntimeInstance::KXRuntimeStateStopped);
}

// A folder deleted here whose server listing keeps failing waits on its own; the rest syncs.
TEST_F(ServerModuleRuntimeTest, FolderTheServerWillNotListHoldsUpNothingElse) {
    run();
    ASSERT_EQ(server->control("POST", "faults",
                              R"({"method": "*", "path": "^/webdav/alice(@|%40)example.test/Gone/$", "depth": "infinity", "count": 1000000,
                                  "action": "status", "status": 500})")
                  .status,
              200);
    // Moved out whole: the only mark is the sync root's, so no listing of the folder itself comes
    // before the decision on its delete.
    stdfs::rename(dir.path() / "sync" / "Gone", dir.path() / "Gone");
    brindle::test::writeText(dir.path() / "sync" / "Mine" / "after.txt", "after");
    EXPECT_TRUE(waitFor([this] { return onServer("Mine/after.txt", "after"); }, kDeadline));
    EXPECT_TRUE(onServer("Gone/g.txt", "g")) << "nothing deleted on the server unseen";
    runtime->stop();
}

}  // namespace
}  // namespace kx::module::test
