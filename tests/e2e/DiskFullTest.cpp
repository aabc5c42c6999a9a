// A disk that cannot take a download: the space the executor finds is below the file's size plus
// its margin (the input worker stops and relays the shortage, the program pauses), or the writes
// themselves fail part way through the file (a file-size limit on the runtime's process). Nothing
// partial is placed, and the download completes once there is room.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "core/src/modules/KXSyncLocal.h"
#include "tests/e2e/E2EFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/RequestLog.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/WaitFor.h"

namespace brindle::test::e2e {
namespace {

namespace stdfs = std::filesystem;

// More than two reads of a download (1 MiB each), below the size the server's tree shows whole.
constexpr size_t kVersionBytes = 3 * 1024 * 1024 + 11;
// Where the runtime's writes start failing: inside the new version, above everything else it writes.
constexpr rlim_t kWriteLimitBytes = 2 * 1024 * 1024;

std::string version(const std::string& name) {
    std::string text;
    while (text.size() < kVersionBytes)
        text += name + " " + std::to_string(text.size()) + "\n";
    return text.substr(0, kVersionBytes);
}

// The answered GETs of a path, the login challenges left out.
int downloadsOf(const TestServer& server, const std::string& path) {
    int count = 0;
    for (const LoggedRequest& request : requestLog(server))
        if (request.method == "GET" && request.path.find(path) != std::string::npos && request.status != 401)
            ++count;
    return count;
}

class DiskFullTest : public E2ETest {
protected:
    kx::KXLocalCommandsProcessor& executor() {
        auto* local = dynamic_cast<kx::KXSyncLocal*>(sync->runtime()->localModule().get());
        EXPECT_NE(local, nullptr) << "the runtime's local module is not the real one";
        return local->localExecutor();
    }

    bool shortageRelayed() const {
        for (const std::string& text : sync->relayed())
            if (text.find("OutOfStorage") != std::string::npos && text.find("download") != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(DiskFullTest, DownloadLargerThanTheFreeSpacePausesAndCompletesWithRoom) {
    serverWrite("Documents/big.bin", version("old"));
    ASSERT_NO_FATAL_FAILURE(syncStart());
    // One byte short of the size and its margin; the diff thread's own floor stays met.
    executor().setFreeSpaceProbeForTesting(
        [](const rv::fs::RVPath&) -> uint64_t { return kVersionBytes + kx::KXLocalCommandsProcessor::kFreeSpaceMarginBytes - 1; });
    serverWrite("Documents/big.bin", version("new"));
    ASSERT_TRUE(waitFor([this] { return shortageRelayed(); }, kConvergeDeadline))
        << "no shortage relayed: " << ::testing::PrintToString(sync->relayed());

    // What the program's failure handler does with it.
    sync->runtime()->pause(true, true);
    EXPECT_EQ(sync->runtime()->getState(), kx::KXRuntimeInstance::KXRuntimeStateSuspended);
    EXPECT_TRUE(readAll(local("Documents/big.bin")) == version("old")) << "the old version stays whole";
    EXPECT_TRUE(stdfs::is_empty(sync->cacheFolder())) << "nothing partial kept";
    EXPECT_EQ(downloadsOf(*server, "/Documents/big.bin"), 1) << "the first sync's download only";

    executor().setFreeSpaceProbeForTesting(nullptr);
    ASSERT_TRUE(sync->runtime()->start());
    checkEnd();
    EXPECT_TRUE(readAll(local("Documents/big.bin")) == version("new"));
}

TEST_F(DiskFullTest, WritesFailingMidFilePlaceNothingAndTheDownloadCompletesWithRoom) {
    serverWrite("Documents/big.bin", version("old"));
    ASSERT_NO_FATAL_FAILURE(syncStart());
    sync->shutDown();
    control("DELETE", "log", "");
    serverWrite("Documents/big.bin", version("new"));
    {
        ScopedEnv limited;
        limited.set("BRINDLE_E2E_FILE_SIZE_LIMIT", std::to_string(kWriteLimitBytes));
        const std::unique_ptr<ChildProcess> child = syncChild();
        ASSERT_TRUE(child->started());
        // A second download means the first one failed and was given up for a retry.
        ASSERT_TRUE(waitFor(
            [] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return downloadsOf(*server, "/Documents/big.bin") >= 2;
            },
            kConvergeDeadline))
            << "the download was not tried again";
        EXPECT_TRUE(readAll(local("Documents/big.bin")) == version("old")) << "the old version stays whole";
        EXPECT_EQ(sync->serverSnapshot()["Documents/big.bin"], version("new"));
    }
    ASSERT_NO_FATAL_FAILURE(sync->start());
    checkEnd();
    EXPECT_TRUE(readAll(local("Documents/big.bin")) == version("new"));
}

}  // namespace
}  // namespace brindle::test::e2e
