// Connections cut mid-transfer: a download cut after 5 MiB and an upload whose connection is
// hung up on. Nothing short is stored or placed, and the retry succeeds.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/E2EFixture.h"

namespace brindle::test::e2e {
namespace {

constexpr size_t kCutAt = 5 * 1024 * 1024;
constexpr size_t kFileBytes = kCutAt + 1024 * 1024 + 3;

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

}  // namespace
}  // namespace brindle::test::e2e
