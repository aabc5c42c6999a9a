// The WebDAV session against the Kestrix test server on 127.0.0.1: the login probe's states, trust by
// host, the headers every request carries (read back from the server's request log), when
// credentials may travel as Basic, and a server whose challenges never end.
#include "webdav/KXWebdavClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/MemoryInputStream.h"
#include "tests/support/RefusingPort.h"
#include "tests/support/RequestLog.h"
#include "tests/support/TestServer.h"
#include "tests/support/UnderNssWrapper.h"
#include "webdav/KXSSLCertificateStore.h"
#include "webdav/KXServerExceptions.h"
#include "webdav/internal/KXSessionLimits.h"

namespace {

using brindle::test::TestServer;
using State = KXWebdavClient::AuthState;
using brindle::test::RefusingPort;

// The fixed account these tests log in with. The stale-challenge cases use paths under
// /webdav/alice/, so the user name and those paths have to change together.
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "alice-secret";
// Compared as one whole header value, so a difference in spacing or in the order of the directives
// fails the test.
constexpr const char* kCacheControl = "no-store, no-cache, must-revalidate, post-check=0, pre-check=0";
// The child run of this binary that looks a name up under nss_wrapper.
constexpr const char* kUnknownHost = "unknown-host.brindle.invalid";

// Uses EXPECT because gtest's ASSERT macros return without a value and so work in void functions
// only. If the text cannot be parsed, the test is marked as failed, with the path in the message,
// and still gets a certificate object back.
KXSSLCertificate certificateFromFile(const std::string& path) {
    KXSSLCertificate certificate;
    EXPECT_TRUE(KXSSLCertificate::fromX509String(brindle::test::readAll(path), &certificate)) << path;
    return certificate;
}

using brindle::test::LoggedRequest;

// The WebDAV requests of the server's log (control and WebSocket lines left out).
std::vector<LoggedRequest> davRequests(const TestServer& server) {
    // Keeps the order of the log, which the cookie and User-Agent tests rely on. The rfind call
    // with position 0 is a prefix test: "/webdav/alice/" passes, a path with "/webdav" further in
    // does not.
    std::vector<LoggedRequest> log;
    for (LoggedRequest& request : brindle::test::requestLog(server))
        if (request.path.rfind("/webdav", 0) == 0)
            log.push_back(std::move(request));
    return log;
}

// Passes neon's failure bits on with revoked added, as a CRL check would report it.
int verifyAsRevoked(void* userData, int failures, const ne_ssl_certificate* certificate) {
    // The bits neon already found stay set, since the new one is added with OR. userData goes
    // through untouched, so whoever registers this callback must supply the pointer verifyCert
    // expects, as the TrustedButRevoked case does with its client.
    return KXWebdavClient::verifyCert(userData, failures | NE_SSL_REVOKED, certificate);
}

// One row of the probe table. Rows are filled by position and expected comes last, so each row has
// to spell out password and adjust even where it wants their defaults.
struct ProbeCase {
    const char* name;
    bool selfSigned;  // the TLS port shows the self-signed leaf
    // Sets the server and trust up; returns the address to probe.
    std::function<std::string(const TestServer&)> prepare;
    std::string password = kPassword;
    // Runs between init and the probe, because the cases that use it change the neon session,
    // which they get from the client by getSession.
    std::function<void(KXWebdavClient&)> adjust = [](KXWebdavClient&) {};
    State expected;
};

class KXWebdavClientProbeTest : public ::testing::TestWithParam<ProbeCase> {};

// The order matters: the server must be up before its address and CA file are used, the
// certificate store must exist before prepare adds trust to it, and adjust needs a client that has
// been initialised.
TEST_P(KXWebdavClientProbeTest, ReportsTheState) {
    const ProbeCase& c = GetParam();
    TestServer::Options options;
    options.selfSigned = c.selfSigned;
    const TestServer server(options);
    ASSERT_TRUE(server.ready()) << server.readyLine();
    KXSSLCertificateStore::createInstance("", {server.caFile()});
    const std::string address = c.prepare(server);

    KXWebdavClient client;
    ASSERT_TRUE(client.init(address, kUser, c.password));
    c.adjust(client);
    // Starts from a cast number instead of a named state, so that a probe which never writes its
    // result is not mistaken for one that did.
    State state = static_cast<State>(-1);
    // The return value and the state are checked apart: true has to go with AuthOk and false with
    // each other state.
    EXPECT_EQ(client.isAuthenticated(state), c.expected == KXWebdavClient::AuthOk);
    EXPECT_EQ(state, c.expected);
}

// The prepare step for rows that need neither a fault nor extra trust.
std::string httpsOf(const TestServer& server) { return server.httpsUrl(); }

// Trusts the server's self-signed certificate for the given host only, then returns the usual
// https address, which need not name that host. An empty host adds no trust at all.
std::string selfSignedTrustedFor(const TestServer& server, const std::string& host) {
    // A store without a file trusts in memory only, so the result (nothing stored) is not looked at.
    if (!host.empty())
        static_cast<void>(kx::ssl::addUserCertificate(host, certificateFromFile(server.selfSignedFile())));
    return server.httpsUrl();
}

// Installs the fault before the address is handed back, so it is in force when the probe starts.
// The fault is JSON text passed on as it stands.
std::string faulting(const TestServer& server, const std::string& fault) {
    EXPECT_EQ(server.control("POST", "faults", fault).status, 200);
    return server.httpsUrl();
}

const ProbeCase kProbeCases[] = {
    {"GoodCredentials", false, httpsOf, kPassword, [](KXWebdavClient&) {}, KXWebdavClient::AuthOk},
    {"WrongPassword", false, httpsOf, "wrong", [](KXWebdavClient&) {}, KXWebdavClient::AuthRefused},
    {"ServerError", false,
     [](const TestServer& s) {
         // The path pattern is anchored at both ends and limited to HEAD, the method the probe
         // sends, so requests for deeper paths are not matched.
         return faulting(s, R"({"method": "HEAD", "path": "^/webdav/$", "count": 5, "action": "status", "status": 500})");
     },
     kPassword, [](KXWebdavClient&) {}, KXWebdavClient::AuthFailed},
    {"RefusedConnection", false,
     [](const TestServer&) {
         // Static, so the port object outlives this lambda. A plain local would be destroyed on
         // return, before the client tries to connect to the number it gave out.
         static RefusingPort refusing;
         return "https://127.0.0.1:" + std::to_string(refusing.port());
     },
     kPassword, [](KXWebdavClient&) {}, KXWebdavClient::AuthFailed},
    {"Timeout", false,
     [](const TestServer& s) {
         // The answer is held back for 4000 ms while the session's read timeout is set to 1
         // second, so the client gives up about three seconds before the server would reply.
         return faulting(s, R"({"method": "HEAD", "path": "^/webdav/$", "count": 5, "action": "delay", "delay_ms": 4000})");
     },
     kPassword, [](KXWebdavClient& client) { ne_set_read_timeout(client.getSession(), 1); }, KXWebdavClient::AuthTimeout},
    {"SelfSignedTrustedForAnotherHost", true,
     [](const TestServer& s) { return selfSignedTrustedFor(s, "localhost"); }, kPassword, [](KXWebdavClient&) {},
     KXWebdavClient::AuthCertificateRefused},
    {"SelfSignedTrustedForNoHost", true, [](const TestServer& s) { return selfSignedTrustedFor(s, ""); }, kPassword,
     [](KXWebdavClient&) {}, KXWebdavClient::AuthCertificateRefused},
    {"SelfSignedTrustedForThisHost", true,
     [](const TestServer& s) { return selfSignedTrustedFor(s, "127.0.0.1"); }, kPassword, [](KXWebdavClient&) {},
     KXWebdavClient::AuthOk},
    {"TrustedButRevoked", true, [](const TestServer& s) { return selfSignedTrustedFor(s, "127.0.0.1"); }, kPassword,
     [](KXWebdavClient& client) { ne_ssl_set_verify(client.getSession(), verifyAsRevoked, &client); },
     KXWebdavClient::AuthCertificateRefused},
    {"BareAddressWithPortIsHttps", false,
     [](const TestServer& s) { return "127.0.0.1:" + std::to_string(s.httpsPort()); }, kPassword,
     [](KXWebdavClient&) {}, KXWebdavClient::AuthOk},
};

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// characters gtest accepts there, with no spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(States, KXWebdavClientProbeTest, ::testing::ValuesIn(kProbeCases),
                         [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

TEST(KXWebdavClientServerTest, ARefusedCertificateIsKeptForTheUser) {
    TestServer::Options options;
    options.selfSigned = true;
    const TestServer server(options);
    ASSERT_TRUE(server.ready()) << server.readyLine();
    KXSSLCertificateStore::createInstance("", {server.caFile()});
    KXWebdavClient client;
    ASSERT_TRUE(client.init(server.httpsUrl(), kUser, kPassword));
    // Starts at the opposite of the expected result, so a probe that leaves the state alone fails
    // the check below.
    State state = KXWebdavClient::AuthOk;
    EXPECT_FALSE(client.isAuthenticated(state));
    EXPECT_EQ(state, KXWebdavClient::AuthCertificateRefused);
    // After the refusal the client must still hold the very certificate the server showed, and the
    // reason must equal NotTrusted exactly, not merely include it.
    EXPECT_EQ(client.getLastServerCertificate(), certificateFromFile(server.selfSignedFile()));
    EXPECT_EQ(client.getLastServerCertificateFailure(), KXSSLCertificate::NotTrusted);
}

// Both sessions reach the same server, port and certificate. Only the way the host is written
// differs, so the different outcomes can come only from the host that trust is looked up by.
TEST(KXWebdavClientServerTest, TrustBelongsToTheHostTheSessionWasOpenedFor) {
    TestServer::Options options;
    options.selfSigned = true;
    const TestServer server(options);
    ASSERT_TRUE(server.ready()) << server.readyLine();
    KXSSLCertificateStore::createInstance("", {server.caFile()});
    static_cast<void>(kx::ssl::addUserCertificate("127.0.0.1", certificateFromFile(server.selfSignedFile())));

    KXWebdavClient byAddress;
    ASSERT_TRUE(byAddress.init("https://127.0.0.1:" + std::to_string(server.httpsPort()), kUser, kPassword));
    State state = static_cast<State>(-1);
    EXPECT_TRUE(byAddress.isAuthenticated(state));
    EXPECT_EQ(state, KXWebdavClient::AuthOk);

    KXWebdavClient byName;
    ASSERT_TRUE(byName.init("https://localhost:" + std::to_string(server.httpsPort()), kUser, kPassword));
    // state still holds AuthOk from the first session here, so the next check also proves that
    // this probe wrote its own result.
    EXPECT_FALSE(byName.isAuthenticated(state));
    EXPECT_EQ(state, KXWebdavClient::AuthCertificateRefused);
}

// Gives each test a server of its own, since gtest builds a new fixture object per test. Settings
// and log entries therefore do not pass from one test to the next.
class KXWebdavClientLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << server.readyLine();
        KXSSLCertificateStore::createInstance("", {server.caFile()});
        // Empties the log last, so a test starts counting from its own requests. A failed ASSERT
        // in SetUp keeps the test body from running.
        ASSERT_EQ(server.control("DELETE", "log").status, 200);
    }

    // The scheme is pasted into the JSON without escaping, so it must be a plain word: "basic"
    // sends {"auth": "basic"}. A failed ASSERT leaves this helper only, and the calling test goes
    // on.
    void setAuth(const std::string& scheme) {
        ASSERT_EQ(server.control("POST", "config", "{\"auth\": \"" + scheme + "\"}").status, 200);
    }

    // Builds a new client for each call, so no session or login state is carried from one scheme
    // or address to the next. The state is returned because it tells more than the yes or no of
    // isAuthenticated.
    State probe(const std::string& address, bool userChosePlainHttp = false) {
        KXWebdavClient client;
        EXPECT_TRUE(client.init(address, kUser, kPassword, userChosePlainHttp));
        State state = static_cast<State>(-1);
        static_cast<void>(client.isAuthenticated(state));
        return state;
    }

    // Looks at the first five characters only and ignores case, as authentication scheme names are
    // case-insensitive and the credentials follow the name. An empty log gives false.
    static bool anyBasic(const std::vector<LoggedRequest>& log) {
        for (const LoggedRequest& request : log)
            for (const std::string& value : request.values("Authorization"))
                if (strncasecmp(value.c_str(), "Basic", 5) == 0)
                    return true;
        return false;
    }

    const TestServer server;
};

TEST_F(KXWebdavClientLogTest, EveryRequestCarriesCacheControlAndTheCookieOnceSet) {
    KXWebdavClient client;
    ASSERT_TRUE(client.init(server.httpsUrl(), kUser, kPassword));
    State state = static_cast<State>(-1);
    ASSERT_TRUE(client.isAuthenticated(state));
    // Read between the two probes, since this is the value the second one has to send back.
    const std::string cookie = client.getCookies();
    EXPECT_EQ(cookie.rfind("KXSESSION=", 0), 0u) << cookie;
    EXPECT_NE(cookie.find("; Path=/; Secure; HttpOnly; SameSite=Lax"), std::string::npos) << "attributes kept";
    ASSERT_TRUE(client.isAuthenticated(state));

    const std::vector<LoggedRequest> log = davRequests(server);
    ASSERT_GE(log.size(), 3u) << "a challenge, the answer, the second probe";
    // With three log entries, entries 0 and 1 must carry an empty Cookie header and entry 2 the
    // whole stored cookie, attributes included. The second probe must therefore manage with a
    // single request: if it took two, the first of them would be expected to have an empty cookie
    // and fail.
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].values("Cache-Control"), std::vector<std::string>{kCacheControl});
        const std::vector<std::string> cookies = log[i].values("Cookie");
        ASSERT_EQ(cookies.size(), 1u) << "a Cookie header on every request";
        // The first exchange (challenge and answer) has seen no Set-Cookie yet.
        EXPECT_EQ(cookies[0], i + 1 < log.size() ? "" : cookie);
    }
}

TEST_F(KXWebdavClientLogTest, UserAgentNamesTheInstallationAndDiffersBetweenSessions) {
    const std::string uuid = "5d0c4b1a-2222-4333-8444-a55566667777";
    // The first client is destroyed before the second is made, so the agents must differ even
    // between sessions that never exist at the same time.
    for (int i = 0; i < 2; ++i) {
        KXWebdavClient client;
        ASSERT_TRUE(client.init(server.httpsUrl(), kUser, kPassword));
        client.setInstanceUUID(uuid);
        client.setUserAgent("KestrixBrindle-{1}-listing{0}");
        State state = static_cast<State>(-1);
        ASSERT_TRUE(client.isAuthenticated(state));
    }
    // The {1} of the template must come out as the UUID and the {0} as a hexadecimal number with
    // 0x in front. The UUID can go into the pattern unescaped because it holds only hex digits and
    // hyphens.
    const std::regex pattern("KestrixBrindle-" + uuid + "-listing0x[0-9a-f]+");
    std::vector<std::string> agents;
    for (const LoggedRequest& request : davRequests(server)) {
        const std::vector<std::string> values = request.values("User-Agent");
        ASSERT_EQ(values.size(), 1u);
        EXPECT_TRUE(std::regex_match(values[0], pattern)) << values[0];
        // Joins neighbouring repeats only: requests with agents A, A, B, B give the list A, B.
        // Should a session change its agent halfway, the list grows beyond two and the size check
        // fails.
        if (agents.empty() || agents.back() != values[0])
            agents.push_back(values[0]);
    }
    ASSERT_EQ(agents.size(), 2u) << "one User-Agent per session";
    EXPECT_NE(agents[0], agents[1]);
}

// The shared-folder refresh and the folder tree work on copies of the listing client: the server
// must see them in that role too.
TEST_F(KXWebdavClientLogTest, ACopySendsTheUserAgentOfItsRole) {
    const std::string uuid = "5d0c4b1a-2222-4333-8444-a55566667777";
    KXWebdavClient original;
    ASSERT_TRUE(original.init(server.httpsUrl(), kUser, kPassword));
    original.setInstanceUUID(uuid);
    original.setUserAgent("KestrixBrindle-{1}-listing{0}");
    // Emptied after the original is set up and before the copy exists. The original sends no probe
    // of its own, so the entries checked below belong to the copy.
    ASSERT_EQ(server.control("DELETE", "log").status, 200);

    KXWebdavClient copy(original);
    State state = static_cast<State>(-1);
    ASSERT_TRUE(copy.isAuthenticated(state));
    const std::vector<LoggedRequest> log = davRequests(server);
    ASSERT_FALSE(log.empty());
    const std::regex pattern("KestrixBrindle-" + uuid + "-listing0x[0-9a-f]+");
    for (const LoggedRequest& request : log) {
        const std::vector<std::string> values = request.values("User-Agent");
        ASSERT_EQ(values.size(), 1u);
        EXPECT_TRUE(std::regex_match(values[0], pattern)) << values[0];
        EXPECT_NE(values[0], original.getUserAgent()) << "the copy's own session";
    }
}

// The log keeps growing across the probes, so the steps cannot be reordered: the check that no
// Basic was sent has to come before the probe that is allowed to send it.
TEST_F(KXWebdavClientLogTest, PlainHttpSendsNoBasicUnlessTheUserChoseIt) {
    setAuth("digest");
    EXPECT_EQ(probe(server.httpUrl()), KXWebdavClient::AuthOk) << "Digest still works over http";
    setAuth("basic");
    EXPECT_EQ(probe(server.httpUrl()), KXWebdavClient::AuthRefused) << "a Basic-only server gets no credentials";
    EXPECT_FALSE(anyBasic(davRequests(server)));

    EXPECT_EQ(probe(server.httpUrl(), true), KXWebdavClient::AuthOk) << "the user typed an http address";
    EXPECT_TRUE(anyBasic(davRequests(server)));
    // Without this the Basic header from the plain http probe would still be in the log, and the
    // last check would pass whatever the TLS probe sent.
    ASSERT_EQ(server.control("DELETE", "log").status, 200);
    EXPECT_EQ(probe(server.httpsUrl()), KXWebdavClient::AuthOk) << "Basic over TLS";
    EXPECT_TRUE(anyBasic(davRequests(server)));
}

// Every right Digest answer is told its nonce went stale: neon answers such a challenge again without
// asking for credentials, so only the bound per request ends the operation, as a refused login.
struct StaleCase {
    const char* name;
    // Only requests with this method count towards the limit, so anything else the operation sends
    // does not disturb the check.
    const char* method;  // of the requests the operation sends
    std::function<void(KXWebdavClient&)> operation;
    const char* expected;  // "refused" (the login was refused) or "failed" (another failure)
};

// gtest finds this by argument lookup and prints the name, where it would otherwise dump the bytes
// of the struct.
void PrintTo(const StaleCase& c, std::ostream* out) { *out << c.name; }

class KXWebdavClientStaleTest : public ::testing::TestWithParam<StaleCase> {};

// What an operation ended in: "done", "refused" or "failed", and the reason.
std::pair<std::string, std::string> outcomeOf(const std::function<void()>& operation) {
    // An exception of neither type is not turned into an outcome. It leaves the function, is
    // stored by the future and is thrown again in the test by get().
    try {
        operation();
        return {"done", ""};
    } catch (const KXAuthenticationException& e) {
        return {"refused", e.what()};
    } catch (const KXException& e) {
        return {"failed", e.what()};
    }
}

TEST_P(KXWebdavClientStaleTest, EndsAsRefusedAfterAFewChallenges) {
    const StaleCase& c = GetParam();
    const TestServer server;
    ASSERT_TRUE(server.ready()) << server.readyLine();
    KXSSLCertificateStore::createInstance("", {server.caFile()});
    ASSERT_EQ(server.control("POST", "config", R"({"digest_stale": true})").status, 200);
    ASSERT_EQ(server.control("DELETE", "log").status, 200);

    KXWebdavClient client;
    ASSERT_TRUE(client.init(server.httpsUrl(), kUser, kPassword));
    // The operation runs on a thread of its own so that the test can stop waiting for it. The
    // async policy is needed: a deferred task would start only at get(), and wait_for would never
    // report it ready. The captured references stay valid because get() below waits for the thread
    // to end.
    auto running = std::async(std::launch::async, [&] { return outcomeOf([&] { c.operation(client); }); });
    // Generous for a loaded machine; a bounded operation ends in a few round trips.
    const bool ended = running.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended) {
        // Lets the endless exchange succeed, so the test fails instead of hanging.
        EXPECT_EQ(server.control("POST", "config", R"({"digest_stale": false})").status, 200);
    }
    // Blocks until the operation has ended, which is why the stale setting has to be switched off
    // first when the wait ran out.
    const auto [outcome, reason] = running.get();
    EXPECT_TRUE(ended) << "the operation was still answering stale challenges after 60 s";
    EXPECT_EQ(outcome, c.expected) << reason;
    size_t sent = 0;
    for (const LoggedRequest& request : davRequests(server))
        sent += request.method == c.method ? 1 : 0;
    // At least two means that a challenge came and was answered. The upper bound is the first
    // request plus one more for each challenge allowed: if the constant were 3, four requests
    // would pass and a fifth would fail.
    EXPECT_GE(sent, 2u) << "the first challenge was answered";
    EXPECT_LE(sent, static_cast<size_t>(kx::neon::kMaxChallengesPerRequest) + 1);
}

// Covers each kind of request that can be challenged by a different method. The expected text must
// be one of the words outcomeOf returns.
const StaleCase kStaleCases[] = {
    {"Probe", "HEAD",
     [](KXWebdavClient& client) {
         State state = static_cast<State>(-1);
         // The probe reports through its state, while outcomeOf understands only exceptions, so
         // the state is translated here: AuthRefused becomes the login exception.
         if (!client.isAuthenticated(state) && state == KXWebdavClient::AuthRefused)
             throw KXAuthenticationException("probe refused", 0);
         // Any other state but AuthOk becomes a general failure with its number in the text, which
         // the test prints if the outcome is not the expected one.
         if (state != KXWebdavClient::AuthOk)
             throw KXException("probe state " + std::to_string(static_cast<int>(state)), 0);
     },
     "refused"},
    {"Listing", "PROPFIND", [](KXWebdavClient& client) { static_cast<void>(client.ls("/webdav/alice/", true)); },
     "refused"},
    {"Search", "SEARCH", [](KXWebdavClient& client) { static_cast<void>(client.dirTree("/webdav/alice/", true)); },
     "refused"},
    {"Upload", "PUT",
     [](KXWebdavClient& client) {
         brindle::test::MemoryInputStream in("stale");
         client.put(in, "/webdav/alice/stale.txt");
     },
     "refused"},
    // A download tells no failure apart: it ends, as any failed download does.
    {"Download", "GET",
     [](KXWebdavClient& client) {
         // Accepts all data and reports success for each write, so a failed download cannot be
         // blamed on the output side.
         class Discard : public rv::RVOutputStreamBase<unsigned char> {
         public:
             void reserve(size_t) override {}
             bool write(const unsigned char*, size_t) override { return true; }
             void flush() override {}
             void reset() override {}
         } out;
         client.get("/webdav/alice/Documents/", out);
     },
     "failed"},
};

INSTANTIATE_TEST_SUITE_P(Operations, KXWebdavClientStaleTest, ::testing::ValuesIn(kStaleCases),
                         [](const ::testing::TestParamInfo<StaleCase>& info) { return std::string(info.param.name); });

// Under nss_wrapper the unknown name is looked up in the server's hosts file only, so no query leaves
// the machine: this binary runs itself again with the wrapper preloaded.
TEST(KXWebdavClientNameTest, AnUnknownHostIsALookupFailure) {
    const TestServer server;
    ASSERT_TRUE(server.ready()) << server.readyLine();
    // The hosts given to the server name files.brindle.test only, so the name the child asks for
    // is not among them.
    ASSERT_EQ(server.control("POST", "dns", R"({"hosts": ["files.brindle.test"]})").status, 200);
    const brindle::test::NssChildRun child = brindle::test::runUnderNssWrapper(server, "KXWebdavClientNameTest.ChildLookup");
    EXPECT_EQ(child.status, 0) << child.output;
    // Exit status 0 is not enough, because gtest also returns it when the test was skipped or when
    // the filter matched nothing. The OK line proves that the child test ran and passed, so
    // renaming ChildLookup means changing both strings here.
    EXPECT_NE(child.output.find("[       OK ] KXWebdavClientNameTest.ChildLookup"), std::string::npos)
        << child.output;
}

TEST(KXWebdavClientNameTest, ChildLookup) {
    if (std::getenv(brindle::test::kNssChildVariable) == nullptr)
        GTEST_SKIP() << "runs only under nss_wrapper, started by AnUnknownHostIsALookupFailure";
    // No CA file is given: the lookup fails before a connection is made, so no certificate is ever
    // checked.
    KXSSLCertificateStore::createInstance("", {});
    KXWebdavClient client;
    // init has to succeed although the host does not exist. The failure must show in the probe, as
    // AuthHostNotFound and not as the AuthFailed that a refused connection gives.
    ASSERT_TRUE(client.init(std::string("https://") + kUnknownHost, kUser, kPassword));
    State state = static_cast<State>(-1);
    EXPECT_FALSE(client.isAuthenticated(state));
    EXPECT_EQ(state, KXWebdavClient::AuthHostNotFound);
}

}  // namespace
