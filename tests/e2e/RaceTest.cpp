// Races between the two sides: the server holds a request back while the other side changes the
// same file. A local edit before a download lands is kept as " (Local Copy)" and uploaded; a
// server change before a PUT, a create or a DELETE gets the 412 and nothing is overwritten; a file
// appended to during its upload ends on the server with its final content.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "tests/e2e/E2EFixture.h"
#include "tests/support/WaitFor.h"

namespace brindle::test::e2e {
namespace {

// More than the socket buffers take at once, so the upload is still reading its file when the
// server holds it back.
constexpr size_t kUploadBytes = 3 * 1024 * 1024;

std::string bigText(const std::string& name) {
    std::string text;
    while (text.size() < kUploadBytes)
        text += name + " " + std::to_string(text.size()) + "\n";
    return text;
}

// Waits until the server has the held request.
void waitArrived(E2ETest& t, const std::string& method, const std::string& path) {
    ASSERT_TRUE(waitFor([&] { return t.arrived(method, path); }, kConvergeDeadline))
        << method << " " << path << " never came";
}

void synced(E2ETest& t) { t.serverWrite("Documents/f.txt", "synced f"); }

struct RaceCase {
    const char* name;
    std::function<void(E2ETest&)> race;
    std::function<void(E2ETest&)> outcome;  // beyond the oracle
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

class RaceTest : public E2ETest, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(RaceTest, NothingOverwritten) {
    synced(*this);
    ASSERT_NO_FATAL_FAILURE(syncStart());
    control("DELETE", "log", "");
    ASSERT_NO_FATAL_FAILURE(GetParam().race(*this));
    checkEnd();
    GetParam().outcome(*this);
}

// The server's version at the path, the local one beside it as its copy, on both sides.
std::function<void(E2ETest&)> conflictCopy(std::string path, std::string copy, std::string server,
                                           std::string local) {
    return [=](E2ETest& t) {
        const TreeSnapshot remote = t.sync->serverSnapshot();
        EXPECT_EQ(remote.count(path) ? remote.at(path) : "(none)", server);
        EXPECT_EQ(remote.count(copy) ? remote.at(copy) : "(none)", local);
    };
}

std::function<void(E2ETest&)> refused(std::string method, std::string path, std::function<void(E2ETest&)> then) {
    return [=](E2ETest& t) {
        EXPECT_GE(t.answered(method, path, 412), 1) << "the held " << method << " met the server's change";
        then(t);
    };
}

// Two suites, so that ctest runs them side by side and each stays well within its time.
INSTANTIATE_TEST_SUITE_P(
    Landing, RaceTest,
    ::testing::Values(
        RaceCase{"LocalEditBeforeDownloadLands",
                 [](E2ETest& t) {
                     t.holdBack("GET", "/Documents/f\\.txt$");
                     t.serverWrite("Documents/f.txt", "server edit of f");
                     ASSERT_NO_FATAL_FAILURE(waitArrived(t, "GET", "/Documents/f.txt"));
                     t.localWrite("Documents/f.txt", "local edit while the download runs");
                 },
                 conflictCopy("Documents/f.txt", "Documents/f (Local Copy).txt", "server edit of f",
                              "local edit while the download runs")},
        RaceCase{"AppendDuringUpload",
                 [](E2ETest& t) {
                     t.holdBack("PUT", "/Documents/big\\.txt$");
                     t.localWrite("Documents/big.txt", bigText("first"));
                     ASSERT_NO_FATAL_FAILURE(waitArrived(t, "PUT", "/Documents/big.txt"));
                     {
                         std::ofstream out(t.local("Documents/big.txt"), std::ios::binary | std::ios::app);
                         out << "appended while it uploads\n";
                         out.close();
                         ASSERT_TRUE(out) << "cannot append";
                     }
                     t.versions.wrote(SyncSide::Local, "Documents/big.txt",
                                      bigText("first") + "appended while it uploads\n");
                 },
                 [](E2ETest& t) {
                     EXPECT_TRUE(t.sync->serverSnapshot()["Documents/big.txt"] ==
                                 bigText("first") + "appended while it uploads\n")
                         << "the final content on the server";
                 }}),
    [](const ::testing::TestParamInfo<RaceCase>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(
    Refused, RaceTest,
    ::testing::Values(
        RaceCase{"ServerEditBeforePut",
                 [](E2ETest& t) {
                     t.holdBack("PUT", "/Documents/f\\.txt$");
                     t.localWrite("Documents/f.txt", "local edit of f");
                     ASSERT_NO_FATAL_FAILURE(waitArrived(t, "PUT", "/Documents/f.txt"));
                     t.serverWrite("Documents/f.txt", "server edit while the upload runs");
                 },
                 refused("PUT", "/Documents/f.txt",
                         conflictCopy("Documents/f.txt", "Documents/f (Local Copy).txt",
                                      "server edit while the upload runs", "local edit of f"))},
        RaceCase{"ServerCreateBeforeCreate",
                 [](E2ETest& t) {
                     t.holdBack("PUT", "/Documents/n\\.txt$");
                     t.localWrite("Documents/n.txt", "local new n");
                     ASSERT_NO_FATAL_FAILURE(waitArrived(t, "PUT", "/Documents/n.txt"));
                     t.serverWrite("Documents/n.txt", "server new n while the upload runs");
                 },
                 refused("PUT", "/Documents/n.txt",
                         conflictCopy("Documents/n.txt", "Documents/n (Local Copy).txt",
                                      "server new n while the upload runs", "local new n"))},
        RaceCase{"ServerEditBeforeDelete",
                 [](E2ETest& t) {
                     t.holdBack("DELETE", "/Documents/f\\.txt$");
                     t.localRemove("Documents/f.txt");
                     ASSERT_NO_FATAL_FAILURE(waitArrived(t, "DELETE", "/Documents/f.txt"));
                     t.serverWrite("Documents/f.txt", "server edit while the delete runs");
                 },
                 refused("DELETE", "/Documents/f.txt",
                         [](E2ETest& t) {
                             EXPECT_EQ(t.sync->localSnapshot()["Documents/f.txt"], "server edit while the delete runs")
                                 << "the edit comes back";
                         })}),
    [](const ::testing::TestParamInfo<RaceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace brindle::test::e2e
