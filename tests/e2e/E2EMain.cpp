// The suite's own main: run as "--sync-child <folder>" it is the runtime of a crash row, over the
// folders a test prepared (the test kills it, or it ends by itself after kChildLifetime); with
// "--unprivileged" after the folder it first becomes "nobody", for whom permissions count; else it
// runs the tests. A child whose runtime refuses its sync state ends at once with kChildRefused. A
// child given BRINDLE_E2E_FILE_SIZE_LIMIT (bytes) runs with its writes failing past that size, as
// on a disk that fills up.
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "core/src/common/KXSyncStateException.h"
#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "tests/e2e/SyncDriver.h"
#include "tests/support/InChild.h"

namespace {

// Long enough for a login and a first sync on a loaded machine; a child still alive then was never
// killed, which its exit status tells the test.
constexpr std::chrono::seconds kChildLifetime{150};
constexpr int kChildNotRunning = 2;
constexpr int kChildNotKilled = 3;
constexpr int kChildRefused = 4;

int runSyncChild(const std::filesystem::path& folder) {
    // Nobody reads the log of a child about to be killed; a full pipe would stall it before its step.
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0 || ::dup2(nowhere, STDOUT_FILENO) < 0)
        return kChildNotRunning;
    ::close(nowhere);
    if (const char* limit = std::getenv("BRINDLE_E2E_FILE_SIZE_LIMIT"))
        brindle::test::limitFileSize(std::strtoull(limit, nullptr, 10));
    // The journal's connector, as the program registers it at start (a test registers it in SetUp).
    rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector);
    rv::RVAutoPtr<brindle::test::RecordingListener> events(new brindle::test::RecordingListener);
    rv::RVAutoPtr<kx::KXRuntimeInstance> runtime;
    try {
        runtime = brindle::test::e2e::makeRuntime(folder / "app", events);
    } catch (const kx::KXSyncStateException& e) {
        std::cerr << "sync state refused: " << e.what() << std::endl;
        return kChildRefused;
    }
    try {
        (void)brindle::test::e2e::logIn(*runtime);  // merged or not, the child syncs on
    } catch (const std::exception& e) {
        std::cerr << "login failed: " << e.what() << std::endl;
        return kChildNotRunning;
    }
    std::this_thread::sleep_for(kChildLifetime);
    runtime->stop();
    return kChildNotKilled;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--sync-child") == 0)
        return runSyncChild(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--sync-child") == 0 && std::strcmp(argv[3], "--unprivileged") == 0) {
        if (geteuid() == 0 && (setgid(brindle::test::kNobody) != 0 || setuid(brindle::test::kNobody) != 0))
            return brindle::test::kCannotDropPrivileges;
        return runSyncChild(argv[2]);
    }
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
