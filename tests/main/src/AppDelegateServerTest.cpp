// The application object with the program's own sync modules against the test server: a quit
// while an upload is under way keeps the GUI thread serving events, ends the run, and leaves no
// half-sent file on the server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include <QCoreApplication>
#include <QTimer>

#include "core/src/KXRuntimeInstance.h"
#include "main/src/AppDelegate.h"
#include "tests/main/src/ProgramFolders.h"
#include "tests/support/Files.h"
#include "tests/support/RequestLog.h"
#include "tests/support/SharedTestServer.h"
#include "tests/support/StdoutCapture.h"

namespace {

namespace stdfs = std::filesystem;
using State = kx::KXRuntimeInstance::KXRuntimeState;

constexpr char kFixture[] = R"({
    "users": [{"login": "alice@example.test", "password": "alice-secret", "email": "alice@example.test",
               "default_files": "/webdav/alice@example.test/Documents/"}],
    "folders": [{"user": "alice@example.test", "path": "Mine"}]})";

// The server reads nothing of the upload's body for this long: the quit comes while the upload's
// thread is held in its write. The stop waits for the transfer to end (a blocked write has no
// time-out of its own), so the run takes about this long after the quit.
constexpr int kServerStallMs = 20000;
// Large enough that the body cannot fit into the sockets' buffers while the server reads nothing.
constexpr size_t kUploadBytes = size_t{48} << 20;

class AppDelegateServerTest : public brindle::test::SharedTestServer<::testing::Test>,
                              protected brindle::test::ProgramFolders {
protected:
    void SetUp() override {
        ASSERT_TRUE(server->ready()) << server->readyLine();
        ASSERT_EQ(server->control("POST", "reset", kFixture).status, 200);
        writeAccount(server->httpUrl(), "alice@example.test", "alice-secret");
    }
    void TearDown() override { AppDelegate::setEventLoopHookForTesting(nullptr); }

    bool putUnderWay(const std::string& name) const {
        for (const brindle::test::LoggedRequest& request : brindle::test::requestLog(*server))
            if (request.method == "PUT" && request.path.find(name) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(AppDelegateServerTest, QuitDuringAStalledUploadEndsTheRunWithNothingHalfSent) {
    ASSERT_EQ(server->control("POST", "faults",
                              R"({"method": "PUT", "path": "big\\.bin", "count": 1, "action": "delay", "delay_ms": )" +
                                  std::to_string(kServerStallMs) + "}")
                  .status,
              200);
    const stdfs::path big = dir.path() / "sync" / "Mine" / "big.bin";
    std::atomic<bool> quitAsked{false};
    int ticksWhileStopping = 0;
    AppDelegate::setEventLoopHookForTesting([&](AppDelegate&) {
        rv::RVAutoPtr<kx::KXRuntimeInstance> runtime = AppDelegate::getRuntime();
        runtime->setDiffPoolSetup([](kx::KXDiffPool& pool) { pool.setFreeSpaceProbe([] { return uint64_t{1} << 40; }); });
        // The start task checks the stored account against the server, then logs it in.
        auto* ticker = new QTimer(QCoreApplication::instance());
        QObject::connect(ticker, &QTimer::timeout, [&] {
            if (quitAsked)
                ++ticksWhileStopping;
        });
        ticker->start(50);
        auto* poll = new QTimer(QCoreApplication::instance());
        bool written = false;
        QObject::connect(poll, &QTimer::timeout, [&, poll, written, runtime]() mutable {
            if (!written) {
                if (!runtime || runtime->getState() != State::KXRuntimeStateRunning)
                    return;
                brindle::test::writeText(big, std::string(kUploadBytes, 'b'));
                written = true;
                return;
            }
            if (!putUnderWay("big.bin"))
                return;
            poll->stop();
            runtime = nullptr;
            quitAsked = true;
            QCoreApplication::quit();
        });
        poll->start(50);
        // A run that never reaches the upload ends too, and fails below.
        QTimer::singleShot(std::chrono::minutes(4), QCoreApplication::instance(), [] { QCoreApplication::quit(); });
    });
    brindle::test::StdoutCapture log;
    EXPECT_EQ(runProgram(), 0);
    const std::string output = log.finish();

    ASSERT_TRUE(quitAsked) << "the upload never began\n" << output;
    // The stop ran off the GUI thread: its timers kept firing through the stalled transfer.
    EXPECT_GE(ticksWhileStopping, 3) << output;
    EXPECT_NE(output.find("Stopped module Kestrix"), std::string::npos) << output;
    EXPECT_NE(output.find("perform cleanup done"), std::string::npos) << output;
    EXPECT_EQ(output.find("terminate"), std::string::npos) << output;
    // The local file stays whole; the server holds all of it or nothing.
    EXPECT_EQ(stdfs::file_size(big), kUploadBytes);
    const auto reply = server->control("GET", "node?user=alice@example.test&path=Mine/big.bin");
    const nlohmann::json node = nlohmann::json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(node.is_object()) << reply.body;
    if (node.value("exists", false)) {
        EXPECT_EQ(node.value("size", int64_t{-1}), static_cast<int64_t>(kUploadBytes)) << reply.body;
    }
}

}  // namespace
