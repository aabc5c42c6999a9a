#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace brindle::test {
namespace {

TEST(TestServerTest, StartsAnswersAndTakesControlCalls) {
    TestServer server;
    ASSERT_TRUE(server.ready()) << server.readyLine();
    EXPECT_NE(server.httpPort(), server.httpsPort());
    EXPECT_GT(server.dnsPort(), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(server.hostsFile())) << server.hostsFile();
    for (const std::string& pem : {server.caFile(), server.certFile(), server.keyFile(), server.selfSignedFile()})
        EXPECT_TRUE(std::filesystem::is_regular_file(pem)) << pem;

    const TestServer::Reply reset = server.control("POST", "reset", "{}");
    EXPECT_EQ(200, reset.status) << reset.body;

    const TestServer::Reply probe = server.request("HEAD", "/webdav/");
    EXPECT_EQ(401, probe.status);
    EXPECT_NE(std::string::npos, probe.headers.find("WWW-Authenticate: Digest realm=\"Kestrix\""));

    const TestServer::Reply log = server.control("GET", "log");
    EXPECT_EQ(200, log.status);
    EXPECT_NE(std::string::npos, log.body.find("\"method\": \"HEAD\", \"path\": \"/webdav/\"")) << log.body;

    EXPECT_EQ(400, server.control("POST", "act", "{\"user\": \"nobody\"}").status);
}

TEST(TestServerTest, SelfSignedLeafIsTheOneShown) {
    TestServer::Options options;
    options.selfSigned = true;
    TestServer server(options);
    ASSERT_TRUE(server.ready()) << server.readyLine();
    EXPECT_EQ(server.selfSignedFile(), server.certFile());
}

}  // namespace
}  // namespace brindle::test
