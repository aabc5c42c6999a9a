// A listing whose hrefs climb out of the folder, hide a "/" in a name or point outside the
// account: those entries are dropped, and nothing is written outside the sync folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <string>

#include "corelib/RVBase64.h"
#include "tests/e2e/E2EFixture.h"
#include "tests/support/RequestLog.h"

namespace brindle::test::e2e {
namespace {

constexpr char kFolderHref[] = "/webdav/alice%40example.test/Documents/";

const char* const kHostileHrefs[] = {
    "/webdav/alice%40example.test/Documents/../evil-dots.txt",
    "/webdav/alice%40example.test/Documents/%2E%2E/%2E%2E/evil-encoded.txt",
    "/webdav/alice%40example.test/Documents/evil%2Fslash.txt",
    "/webdav/bob%40example.test/evil-other-account.txt",
    "/etc/evil-outside.txt",
};

using HostileNameTest = E2ETest;

TEST_F(HostileNameTest, HrefsOutsideTheFolderAreDropped) {
    serverWrite("Documents/ok.txt", "an ordinary file");
    ASSERT_NO_FATAL_FAILURE(syncStart());
    // Only the scripted listing below tells of it.
    serverWriteUnnotified("Documents/new.txt", "listed beside the hostile entries");

    // The server's own answer for the folder, with a copy of the new file's response per hostile href.
    control("POST", "config", R"({"auth": "basic"})");
    const std::string login = rv::rv_base64_encode("alice@example.test:alice-secret");
    const TestServer::Reply real = server->request(
        "PROPFIND", kFolderHref, "Authorization: Basic " + login + "\r\nDepth: 1\r\n");
    control("POST", "config", R"({"auth": "digest"})");
    ASSERT_EQ(real.status, 207) << real.body;
    const std::regex newResponse(R"(<D:response>(?:(?!</D:response>)[\s\S])*new\.txt</D:href>[\s\S]*?</D:response>)");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(real.body, found, newResponse)) << real.body;
    std::string hostile;
    for (const char* href : kHostileHrefs)
        hostile += std::regex_replace(found.str(), std::regex(R"(<D:href>[^<]*</D:href>)"),
                                      std::string("<D:href>") + href + "</D:href>", std::regex_constants::format_first_only);
    std::string body = real.body;
    body.insert(body.rfind("</D:multistatus>"), hostile);
    control("POST", "faults",
            nlohmann::json({{"method", "PROPFIND"}, {"path", std::string(kFolderHref) + "$"}, {"depth", "1"},
                            {"action", "status"}, {"status", 207}, {"content_type", "application/xml; charset=utf-8"},
                            {"body", body}})
                .dump());

    localWrite("Documents/local.txt", "marks the folder for a listing");
    checkEnd();
    const nlohmann::json faults = nlohmann::json::parse(server->control("GET", "faults").body, nullptr, false);
    ASSERT_TRUE(faults.is_array() && faults.size() == 1u) << faults.dump();
    EXPECT_EQ(faults[0].value("count", -1), 0) << "the scripted listing was served";
    for (const LoggedRequest& request : requestLog(*server))
        EXPECT_EQ(request.path.find("evil"), std::string::npos) << request.method << " " << request.path;
}

}  // namespace
}  // namespace brindle::test::e2e
