// Changes the account itself makes elsewhere (the web, another computer) reach the sync folder
// through the server's change events, and the events of the client's own changes are taken calmly:
// the folder is listed again and nothing more is sent or fetched.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/RequestLog.h"
#include "tests/support/WaitFor.h"
#include "tests/e2e/E2EFixture.h"

namespace brindle::test::e2e {
namespace {

constexpr char kLogin[] = "alice@example.test:alice-secret";
constexpr char kFolderPath[] = "/webdav/alice%40example.test/Documents/";

// The status of one plain WebDAV request made as alice with curl, as from a browser or another
// computer: the server cannot tell it from the client's own requests.
int curlAsAlice(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"curl", "--silent", "--output", "/dev/null", "--write-out", "%{http_code}\n",
                                     "--digest", "--user", kLogin};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess curl(argv);
    const std::string status = curl.readLine(std::chrono::seconds(60));
    curl.wait();
    return status.empty() ? -1 : std::stoi(status);
}

std::string urlOf(const TestServer& server, const std::string& name) {
    return server.httpUrl() + kFolderPath + name;
}

struct OwnChange {
    const char* name;
    // Made through plain WebDAV after the first sync; returns the request's status.
    std::function<int(E2ETest&)> change;
    int expectedStatus;
    // What the sync folder shows once the change has come down.
    std::function<bool(E2ETest&)> arrived;
};

void PrintTo(const OwnChange& c, std::ostream* os) { *os << c.name; }

class OwnChangeTest : public E2ETest, public ::testing::WithParamInterface<OwnChange> {};

TEST_P(OwnChangeTest, ReachesTheFolderWithoutAnyOtherTrigger) {
    const OwnChange& row = GetParam();
    serverWrite("Documents/moved.txt", "moved on the web");
    serverWrite("Documents/deleted.txt", "deleted on the web");
    ASSERT_NO_FATAL_FAILURE(syncStart());

    ASSERT_EQ(row.change(*this), row.expectedStatus);
    // Only the server's event can tell the client: nothing else changed and no full diff is due.
    EXPECT_TRUE(waitFor([&] { return row.arrived(*this); })) << "the change never reached the sync folder";
    checkEnd();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OwnChangeTest,
    ::testing::Values(
        OwnChange{"Put",
                  [](E2ETest& t) {
                      const std::filesystem::path body = t.dir.path() / "from-the-web.txt";
                      writeText(body, "written on the web");
                      t.versions.wrote(SyncSide::Server, "Documents/from-the-web.txt",
                                       snapshotForm("written on the web"));
                      return curlAsAlice({"--upload-file", body.string(),
                                                     urlOf(*t.server, "from-the-web.txt")});
                  },
                  201,
                  [](E2ETest& t) {
                      return std::filesystem::exists(t.local("Documents/from-the-web.txt")) &&
                             readAll(t.local("Documents/from-the-web.txt")) == "written on the web";
                  }},
        OwnChange{"Rename",
                  [](E2ETest& t) {
                      t.versions.renamed(SyncSide::Server, "Documents/moved.txt", "Documents/renamed.txt");
                      return curlAsAlice({"--request", "MOVE", "--header",
                                                     "Destination: " + urlOf(*t.server, "renamed.txt"),
                                                     urlOf(*t.server, "moved.txt")});
                  },
                  201,
                  [](E2ETest& t) {
                      return !std::filesystem::exists(t.local("Documents/moved.txt")) &&
                             std::filesystem::exists(t.local("Documents/renamed.txt"));
                  }},
        OwnChange{"Delete",
                  [](E2ETest& t) {
                      t.versions.removed(SyncSide::Server, "Documents/deleted.txt");
                      return curlAsAlice({"--request", "DELETE", urlOf(*t.server, "deleted.txt")});
                  },
                  204,
                  [](E2ETest& t) { return !std::filesystem::exists(t.local("Documents/deleted.txt")); }}),
    [](const ::testing::TestParamInfo<OwnChange>& info) { return std::string(info.param.name); });

using OwnUploadTest = E2ETest;

// The client's own upload comes back to it as an event: the folder is listed, and the file is
// neither sent again nor fetched.
TEST_F(OwnUploadTest, ItsEventCausesNoSecondTransfer) {
    ASSERT_NO_FATAL_FAILURE(syncStart());
    control("DELETE", "log", "");
    control("DELETE", "events", "");

    localWrite("Documents/mine.txt", "made here");
    const auto uploadedThenListed = [&] {
        bool uploaded = false;
        for (const LoggedRequest& request : requestLog(*server)) {
            if (request.method == "PUT" && request.path.find("mine.txt") != std::string::npos)
                uploaded = request.status == 201;
            else if (uploaded && request.method == "PROPFIND" && request.path == kFolderPath &&
                     request.values("Depth") == std::vector<std::string>{"1"})
                return true;
        }
        return false;
    };
    EXPECT_TRUE(waitFor([&] {
        if (uploadedThenListed())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // each look reads the whole log
        return false;
    })) << "the upload's own event was not followed by a listing of its folder";
    checkEnd();

    EXPECT_EQ(answered("PUT", "mine.txt", 201), 1);
    EXPECT_FALSE(arrived("GET", "mine.txt"));
    EXPECT_FALSE(arrived("PUT", "Local Copy"));
}

}  // namespace
}  // namespace brindle::test::e2e
