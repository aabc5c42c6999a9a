// Autodiscover and the server version against the Kestrix test server on 127.0.0.1: what an answer
// gives or raises, which addresses reach which port, where credentials may go (certificate trust by
// host, revoked refused, no Basic over plain http, a password that cannot be read) and the time-out
// of a silent server.
#include "webdav/KXWebDavMetadata.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "corelib/RVException.h"
#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "corelib/xml/RVXmlSAX.h"
#include "tests/support/Files.h"
#include "tests/support/RefusingPort.h"
#include "tests/support/RequestLog.h"
#include "tests/support/TestServer.h"
#include "webdav/KXSSLCertificateStore.h"
#include "webdav/KXServerExceptions.h"
#include "webdav/internal/KXSessionLimits.h"

namespace {

using brindle::test::LoggedRequest;
using brindle::test::TestServer;
using kx::KXWebDavMetadata;

constexpr const char* kUser = "alice@example.test";
// Encrypted by stored() before it is handed over. The row that sends "wrong-password" instead is
// answered with a 401.
constexpr const char* kPassword = "alice-secret";
// Short enough to keep the silent-server case quick, long enough for a loaded machine's handshake.
constexpr int kTestTimeoutSeconds = 2;
// Compared with the whole logged path, so the query string has to match as well.
constexpr const char* kAutodiscoverPath = "/autodiscover/?is_outlook=1";

// The functions under test take the password in its encrypted form, under the phrase from
// RVPassPhrase. A plain password passed directly would count as unreadable and no credentials
// would be offered.
std::string stored(const std::string& password) {
    return rv::crypto::encryptStringAES(password, rv::crypto::RVPassPhrase::get());
}

// Both bounds get the same value, so a test that waits for either one ends after about 2 s.
KXWebDavMetadata::Timeouts shortTimeouts() { return {kTestTimeoutSeconds, kTestTimeoutSeconds}; }

// Uses EXPECT because the ASSERT macros need a function returning void. After a failed read the
// caller still gets a certificate object, and the test is already marked as failed.
KXSSLCertificate certificateFromFile(const std::string& path) {
    KXSSLCertificate certificate;
    EXPECT_TRUE(KXSSLCertificate::fromX509String(brindle::test::readAll(path), &certificate)) << path;
    return certificate;
}

// Keeps the requests whose path starts with /autodiscover, in log order. Round trips answered with
// a challenge are logged too, so one question can give several entries.
std::vector<LoggedRequest> autodiscoverRequests(const TestServer& server) {
    std::vector<LoggedRequest> out;
    for (LoggedRequest& request : brindle::test::requestLog(server))
        if (request.path.rfind("/autodiscover", 0) == 0)
            out.push_back(std::move(request));
    return out;
}

// What a question gives: an address or version text, or the class and code of what it raised.
struct Outcome {
    // Stays empty when something was raised. An empty value with an empty "raised" means the
    // question was answered but named no address.
    std::string value;
    std::string raised;  // "", "credentials" or "network"
    // Stays 0 when nothing was raised, which is what the successful rows expect.
    int32_t code = 0;
    std::string message;
};

// Turns an exception into plain data, so a test can compare results and failures alike and go on
// to its next question. The credentials handler stands first, so a refusal is labelled as one even
// if its type were also a network exception. Any other exception passes through, and GoogleTest
// reports it as a failure.
Outcome ask(const std::function<std::string()>& question) {
    Outcome outcome;
    try {
        outcome.value = question();
    } catch (const rv::RVInvalidCredentialsException& e) {
        outcome.raised = "credentials";
        outcome.code = e.getCode();
        outcome.message = e.what();
    } catch (const rv::RVNetworkException& e) {
        outcome.raised = "network";
        outcome.code = e.getCode();
        outcome.message = e.what();
    }
    return outcome;
}

std::string versionText(const rv::RVVersion& version) { return version.toString("{0}.{1}.{2}"); }

// GoogleTest builds a new fixture for each test, and with it a new server, so switches, faults and
// log entries set by one test do not reach the next.
class KXWebDavMetadataTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so no test runs against a server
    // that did not start. The certificate store has to know the server's CA before the first https
    // question, or the handshake would be refused.
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << server.readyLine();
        KXSSLCertificateStore::createInstance("", {server.caFile()});
    }

    // A failed ASSERT leaves only this helper, not the test that called it. The test then goes on
    // with the server's previous settings and is reported as failed.
    void configure(const std::string& json) const { ASSERT_EQ(server.control("POST", "config", json).status, 200) << json; }

    // Takes the plain password and encrypts it. What the call raises goes through to the caller,
    // so tests that expect a failure wrap this in ask().
    std::string autodiscover(const std::string& address, const std::string& password = kPassword) const {
        return KXWebDavMetadata::autodiscover(address, kUser, stored(password), shortTimeouts());
    }

    TestServer server;
};

// --- What an answer gives ---

struct AnswerCase {
    const char* name;
    // A JSON value without its key: {"version": "13"} is sent as {"autodiscover": {"version":
    // "13"}}.
    const char* config;  // the server's "autodiscover" switch, or "" for its default answer
    const char* fault;   // a fault for the request, or ""
    bool askVersion;     // version() instead of autodiscover()
    // In plain text; the test body encrypts it.
    std::string password;
    // An empty message here means that the text is not checked, while value, raised and code are
    // compared in every row.
    Outcome expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AnswerCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class KXWebDavMetadataAnswerTest : public KXWebDavMetadataTest, public ::testing::WithParamInterface<AnswerCase> {};

// Prepares the server from the row, asks one question and compares the outcome. EXPECT is used for
// the comparison so that a wrong row shows all its differences at once, with the raised message
// beside them.
TEST_P(KXWebDavMetadataAnswerTest, GivesOrRaises) {
    const AnswerCase& c = GetParam();
    if (*c.config != '\0')
        configure(std::string(R"({"autodiscover": )") + c.config + "}");
    if (*c.fault != '\0') {
        ASSERT_EQ(server.control("POST", "faults", c.fault).status, 200);
    }
    // Has no scheme, so the rows also rely on https being tried for a bare host and port.
    const std::string address = "127.0.0.1:" + std::to_string(server.httpsPort());
    // The version is turned into text so that both kinds of question return a string and share one
    // expected value.
    const Outcome outcome = ask([&] {
        return c.askVersion
                   ? versionText(KXWebDavMetadata::version(address, kUser, stored(c.password), shortTimeouts()))
                   : KXWebDavMetadata::autodiscover(address, kUser, stored(c.password), shortTimeouts());
    });
    EXPECT_EQ(outcome.raised, c.expected.raised) << outcome.message;
    EXPECT_EQ(outcome.code, c.expected.code) << outcome.message;
    EXPECT_EQ(outcome.value, c.expected.value);
    if (!c.expected.message.empty()) {
        EXPECT_EQ(outcome.message, c.expected.message);
    }
    // Rows that expect a failure must have reached the server too, otherwise a connection problem
    // could pass for the failure the row is about. The last entry is the request whose answer
    // decided the outcome.
    const std::vector<LoggedRequest> requests = autodiscoverRequests(server);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().path, kAutodiscoverPath);
}

const AnswerCase kAnswerCases[] = {
    {"DefaultAnswer", "", "", false, kPassword, {"https://127.0.0.1", "", 0, ""}},
    {"FirstDavEntryOfSeveral",
     R"({"protocols": [{"type": "CalDAV", "server": "https://cal.example.test/"},
                       {"type": "DAV", "server": "http://files.example.test/dav/"},
                       {"type": "DAV", "server": "https://later.example.test/"}]})",
     "", false, kPassword, {"http://files.example.test", "", 0, ""}},
    {"DavInLowerCaseIsNoDavEntry", R"({"protocols": [{"type": "dav", "server": "https://files.example.test/"}]})", "",
     false, kPassword, {"", "", 0, ""}},
    {"PortPathAndUserDropped",
     R"({"protocols": [{"type": "DAV", "server": "https://u@files.example.test:8443/webdav/?q#f"}]})", "", false,
     kPassword, {"https://files.example.test", "", 0, ""}},
    {"DavEntryWithoutServerGivesNothing", R"({"protocols": [{"type": "DAV", "server": "/webdav/"}]})", "", false,
     kPassword, {"", "", 0, ""}},
    {"MalformedServerIsAnUnreadableAnswer", R"({"protocols": [{"type": "DAV", "server": "https://[zz]/"}]})", "",
     false, kPassword, {"", "network", KXWebDavMetadata::kGeneralFailure, ""}},
    {"ErrorStatus1IsARefusal", R"({"error": {"message": "Account unknown", "status": 1}})", "", false, kPassword,
     {"", "credentials", 1, "Account unknown"}},
    {"ErrorStatus5IsANetworkFailure", R"({"error": {"message": "Mailbox moved", "status": 5}})", "", true, kPassword,
     {"", "network", 5, "Mailbox moved"}},
    {"Http401IsARefusal", "", "", false, "wrong-password",
     {"", "credentials", KXWebDavMetadata::kAuthenticationFailure, ""}},
    {"Http404IsANetworkFailure", "", R"({"method": "GET", "path": "^/autodiscover", "action": "status", "status": 404})",
     true, kPassword, {"", "network", KXWebDavMetadata::kTransportBase, ""}},
    {"VersionOfFourNumbersAndAWord", R"({"version": "13.10.2.7 beta"})", "", true, kPassword, {"13.10.2", "", 0, ""}},
    {"VersionWithOtherSeparators", R"({"version": "9-8_7"})", "", true, kPassword, {"9.8.7", "", 0, ""}},
    {"VersionOfOneNumberIsNone", R"({"version": "13"})", "", true, kPassword, {"0.0.0", "", 0, ""}},
    {"NoVersionIsNone", R"({"version": null})", "", true, kPassword, {"0.0.0", "", 0, ""}},
};

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique, so a new row's name has to follow that.
INSTANTIATE_TEST_SUITE_P(Answers, KXWebDavMetadataAnswerTest, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Addresses ---

TEST_F(KXWebDavMetadataTest, AddressFormsReachTheirPortAndAlwaysAskTheFixedPath) {
    const std::string https = std::to_string(server.httpsPort());
    const std::string http = std::to_string(server.httpPort());
    struct Row {
        std::string address;
        // Whether the requests for this address must arrive over TLS.
        bool tls;
    };
    // An address without a scheme goes over TLS, and an explicit http stays plain. The paths and
    // the query in the last two rows must not show up in the request.
    const std::vector<Row> rows = {
        {"127.0.0.1:" + https, true},
        {"localhost:" + https, true},
        {"https://127.0.0.1:" + https + "/some/path?x=1", true},
        {"http://127.0.0.1:" + http + "/webdav/", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        // The rows share one server, so the log is emptied for each. Otherwise the plain http row
        // would find the TLS requests of the rows before it and fail.
        ASSERT_EQ(server.control("DELETE", "log").status, 200);
        EXPECT_EQ(autodiscover(row.address), "https://127.0.0.1");
        const std::vector<LoggedRequest> requests = autodiscoverRequests(server);
        // Without this an empty log would let the loop below pass with nothing checked.
        ASSERT_FALSE(requests.empty());
        for (const LoggedRequest& request : requests) {
            EXPECT_EQ(request.path, kAutodiscoverPath);
            EXPECT_EQ(request.tls, row.tls);
        }
    }
}

// An empty address, a scheme other than http or https, and a scheme without a host all end before
// a session exists. The result is then empty text or a default version. The calls are not wrapped
// in ask(), so an exception would fail the test.
TEST_F(KXWebDavMetadataTest, NoSessionGivesNothingWithoutRaising) {
    for (const std::string address : {"", "ftp://127.0.0.1/", "https://"}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(autodiscover(address), "");
        EXPECT_EQ(KXWebDavMetadata::version(address, kUser, stored(kPassword), shortTimeouts()), rv::RVVersion());
    }
    // Covers all three addresses at once, since the log is not emptied between them.
    EXPECT_TRUE(autodiscoverRequests(server).empty());
}

TEST_F(KXWebDavMetadataTest, RefusedConnectionIsToldFromAFailedHandshake) {
    const brindle::test::RefusingPort refusing;
    // The bare address is tried over https first and then over http. Both are refused, and the
    // code must still say that the connection failed.
    Outcome outcome = ask([&] { return autodiscover("127.0.0.1:" + std::to_string(refusing.port())); });
    EXPECT_EQ(outcome.raised, "network");
    EXPECT_EQ(outcome.code, KXWebDavMetadata::kConnectFailure) << outcome.message;

    // Discovery repeats a refused connection over http, but never a failed handshake.
    outcome = ask([&] { return autodiscover("https://127.0.0.1:" + std::to_string(server.httpPort())); });
    EXPECT_EQ(outcome.raised, "network");
    // The TCP connection to the plain http port succeeds and only the TLS handshake fails, so
    // neither a connect nor a lookup failure would be true. The exact code is left open.
    EXPECT_NE(outcome.code, KXWebDavMetadata::kConnectFailure) << outcome.message;
    EXPECT_NE(outcome.code, KXWebDavMetadata::kLookupFailure) << outcome.message;
}

TEST_F(KXWebDavMetadataTest, SilentServerEndsAtTheReadTimeout) {
    // The server accepts the request and then holds its answer for 60000 ms, so connecting
    // succeeds and only the read time-out of 2 s can end the question.
    ASSERT_EQ(server.control("POST", "faults",
                             R"({"method": "GET", "path": "^/autodiscover", "action": "delay", "delay_ms": 60000})")
                  .status,
              200);
    // A steady clock, because a change of the system time during the test would distort the
    // measurement.
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = ask([&] { return autodiscover("127.0.0.1:" + std::to_string(server.httpsPort())); });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.raised, "network");
    EXPECT_EQ(outcome.code, KXWebDavMetadata::kTimeout) << outcome.message;
    // The read time-out is 2 s; the margin is for a busy machine, the answer would take 60 s.
    EXPECT_LT(elapsed, std::chrono::seconds(30)) << "the answer came after the time-out, and was not waited for";
}

// The server tests here pass their own short values, so this is where a changed default would be
// noticed.
TEST(KXWebDavMetadataTimeoutsTest, DefaultsSuitAWizard) {
    const KXWebDavMetadata::Timeouts defaults;
    EXPECT_EQ(defaults.connectSeconds, 10);
    EXPECT_EQ(defaults.readSeconds, 30);
}

// A server's text of a megabyte: below the reader's limit it reaches the raised exception cut to an
// excerpt; beyond the limit the answer is unreadable. Either way the message stays short.
TEST_F(KXWebDavMetadataTest, HugeTextsGiveAShortMessage) {
    struct Row {
        const char* name;
        std::string config;
        const char* raised;
        int32_t code;
    };
    // Well formed and within the reader's limit, so the message is read and only its length has to
    // be dealt with.
    const std::string half(rv::xml::RVXmlSAX::kMaxTextBytes / 2, 'm');
    // One byte beyond the limit is enough to make the whole answer unreadable.
    const std::string over(rv::xml::RVXmlSAX::kMaxTextBytes + 1, 's');
    // The second row carries status 1, which would be a credentials refusal if the answer could be
    // read. Expecting a network failure shows that an unreadable answer takes nothing from its
    // parts, not even the status.
    const std::vector<Row> rows = {
        {"MessageBelowTheTextLimit", R"({"error": {"message": ")" + half + R"(", "status": 5}})", "network", 5},
        {"MessageBeyondTheTextLimit", R"({"error": {"message": ")" + over + R"(", "status": 1}})", "network",
         KXWebDavMetadata::kGeneralFailure},
        {"ServerBeyondTheTextLimit", R"({"protocols": [{"type": "DAV", "server": "https://)" + over + R"("}]})",
         "network", KXWebDavMetadata::kGeneralFailure},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        configure(R"({"autodiscover": )" + row.config + "}");
        const Outcome outcome = ask([&] { return autodiscover(server.httpsUrl()); });
        // Cut to 200 bytes, so that a message that was not shortened does not flood the test
        // output.
        EXPECT_EQ(outcome.raised, row.raised) << outcome.message.substr(0, 200);
        EXPECT_EQ(outcome.code, row.code) << outcome.message.substr(0, 200);
        // The 64 bytes are a margin over the length of the excerpt.
        EXPECT_LT(outcome.message.size(), kx::kMaxServerMessageBytes + 64);
        EXPECT_TRUE(outcome.value.empty()) << outcome.value.size() << " bytes of address";
    }
}

// --- Where credentials go ---

// Every right Digest answer is told its nonce went stale, which neon answers again without asking
// for credentials: only the bound per request ends the question, as refused credentials.
TEST_F(KXWebDavMetadataTest, ChallengesWithoutEndAreARefusal) {
    configure(R"({"digest_stale": true})");
    // The question runs on its own thread so that this one can give up waiting. Both get() and the
    // destructor of a future from std::async block until the thread ends, so the time limit alone
    // would not free the test.
    auto running = std::async(std::launch::async, [&] { return ask([&] { return autodiscover(server.httpsUrl()); }); });
    // Generous for a loaded machine; a bounded question ends in a few round trips.
    const bool ended = running.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Once nonces no longer go stale, the next right answer is accepted, the question ends and
    // get() below can return.
    if (!ended)
        configure(R"({"digest_stale": false})");  // the test fails instead of hanging
    const Outcome outcome = running.get();
    EXPECT_TRUE(ended) << "the question was still answering stale challenges after 60 s";
    EXPECT_EQ(outcome.raised, "credentials") << outcome.message;
    EXPECT_EQ(outcome.code, KXWebDavMetadata::kAuthenticationFailure) << outcome.message;
    // One request goes out before any challenge, and each challenge answered adds one more. A
    // limit of N therefore allows N + 1 requests in the log.
    EXPECT_LE(autodiscoverRequests(server).size(), static_cast<size_t>(kx::neon::kMaxChallengesPerRequest) + 1);
}

// Goes from a server that offers only Basic, where plain http is refused, through the user's
// explicit choice and TLS, where Basic is sent, to Digest, which needs no choice.
TEST_F(KXWebDavMetadataTest, PlainHttpOffersDigestOnlyUnlessTheUserChoseIt) {
    const std::string address = server.httpUrl();
    configure(R"({"auth": "basic"})");
    Outcome outcome = ask([&] { return autodiscover(address); });
    EXPECT_EQ(outcome.raised, "credentials") << outcome.message;
    outcome = ask([&] { return versionText(KXWebDavMetadata::version(address, kUser, stored(kPassword), shortTimeouts())); });
    EXPECT_EQ(outcome.raised, "credentials") << outcome.message;
    // Has to be read before the next calls, which do send Basic credentials. It covers the address
    // question and the version question above, since the log is not emptied between them.
    std::vector<LoggedRequest> requests = autodiscoverRequests(server);
    ASSERT_FALSE(requests.empty());
    for (const LoggedRequest& request : requests)
        EXPECT_FALSE(request.hasHeader("Authorization")) << "Basic over plain http without the user's choice";

    // The last argument is the user's choice to allow Basic over plain http. With it, the question
    // that was refused above is answered.
    EXPECT_EQ(versionText(KXWebDavMetadata::version(address, kUser, stored(kPassword), shortTimeouts(), true)),
              "13.0.1");
    EXPECT_EQ(autodiscover(server.httpsUrl()), "https://127.0.0.1") << "Basic over TLS";

    configure(R"({"auth": "digest"})");
    EXPECT_EQ(autodiscover(address), "https://127.0.0.1") << "Digest still goes over plain http";
}

// The third value is correctly encrypted, but under a phrase other than the one the code decrypts
// with. All three must end like a wrong password, with the same class and code, and never send a
// guess or an empty password.
TEST_F(KXWebDavMetadataTest, UnreadableStoredPasswordOffersNoCredentials) {
    for (const std::string& storedPassword : {std::string("not a stored password"), std::string("AAAA"),
                                             rv::crypto::encryptStringAES(kPassword, "another phrase")}) {
        SCOPED_TRACE(storedPassword);
        ASSERT_EQ(server.control("DELETE", "log").status, 200);
        const Outcome outcome = ask([&] {
            return KXWebDavMetadata::autodiscover(server.httpsUrl(), kUser, storedPassword, shortTimeouts());
        });
        EXPECT_EQ(outcome.raised, "credentials") << outcome.message;
        EXPECT_EQ(outcome.code, KXWebDavMetadata::kAuthenticationFailure);
        // Does not require a request: the rule is only that whatever was sent carried no
        // credentials.
        for (const LoggedRequest& request : autodiscoverRequests(server))
            EXPECT_FALSE(request.hasHeader("Authorization"));
    }
}

// A fixture of its own, because the self-signed certificate is an option the server takes when it
// is constructed.
class KXWebDavMetadataSelfSignedTest : public ::testing::Test {
protected:
    // The store gets the test CA, which does not vouch for the self-signed certificate. Trust can
    // therefore come only from what a test adds for a host.
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << server.readyLine();
        KXSSLCertificateStore::createInstance("", {server.caFile()});
    }

    // Asks the same question each time, so a different outcome within a test comes from what was
    // added to the store in between.
    Outcome askServer() const {
        return ask([&] {
            return KXWebDavMetadata::autodiscover(server.httpsUrl(), kUser, stored(kPassword), shortTimeouts());
        });
    }

    // Static, because it is called to initialise the server member while the fixture is still
    // being constructed.
    static TestServer::Options selfSigned() {
        TestServer::Options options;
        options.selfSigned = true;
        return options;
    }

    TestServer server{selfSigned()};
};

// The same question is asked three times: with no trust, with trust for another host, and with
// trust for the host in the address. Only the third may succeed.
TEST_F(KXWebDavMetadataSelfSignedTest, TrustIsAskedForTheSessionsHost) {
    Outcome outcome = askServer();
    EXPECT_EQ(outcome.raised, "network") << "an untrusted certificate";
    EXPECT_EQ(outcome.code, KXWebDavMetadata::kGeneralFailure);

    const KXSSLCertificate leaf = certificateFromFile(server.selfSignedFile());
    // The result is dropped on purpose, as the next question shows whether the entry has an
    // effect.
    static_cast<void>(kx::ssl::addUserCertificate("other.example.test", leaf));
    outcome = askServer();
    EXPECT_EQ(outcome.raised, "network") << "trusted for another host only";
    EXPECT_EQ(outcome.code, KXWebDavMetadata::kGeneralFailure);
    // Covers both refused attempts and has to come before the certificate is trusted, since the
    // question after that does reach the server.
    EXPECT_TRUE(autodiscoverRequests(server).empty()) << "no request reached a refused certificate";

    static_cast<void>(kx::ssl::addUserCertificate("127.0.0.1", leaf));
    outcome = askServer();
    EXPECT_EQ(outcome.raised, "") << outcome.message;
    EXPECT_EQ(outcome.value, "https://127.0.0.1");
}

// Calls the verification function directly with chosen failure bits, then repeats the revoked case
// through a session. The host is trusted from the start, so a refusal for it can only come from
// the revoked bit.
TEST_F(KXWebDavMetadataSelfSignedTest, RevokedIsRefusedEvenWhenTrusted) {
    const std::string host = "127.0.0.1";
    static_cast<void>(kx::ssl::addUserCertificate(host, certificateFromFile(server.selfSignedFile())));
    ne_ssl_certificate* leaf = ne_ssl_cert_read(server.selfSignedFile().c_str());
    ASSERT_NE(leaf, nullptr);
    // The callback receives the host as an untyped, non-const pointer to a std::string, so the
    // const host is copied into a variable that can be passed.
    std::string session = host;
    // Zero accepts the certificate. This call is the baseline: it shows that the trust entry works
    // before the revoked bit is added.
    EXPECT_EQ(KXWebDavMetadata::verifyCertificate(&session, NE_SSL_UNTRUSTED, leaf), 0);
    EXPECT_NE(KXWebDavMetadata::verifyCertificate(&session, NE_SSL_UNTRUSTED | NE_SSL_REVOKED, leaf), 0);
    // The revoked bit must refuse the certificate on its own as well, without the untrusted bit
    // beside it.
    EXPECT_NE(KXWebDavMetadata::verifyCertificate(&session, NE_SSL_REVOKED, leaf), 0);
    std::string other = "other.example.test";
    EXPECT_NE(KXWebDavMetadata::verifyCertificate(&other, NE_SSL_UNTRUSTED, leaf), 0);
    // The test owns the certificate it read, and the calls above still needed it.
    ne_ssl_cert_free(leaf);

    // The same over a real handshake: neon's own bits with revoked added.
    const KXWebDavMetadata::Credentials credentials(kUser, stored(kPassword));
    ne_session* opened = nullptr;
    // Fatal on failure, because everything below uses the session that this call opens.
    ASSERT_TRUE(KXWebDavMetadata::beginreq(server.httpsUrl(), credentials, &opened, shortTimeouts()));
    // Neon calls the verify function only when it found a fault in the certificate, which a
    // self-signed one always gives. The lambda captures nothing, so it converts to the C function
    // pointer neon takes. The session string is passed by address and has to outlive the opened
    // session.
    ne_ssl_set_verify(
        opened,
        [](void* userData, int failures, const ne_ssl_certificate* certificate) {
            return KXWebDavMetadata::verifyCertificate(userData, failures | NE_SSL_REVOKED, certificate);
        },
        &session);
    // At this level a failure is returned in the answer's error instead of being raised, so ask()
    // is not needed.
    const kx::KXAutodiscoverAnswer answer = KXWebDavMetadata::autodiscoverreq(opened);
    // Ends what beginreq opened; the answer is a separate object and can still be checked
    // afterwards.
    KXWebDavMetadata::endreq(opened);
    EXPECT_EQ(answer.error.status(), KXWebDavMetadata::kGeneralFailure) << answer.error.message();
    EXPECT_TRUE(autodiscoverRequests(server).empty());
}

// --- Reading answers ---

TEST(KXWebDavMetadataParseTest, ReadsTheAnswerAsARequestDoes) {
    rv::RVVersion version;
    kx::KXAutodiscoverAnswer answer;
    ASSERT_TRUE(KXWebDavMetadata::parseAnswer(R"(<?xml version="1.0"?>
<a:Autodiscover xmlns:a="urn:x"><a:Response>
  <a:Version> 13.0.1.2 </a:Version>
  <a:Error><a:Message> Disabled </a:Message><a:Status>7</a:Status></a:Error>
  <a:Account>
    <a:Protocol><a:Type>DAV</a:Type><a:Server>https://files.example.test:8443/x</a:Server></a:Protocol>
    <a:Protocol><a:Type>CalDAV</a:Type></a:Protocol>
  </a:Account>
</a:Response></a:Autodiscover>)",
                                              version, answer));
    // The element prefix does not matter, the spaces around the text are removed, and the fourth
    // number is left out of the comparison.
    EXPECT_EQ(versionText(version), "13.0.1");
    // An error does not stop the reading: the same answer still gives its version and its
    // protocols. The parser only records the error and does not raise it.
    EXPECT_EQ(answer.error.status(), 7);
    EXPECT_EQ(answer.error.message(), "Disabled");
    // Fatal on failure, because the second entry is accessed by index below.
    ASSERT_EQ(answer.protocols.size(), 2u);
    EXPECT_EQ(answer.protocols[1].type, "CalDAV");
    // The CalDAV entry has no server, so it is kept with an empty address and not dropped.
    EXPECT_EQ(answer.protocols[1].server.toString(), rv::RVURI().toString());
    EXPECT_EQ(KXWebDavMetadata::davAddress(answer), "https://files.example.test");

    // One text ends with its elements open, one has no markup, and one closes its elements in the
    // wrong order.
    for (const std::string broken : {"<Autodiscover><Response>", "not xml at all", "<a><b></a>"}) {
        SCOPED_TRACE(broken);
        EXPECT_FALSE(KXWebDavMetadata::parseAnswer(broken, version, answer));
    }
}

// Entries of a few bytes each, which the reader would keep as records of hundreds: an answer naming
// more than the limit is unreadable, however short it is.
TEST(KXWebDavMetadataParseTest, ProtocolEntriesBeyondTheLimitMakeTheAnswerUnreadable) {
    // Builds an answer of others + 1 entries with the DAV entry last, so its address is found only
    // if the reader got through to the end.
    const auto answerWith = [](size_t others) {
        std::string body = "<Autodiscover><Response><Account>";
        for (size_t i = 0; i < others; ++i)
            body += "<Protocol><Type>IMAP</Type></Protocol>";
        return body + "<Protocol><Type>DAV</Type><Server>https://files.example.test</Server></Protocol>" +
               "</Account></Response></Autodiscover>";
    };
    rv::RVVersion version;
    kx::KXAutodiscoverAnswer answer;
    // One less than the limit plus the DAV entry is exactly the limit, which is still accepted.
    ASSERT_TRUE(KXWebDavMetadata::parseAnswer(answerWith(KXWebDavMetadata::kMaxProtocols - 1), version, answer));
    EXPECT_EQ(answer.protocols.size(), KXWebDavMetadata::kMaxProtocols);
    EXPECT_EQ(KXWebDavMetadata::davAddress(answer), "https://files.example.test");

    // One entry more than before, and the whole answer is refused instead of being cut to the
    // limit.
    EXPECT_FALSE(KXWebDavMetadata::parseAnswer(answerWith(KXWebDavMetadata::kMaxProtocols), version, answer));
    // The limit also holds for what a failed read leaves in the answer, so the memory used stays
    // bounded.
    EXPECT_LE(answer.protocols.size(), KXWebDavMetadata::kMaxProtocols);
}

}  // namespace
