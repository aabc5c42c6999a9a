/*
 * Starts a server for each case and checks it from the outside: its ports and certificate files,
 * its control calls, and its DNS responder as RVDNSLookup sees it. Each case asserts ready()
 * before it uses the server. State goes in as JSON through control() and is observed another way:
 * a plain request turns up in the log, and posted records come back from lookups sent to
 * nameServer().
 */
#include "tests/support/TestServer.h"

#include "corelib/net/RVDNSLookup.h"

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

    // Sent without credentials, so the answer is the Digest challenge. The log read next must list
    // even this refused request.
    const TestServer::Reply probe = server.request("HEAD", "/webdav/");
    EXPECT_EQ(401, probe.status);
    EXPECT_NE(std::string::npos, probe.headers.find("WWW-Authenticate: Digest realm=\"Kestrix\""));

    const TestServer::Reply log = server.control("GET", "log");
    EXPECT_EQ(200, log.status);
    EXPECT_NE(std::string::npos, log.body.find("\"method\": \"HEAD\", \"path\": \"/webdav/\"")) << log.body;

    // An act that names no operation is answered with 400.
    EXPECT_EQ(400, server.control("POST", "act", "{\"user\": \"nobody\"}").status);
}

TEST(TestServerTest, SelfSignedLeafIsTheOneShown) {
    TestServer::Options options;
    // The choice is made at construction, so it has to be set before the server is created.
    options.selfSigned = true;
    TestServer server(options);
    ASSERT_TRUE(server.ready()) << server.readyLine();
    EXPECT_EQ(server.selfSignedFile(), server.certFile());
}

// The records a test sets reach the product's own resolver through the server's responder.
TEST(TestServerTest, DnsRecordsReachTheResolver) {
    TestServer server;
    ASSERT_TRUE(server.ready()) << server.readyLine();
    // The port is known only once the server runs, so it is spliced into the JSON as a bare
    // number.
    const std::string records =
        R"({"records": [{"name": "_caldavs._tcp.example.test", "type": "SRV", "priority": 10, "weight": 0, )"
        R"("port": )" + std::to_string(server.httpsPort()) + R"(, "target": "127.0.0.1"}, )"
        R"({"name": "dav.example.test", "type": "A", "address": "127.0.0.1"}]})";
    ASSERT_EQ(200, server.control("POST", "dns", records).status);

    using rv::net::RVDNSLookup;
    const auto srv = RVDNSLookup(RVDNSLookup::SRV, "_caldavs._tcp.example.test", server.nameServer()).lookup();
    EXPECT_EQ(0, srv.status) << srv.message;
    ASSERT_EQ(1u, srv.serviceRecords.size());
    EXPECT_EQ("127.0.0.1", srv.serviceRecords[0].target());
    EXPECT_EQ(server.httpsPort(), srv.serviceRecords[0].port());

    const auto a = RVDNSLookup(RVDNSLookup::A, "dav.example.test", server.nameServer()).lookup();
    EXPECT_EQ(0, a.status) << a.message;
    EXPECT_EQ(1u, a.hostAddressRecords.size());

    // The same responder has just answered two lookups, so a non-zero status here comes from the
    // unknown name and not from an unreachable server.
    const auto missing = RVDNSLookup(RVDNSLookup::A, "nowhere.example.test", server.nameServer()).lookup();
    EXPECT_NE(0, missing.status);
}

}  // namespace
}  // namespace brindle::test
