// The command line between real processes against the test server: the program signed in runs in
// this process, and later starts of the program (the built kestrixbr) in another folder hand it
// "-move a b", which it copies into the account's default folder and syncs up, then "-quit", which
// ends it cleanly while the quitting start waits.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QTimer>

#include "core/src/KXRuntimeInstance.h"
#include "main/src/AppDelegate.h"
#include "tests/main/src/ProgramFolders.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/SharedTestServer.h"
#include "tests/support/StdoutCapture.h"

namespace {

namespace stdfs = std::filesystem;
using State = kx::KXRuntimeInstance::KXRuntimeState;

constexpr char kFixture[] = R"({
    "users": [{"login": "alice@example.test", "password": "alice-secret", "email": "alice@example.test",
               "default_files": "/webdav/alice@example.test/Documents/"}],
    "folders": [{"user": "alice@example.test", "path": "Documents"}]})";
// Far beyond what a loaded machine needs; a run that gets nowhere ends with this code.
constexpr auto kRunDeadline = std::chrono::minutes(4);
constexpr int kTimedOut = 77;

class CommandLineServerTest : public brindle::test::SharedTestServer<::testing::Test>,
                              protected brindle::test::ProgramFolders {
protected:
    void SetUp() override {
        ASSERT_TRUE(server->ready()) << server->readyLine();
        ASSERT_EQ(server->control("POST", "reset", kFixture).status, 200);
        writeAccount(server->httpUrl(), "alice@example.test", "alice-secret");
    }
    void TearDown() override { AppDelegate::setEventLoopHookForTesting(nullptr); }

    // The server's size of a file of alice's, or -1 while it has none.
    int64_t serverSize(const std::string& path) const { return server->fileSize("alice@example.test", path); }

    // A later start of the program with these arguments, in `folder`.
    static std::unique_ptr<brindle::test::ChildProcess> start(const stdfs::path& folder,
                                                             std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"env", "-C", folder.string(), BRINDLE_PROGRAM});
        return std::make_unique<brindle::test::ChildProcess>(arguments);
    }
};

TEST_F(CommandLineServerTest, MoveFromAnotherFolderReachesTheServerThenQuitEndsTheProgram) {
    const stdfs::path elsewhere = dir.path() / "elsewhere";
    stdfs::create_directories(elsewhere / "b");
    brindle::test::writeText(elsewhere / "a", "alpha");
    brindle::test::writeText(elsewhere / "b" / "inner", "beta");
    const stdfs::path documents = dir.path() / "sync" / "Documents";

    std::unique_ptr<brindle::test::ChildProcess> mover;
    std::unique_ptr<brindle::test::ChildProcess> quitter;
    AppDelegate::setEventLoopHookForTesting([&](AppDelegate&) {
        rv::RVAutoPtr<kx::KXRuntimeInstance> runtime = AppDelegate::getRuntime();
        runtime->setDiffPoolSetup([](kx::KXDiffPool& pool) { pool.setFreeSpaceProbe([] { return uint64_t{1} << 40; }); });
        auto* poll = new QTimer(QCoreApplication::instance());
        QObject::connect(poll, &QTimer::timeout, [&, poll, runtime]() mutable {
            if (!mover) {
                // Signed in, synced down the default folder: the list has somewhere to go.
                if (!runtime || runtime->getState() != State::KXRuntimeStateRunning || !stdfs::is_directory(documents))
                    return;
                mover = start(elsewhere, {"-move", "a", "b"});
                return;
            }
            if (serverSize("Documents/a") != 5 || serverSize("Documents/b/inner") != 4)
                return;
            poll->stop();
            runtime = nullptr;
            quitter = start(elsewhere, {"-quit"});
        });
        poll->start(100);
        QTimer::singleShot(kRunDeadline, QCoreApplication::instance(), [] { AppDelegate::exit(kTimedOut); });
    });
    brindle::test::StdoutCapture log;
    EXPECT_EQ(runProgram(), 0);
    const std::string output = log.finish();

    ASSERT_TRUE(mover) << "the program never synced its default folder\n" << output;
    EXPECT_EQ(mover->wait(), 0);
    ASSERT_TRUE(quitter) << "the copies never reached the server\n" << output;
    EXPECT_EQ(quitter->wait(), 0);
    EXPECT_EQ(brindle::test::readAll(documents / "a"), "alpha");
    EXPECT_EQ(brindle::test::readAll(documents / "b" / "inner"), "beta");
    // The originals stay where they were.
    EXPECT_EQ(brindle::test::readAll(elsewhere / "a"), "alpha");
    const std::string received = std::string("params: ") + BRINDLE_PROGRAM + " -move " + (elsewhere / "a").string() + " -- " +
                                 (elsewhere / "b").string();
    EXPECT_NE(output.find(received), std::string::npos) << output;
    EXPECT_NE(output.find("perform cleanup done"), std::string::npos) << output;
}

}  // namespace
