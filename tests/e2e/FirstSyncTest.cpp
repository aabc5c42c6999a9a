// First sync both ways of names that need escaping on the wire and of an empty file: every file
// arrives whole, and a downloaded file carries the server's time.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/e2e/E2EFixture.h"

namespace brindle::test::e2e {
namespace {

using FirstSyncTest = E2ETest;

const std::vector<std::string> kNames = {"Grüße ünd 日本.txt", "with space.txt", "100%.txt", "#hash.txt",
                                         "a+b.txt", "empty.txt"};

std::string contentOf(const std::string& side, const std::string& name) {
    return name == "empty.txt" ? std::string() : side + " " + name;
}

TEST_F(FirstSyncTest, EscapedNamesAndAnEmptyFileArriveWithTheServersTimes) {
    for (const std::string& name : kNames) {
        serverWrite("Documents/From there/" + name, contentOf("there", name));
        localWrite("Documents/From here/" + name, contentOf("here", name));
    }
    ASSERT_NO_FATAL_FAILURE(syncStart());
    checkEnd();

    const nlohmann::json tree =
        nlohmann::json::parse(server->control("GET", "tree?user=alice@example.test").body, nullptr, false);
    ASSERT_TRUE(tree.is_array());
    int compared = 0;
    for (const nlohmann::json& entry : tree) {
        const std::string path = entry.value("path", "");
        if (path.rfind("Documents/From there/", 0) != 0 || entry.value("is_dir", false))
            continue;
        struct stat status {};
        ASSERT_EQ(stat(local(path).c_str(), &status), 0) << path;
        EXPECT_EQ(status.st_mtime, static_cast<time_t>(std::floor(entry.value("mtime", 0.0)))) << path;
        ++compared;
    }
    EXPECT_EQ(compared, static_cast<int>(kNames.size()));
}

}  // namespace
}  // namespace brindle::test::e2e
