/*
 * Exercises the client without a server: which addresses open a neon session, how the user agent
 * is built, what a copy takes over, and what the login and certificate callbacks return. A user
 * agent can be set only after init has opened a session and a UUID has been given, since it
 * combines the UUID with a token tied to that session. The two callbacks are static and are called
 * directly, as neon would call them, with the login parameters or the client as their context
 * argument.
 */
#include "webdav/KXWebdavClient.h"

#include <gtest/gtest.h>

#include <ne_auth.h>

#include <regex>
#include <string>

#include "tests/support/StdoutCapture.h"

namespace {

struct AddressCase {
    const char* name;
    std::string address;
    // When this is false, init must fail and leave no session, and the two expectations below are
    // not read.
    bool opens;
    std::string scheme;
    std::string hostPort;  // as neon shows it: the port only when it is not the scheme's own
};

class KXWebdavClientAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(KXWebdavClientAddressTest, OpensTheSessionTheAddressNames) {
    const AddressCase& c = GetParam();
    KXWebdavClient client;
    ASSERT_EQ(client.init(c.address, "user", "secret"), c.opens);
    if (!c.opens) {
        EXPECT_EQ(client.getSession(), nullptr);
        // The checks below hand the session to neon, which needs a real one.
        return;
    }
    ASSERT_NE(client.getSession(), nullptr);
    EXPECT_EQ(std::string(ne_get_scheme(client.getSession())), c.scheme);
    EXPECT_EQ(std::string(ne_get_server_hostport(client.getSession())), c.hostPort);
}

// A bare host gets https. A port is taken off the host only if it is in range: 8443 is, while
// 70000 exceeds 65535, so "h.test:70000" as a whole becomes the host on the default port, and neon
// then appends no port to it.
INSTANTIATE_TEST_SUITE_P(
    Addresses, KXWebdavClientAddressTest,
    ::testing::Values(AddressCase{"BareHostIsHttpsOn443", "files.example.test", true, "https", "files.example.test"},
                      AddressCase{"BareHostWithPort", "127.0.0.1:8443", true, "https", "127.0.0.1:8443"},
                      AddressCase{"BareNameWithPort", "files.example.test:8080", true, "https",
                                  "files.example.test:8080"},
                      AddressCase{"HttpsWithPort", "https://h.test:9443/webdav/", true, "https", "h.test:9443"},
                      AddressCase{"HttpOn80", "http://h.test", true, "http", "h.test"},
                      AddressCase{"PortOutOfRangeStaysInTheHost", "h.test:70000", true, "https", "h.test:70000"},
                      AddressCase{"OtherScheme", "ftp://h.test", false, "", ""},
                      AddressCase{"Empty", "", false, "", ""}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

TEST(KXWebdavClientTest, UserAgentCarriesTheUuidAndATokenOfTheSession) {
    KXWebdavClient before;
    // Capturing starts before the call, because the message on stdout is the only sign of the
    // refusal besides the agent staying empty.
    brindle::test::StdoutCapture capture;
    before.setUserAgent("KestrixBrindle-{1}-listing{0}");
    EXPECT_NE(capture.finish().find("Setting user agent before init and uuid set"), std::string::npos);
    EXPECT_EQ(before.getUserAgent(), "");

    KXWebdavClient first;
    KXWebdavClient second;
    ASSERT_TRUE(first.init("https://h.test", "u", "p"));
    ASSERT_TRUE(second.init("https://h.test", "u", "p"));
    // Both clients get the same UUID and the same template, so only the token put in place of {0}
    // can make their agents differ. {1} is replaced by the UUID.
    first.setInstanceUUID("0b5c6a1e-1111-4222-8333-944455556666");
    second.setInstanceUUID("0b5c6a1e-1111-4222-8333-944455556666");
    first.setUserAgent("KestrixBrindle-{1}-listing{0}");
    second.setUserAgent("KestrixBrindle-{1}-listing{0}");
    const std::regex pattern("KestrixBrindle-0b5c6a1e-1111-4222-8333-944455556666-listing0x[0-9a-f]+");
    EXPECT_TRUE(std::regex_match(first.getUserAgent(), pattern)) << first.getUserAgent();
    EXPECT_TRUE(std::regex_match(second.getUserAgent(), pattern)) << second.getUserAgent();
    EXPECT_NE(first.getUserAgent(), second.getUserAgent());

    // An open session is not enough: with an empty UUID the agent stays empty too.
    KXWebdavClient withoutUuid;
    ASSERT_TRUE(withoutUuid.init("https://h.test", "u", "p"));
    withoutUuid.setInstanceUUID("");
    withoutUuid.setUserAgent("KestrixBrindle-{1}-upload{0}");
    EXPECT_EQ(withoutUuid.getUserAgent(), "");
}

TEST(KXWebdavClientTest, ACopyHasItsOwnSessionAndNoCookieAndKeepsItsRole) {
    KXWebdavClient original;
    ASSERT_TRUE(original.init("127.0.0.1:8443", "user", "secret"));
    original.setRootPath("/webdav/user@example.test/");
    original.setInstanceUUID("uuid-1");
    original.setCookies("session=abc; Path=/");
    original.setUserAgent("KestrixBrindle-{1}-download{0}");

    // The copy opens a session of its own to the same address. Root path and UUID carry over, but
    // the cookie does not.
    const KXWebdavClient copy(original);
    ASSERT_NE(copy.getSession(), nullptr);
    EXPECT_NE(copy.getSession(), original.getSession());
    EXPECT_EQ(std::string(ne_get_server_hostport(copy.getSession())), "127.0.0.1:8443");
    EXPECT_EQ(copy.getRootPath(), "/webdav/user@example.test/");
    EXPECT_EQ(copy.getCookies(), "");
    // The copy rebuilds its agent from the original's template, so "download" and the UUID stay
    // while the token changes.
    const std::regex role("KestrixBrindle-uuid-1-download0x[0-9a-f]+");
    EXPECT_TRUE(std::regex_match(copy.getUserAgent(), role)) << copy.getUserAgent();
    EXPECT_NE(copy.getUserAgent(), original.getUserAgent()) << "a token of its own session";
    EXPECT_EQ(copy.getServerHost(), "127.0.0.1");
}

TEST(KXWebdavClientTest, WithoutASessionTheProbeLeavesTheState) {
    KXWebdavClient client;
    // The argument starts at a known value, so that a probe that wrote another state before
    // returning false would be noticed.
    KXWebdavClient::AuthState state = KXWebdavClient::AuthTimeout;
    EXPECT_FALSE(client.isAuthenticated(state));
    EXPECT_EQ(state, KXWebdavClient::AuthTimeout);
}

TEST(KXWebdavClientTest, CredentialsAreCutTo255BytesAndTheCutIsLogged) {
    KXWebdavClient::LoginParams params{"user", std::string(300, 'p'), "https://h.test"};
    // neon defines NE_ABUFSIZ as 256, which leaves room for 255 bytes and the terminating null.
    char username[NE_ABUFSIZ];
    char password[NE_ABUFSIZ];
    brindle::test::StdoutCapture capture;
    // The third argument is neon's attempt counter. Returning 0 offers the credentials, and a
    // nonzero value ends the authentication, so rejected credentials are not sent again.
    EXPECT_EQ(KXWebdavClient::setLogin(&params, "realm", 0, username, password), 0);
    EXPECT_EQ(KXWebdavClient::setLogin(&params, "realm", 1, username, password), 1) << "a second challenge gives up";
    const std::string log = capture.finish();
    EXPECT_EQ(std::string(username), "user");
    EXPECT_EQ(std::string(password), std::string(255, 'p'));
    EXPECT_NE(log.find("Password is longer than 255 bytes and was cut"), std::string::npos) << log;
    // A run of 20 is searched for because the message itself contains single letters p, as in
    // "Password".
    EXPECT_EQ(log.find(std::string(20, 'p')), std::string::npos) << "the password is never logged";

    // Exactly 255 bytes is the longest password that fits, so it must arrive whole and without the
    // message.
    params.password = std::string(255, 'q');
    brindle::test::StdoutCapture quiet;
    EXPECT_EQ(KXWebdavClient::setLogin(&params, "realm", 0, username, password), 0);
    EXPECT_EQ(quiet.finish().find("was cut"), std::string::npos);
    EXPECT_EQ(std::string(password), std::string(255, 'q'));
}

struct FailureCase {
    int bits;
    KXSSLCertificate::KXSSLCertificateFailure expected;
};

// Several bits can be set at once but one reason is kept, so the order of the tests matters:
// expired together with revoked gives Expired, and untrusted is named only when no date or
// identity bit is set.
TEST(KXWebdavClientTest, FailureBitsMapToTheFirstReason) {
    const FailureCase cases[] = {
        {0, KXSSLCertificate::None},
        {0x20, KXSSLCertificate::None},
        {NE_SSL_NOTYETVALID | NE_SSL_UNTRUSTED, KXSSLCertificate::NotYetValid},
        {NE_SSL_EXPIRED | NE_SSL_REVOKED, KXSSLCertificate::Expired},
        {NE_SSL_IDMISMATCH | NE_SSL_UNTRUSTED, KXSSLCertificate::IdentityMismatch},
        {NE_SSL_UNTRUSTED, KXSSLCertificate::NotTrusted},
        {NE_SSL_BADCHAIN, KXSSLCertificate::BadChain},
        {NE_SSL_REVOKED, KXSSLCertificate::Revoked},
    };
    KXWebdavClient client;
    ASSERT_TRUE(client.init("https://h.test", "u", "p"));
    // One client serves all rows, so each call has to replace the reason left by the row before.
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.bits);
        // A nonzero result makes neon refuse the connection. Without a certificate that holds even
        // for bits 0, and the reason is recorded all the same.
        EXPECT_NE(KXWebdavClient::verifyCert(&client, c.bits, nullptr), 0) << "no certificate, not trusted";
        EXPECT_EQ(client.getLastServerCertificateFailure(), c.expected);
    }
}

}  // namespace
