// Connections cut mid-transfer: a download cut after 5 MiB, an upload whose connection is hung up
// on, and a pause in the middle of a 200 MiB download. Nothing short is stored or placed, the
// pause does not wait for the transfer, and the retry succeeds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "tests/e2e/E2EFixture.h"
#include "tests/support/WaitFor.h"

namespace brindle::test::e2e {
namespace {

constexpr size_t kCutAt = 5 * 1024 * 1024;
constexpr size_t kFileBytes = kCutAt + 1024 * 1024 + 3;
constexpr size_t kHugeBytes = 200 * 1024 * 1024;
// Received before the pause: well into the body, far from its end.
constexpr uintmax_t kPauseAfterBytes = 4 * 1024 * 1024;
// A pause waits for the download's transfer to notice its cancellation (checked every 100 ms), not
// for the rest of its body; on a loaded machine the rest of the pause (the diff thread, the watcher,
// the server module's connections) takes its share too.
constexpr std::chrono::seconds kPauseBound{5};

std::string patterned(const std::string& name) {
    std::string text;
    while (text.size() < kFileBytes)
        text += name + " " + std::to_string(text.size()) + "\n";
    return text.substr(0, kFileBytes);
}

using CutConnectionTest = E2ETest;

TEST_F(CutConnectionTest, DownloadCutAfter5MiBIsTriedAgainAndPlacedWhole) {
    ASSERT_NO_FATAL_FAILURE(syncStart());
    // Two: a request the server first challenges for its login meets the fault too.
    control("POST", "faults",
            R"({"method": "GET", "path": "/Documents/big.bin$", "action": "cut", "count": 2, "bytes": )" +
                std::to_string(kCutAt) + "}");
    serverWrite("Documents/big.bin", patterned("server"));
    checkEnd();
    EXPECT_GE(answered("GET", "/Documents/big.bin", 200), 2) << "cut (its status was sent), then whole";
}

TEST_F(CutConnectionTest, UploadWhoseConnectionDropsIsTriedAgainAndStoredWhole) {
    ASSERT_NO_FATAL_FAILURE(syncStart());
    control("POST", "faults", R"({"method": "PUT", "path": "/Documents/up.bin$", "action": "hangup"})");
    localWrite("Documents/up.bin", patterned("local"));
    checkEnd();
    EXPECT_EQ(answered("PUT", "/Documents/up.bin", 0), 1) << "dropped once";
}

// Bytes of the partial downloads in the cache folder.
uintmax_t cachedBytes(const std::filesystem::path& cache) {
    uintmax_t total = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(cache, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::error_code sizeError;
        const uintmax_t size = it->is_regular_file(sizeError) ? it->file_size(sizeError) : 0;
        if (!sizeError)
            total += size;
    }
    return total;
}

TEST_F(CutConnectionTest, PauseDuringA200MiBDownloadDoesNotWaitForItsBody) {
    resetServerWith(R"("files": [{"user": "alice@example.test", "path": "Documents/huge.bin", "size": )" +
                    std::to_string(kHugeBytes) + "}]");
    versions.wrote(SyncSide::Server, "Documents/huge.bin", snapshotForm(std::string(kHugeBytes, 'x')));
    ASSERT_NO_FATAL_FAILURE(driver().start());
    ASSERT_TRUE(waitFor(
        [this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return cachedBytes(sync->cacheFolder()) >= kPauseAfterBytes;
        },
        kConvergeDeadline))
        << "the download did not begin";
    const auto begun = std::chrono::steady_clock::now();
    sync->runtime()->pause(true, true);
    const auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_LT(took, kPauseBound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_FALSE(std::filesystem::exists(local("Documents/huge.bin"))) << "nothing short placed";
    EXPECT_EQ(cachedBytes(sync->cacheFolder()), 0u) << "nothing short kept";
    EXPECT_EQ(answered("GET", "/Documents/huge.bin", 200), 0) << "the body was read to its end";

    ASSERT_TRUE(sync->runtime()->start());
    checkEnd();
}

}  // namespace
}  // namespace brindle::test::e2e
