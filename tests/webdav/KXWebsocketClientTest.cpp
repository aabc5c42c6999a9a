#include "webdav/KXWebsocketClient.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <vector>
#include <string>

#include "corelib/RVException.h"
#include "tests/support/RefusingPort.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitFor.h"
#include "tests/webdav/WsTestSupport.h"
#include "webdav/KXSSLCertificate.h"
#include "webdav/KXSSLCertificateStore.h"
#include "webdav/KXServerExceptions.h"

namespace brindle::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kReplyWait{30000};
// A server told to answer slowly holds its reply this long: far longer than any bound below, so a
// client that waited for the reply could never pass one.
constexpr char kSlowReplies[] = R"({"action": "delay", "ms": 60000})";
// A stop takes a few service steps; one that waited for a reply or a connection would take the
// server's delay. The margin is for a machine busy with other builds.
constexpr milliseconds kStopBound{5000};
// A lost connection fails its waiting request at once, long before the delayed reply.
constexpr milliseconds kFailureBound{10000};
// How long a TLS client may take to open or fail its first connection: the wait ends with the first
// event, and a handshake under the sanitizers on a loaded machine can take seconds.
constexpr milliseconds kFirstEventWait{60000};

// A request's failure, read while the future still holds it, as every taker must: the service
// thread may let go of it last, unseen by ThreadSanitizer.
struct Failure {
    bool thrown = false;
    bool network = false;  // a KXNetworkException
    int32_t code = -1;
    std::string what;
};

Failure failureOf(std::future<std::string>& future) {
    const std::shared_future<std::string> held = future.share();
    Failure failure;
    try {
        held.get();
    } catch (const rv::RVException& e) {
        failure = Failure{true, dynamic_cast<const KXNetworkException*>(&e) != nullptr, e.getCode(), e.what()};
    }
    return failure;
}

// A client of the test server's plain port with handlers that record what happens.
class Connected {
public:
    Connected(const std::string& url, KXWebsocketClient::Options options = fastSocket())
        : client(url, "test", std::move(options)) {
        // The recorders are declared first: the client's destructor still calls the close handler.
        client.onOpen = [this] { events.add("open"); };
        client.onError = [this] { events.add("error"); };
        client.onLost = [this] { events.add("lost"); };
        client.onClose = [this] { events.add("close"); };
        client.onMessage = [this](const std::string& text) { messages.add(text); };
    }

    bool openAndLogin() {
        if (!client.startAsync() || !waitFor([this] { return events.count("open") >= 1; }))
            return false;
        std::future<std::string> reply = client.queueMessage(plainLogin("alice", "alice-secret"));
        return reply.valid() && reply.wait_for(kReplyWait) == std::future_status::ready &&
               reply.get().find("<success") != std::string::npos;
    }

    std::string ask(const std::string& text) {
        std::future<std::string> reply = client.queueMessage(text);
        if (!reply.valid() || reply.wait_for(kReplyWait) != std::future_status::ready)
            return "(no reply)";
        return reply.get();
    }

    Recorder events;
    Recorder messages;
    KXWebsocketClient client;
};

class KXWebsocketClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ready()) << server.readyLine(); }

    void addUserWithAvatar(const std::string& login, size_t avatarBytes) {
        const std::string body = "{\"login\": \"" + login + "\", \"password\": \"pw\", \"email\": \"" + login +
                                 "@example.test\", \"avatar\": \"" + std::string(avatarBytes, 'A') + "\"}";
        ASSERT_EQ(200, server.control("POST", "users", body).status);
    }

    TestServer server;
};

TEST_F(KXWebsocketClientTest, ConstructorRefusesAnAddressItCannotSplit) {
    try {
        KXWebsocketClient client("", "test");
        FAIL() << "no exception";
    } catch (const KXException& e) {
        EXPECT_STREQ("Cannot parse host URI", e.what());
    }
}

TEST_F(KXWebsocketClientTest, NothingIsQueuedOrSentWithoutAConnection) {
    KXWebsocketClient client(wsUrl(server), "test");
    EXPECT_FALSE(client.send("<iq/>"));
    EXPECT_FALSE(client.queueMessage("<iq/>").valid());
    EXPECT_FALSE(client.isRunning());
}

TEST_F(KXWebsocketClientTest, LongReplyThenTwoRequestsEachGetTheirOwnReply) {
    addUserWithAvatar("dave", 50000);
    Connected c(wsUrl(server));
    ASSERT_TRUE(c.openAndLogin());

    const std::string longReply = c.ask(avatarRpc("dave@example.test"));
    EXPECT_GT(longReply.size(), 50000u);
    EXPECT_NE(std::string::npos, longReply.find(std::string(50000, 'A') + "</base64data>"));

    std::future<std::string> quota = c.client.queueMessage(
        "<iq xmlns=\"http://kestrix.com/api/\" id=\"\"><rpc><commandname>getaccountproperties</commandname>"
        "<commandparams><accountemail>alice@example.test</accountemail></commandparams></rpc></iq>");
    std::future<std::string> unknown = c.client.queueMessage(
        "<iq xmlns=\"http://kestrix.com/api/\" id=\"\"><rpc><commandname>nothing</commandname></rpc></iq>");
    ASSERT_EQ(std::future_status::ready, quota.wait_for(kReplyWait));
    ASSERT_EQ(std::future_status::ready, unknown.wait_for(kReplyWait));
    EXPECT_NE(std::string::npos, quota.get().find("<mailboxquota>2048</mailboxquota>"));
    EXPECT_NE(std::string::npos, unknown.get().find("Unknown command"));
}

TEST_F(KXWebsocketClientTest, MessageOverTheBoundFailsExactlyOneRequest) {
    addUserWithAvatar("erin", 30000);
    KXWebsocketClient::Options options = fastSocket();
    options.maxMessageBytes = 20000;
    Connected c(wsUrl(server), options);
    ASSERT_TRUE(c.openAndLogin());

    std::future<std::string> tooLong = c.client.queueMessage(avatarRpc("erin@example.test"));
    std::future<std::string> next = c.client.queueMessage(avatarRpc("alice@example.test"));
    ASSERT_EQ(std::future_status::ready, tooLong.wait_for(kReplyWait));
    const std::shared_future<std::string> tooLongHeld = tooLong.share();  // the service thread may let go last
    EXPECT_THROW(tooLongHeld.get(), KXException);
    ASSERT_EQ(std::future_status::ready, next.wait_for(kReplyWait));
    const std::string reply = next.get();
    EXPECT_NE(std::string::npos, reply.find("TAccountImage")) << reply;
    EXPECT_EQ(std::string::npos, reply.find(std::string(100, 'A')));
    EXPECT_TRUE(c.client.isConnected());
}

TEST_F(KXWebsocketClientTest, RequestTooLongToWriteFailsAndTheNextOneStillPairs) {
    Connected c(wsUrl(server));
    ASSERT_TRUE(c.openAndLogin());
    std::future<std::string> tooLong =
        c.client.queueMessage(std::string(KXWebsocketClient::kMaxWrittenMessage + 1, 'x'));
    ASSERT_EQ(std::future_status::ready, tooLong.wait_for(kReplyWait));
    const Failure failure = failureOf(tooLong);
    EXPECT_TRUE(failure.thrown);
    EXPECT_EQ("Message cannot fit the buffer", failure.what);
    EXPECT_NE(std::string::npos, c.ask(avatarRpc("alice@example.test")).find("TAccountImage"));
}

TEST_F(KXWebsocketClientTest, UnsolicitedMessageGoesToTheHandlerOrAnswersTheOldestRequest) {
    Connected c(wsUrl(server));
    ASSERT_TRUE(c.openAndLogin());

    // Nothing waits: only the message handler hears it, and the next request pairs with its reply.
    ASSERT_EQ(200, server.control("POST", "ws", R"({"action": "send", "text": "<iq><hello/></iq>"})").status);
    ASSERT_TRUE(waitFor([&] { return c.messages.count("<iq><hello/></iq>") == 1; }));
    EXPECT_NE(std::string::npos, c.ask(avatarRpc("alice@example.test")).find("TAccountImage"));

    // A request waits: the server's reply order has no ids, so the unsolicited message answers it.
    ASSERT_EQ(200, server.control("POST", "ws", R"({"action": "delay", "ms": 1500})").status);
    std::future<std::string> waiting = c.client.queueMessage(avatarRpc("alice@example.test"));
    ASSERT_TRUE(waitFor([&] {
        const std::string log = server.control("GET", "log").body;
        return log.find("getavatar") != log.rfind("getavatar");  // the second request reached the server
    }));
    ASSERT_EQ(200, server.control("POST", "ws", R"({"action": "send", "text": "<iq><extra/></iq>"})").status);
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(kReplyWait));
    EXPECT_EQ("<iq><extra/></iq>", waiting.get());
}

TEST_F(KXWebsocketClientTest, LostConnectionFailsTheWaitingRequestAtOnceAndReconnects) {
    Connected c(wsUrl(server));
    ASSERT_TRUE(c.openAndLogin());
    ASSERT_EQ(200, server.control("POST", "ws", kSlowReplies).status);
    std::future<std::string> waiting = c.client.queueMessage(avatarRpc("alice@example.test"));
    ASSERT_TRUE(waitFor([&] { return server.control("GET", "log").body.find("getavatar") != std::string::npos; }));
    // Not written while the first awaits its reply: its owner may send it again.
    std::future<std::string> unsent = c.client.queueMessage(avatarRpc("bob@example.test"));
    ASSERT_EQ(200, server.control("POST", "ws", R"({"action": "drop"})").status);

    ASSERT_EQ(std::future_status::ready, waiting.wait_for(kFailureBound));
    const Failure written = failureOf(waiting);
    EXPECT_TRUE(written.network);
    EXPECT_EQ(0, written.code);
    ASSERT_EQ(std::future_status::ready, unsent.wait_for(kFailureBound));
    const Failure notWritten = failureOf(unsent);
    EXPECT_TRUE(notWritten.network);
    EXPECT_EQ(KXWebsocketClient::kNotSent, notWritten.code);
    EXPECT_EQ(std::string::npos, server.control("GET", "log").body.find("bob@example.test"));
    EXPECT_TRUE(waitFor([&] { return c.events.count("open") == 2; }));
    EXPECT_EQ(1u, c.events.count("lost"));
    EXPECT_EQ(0u, c.events.count("close"));  // the close handler belongs to stop
}

TEST_F(KXWebsocketClientTest, CloseOfAnEndedConnectionLeavesTheNextOneOpen) {
    Connected c(wsUrl(server));
    ASSERT_TRUE(c.openAndLogin());
    const std::uint64_t first = c.client.connectionId();
    ASSERT_EQ(200, server.control("POST", "ws", R"({"action": "drop"})").status);
    ASSERT_TRUE(waitFor([&] { return c.events.count("open") == 2; }));
    EXPECT_NE(first, c.client.connectionId());

    c.client.closeConnection(first);  // as a request that went out on the first one gives up
    std::this_thread::sleep_for(milliseconds(500));  // five service steps, in which it would end
    EXPECT_EQ(1u, c.events.count("lost"));
    EXPECT_TRUE(c.client.isConnected());

    c.client.closeConnection();
    EXPECT_TRUE(waitFor([&] { return c.events.count("lost") == 2; }));
}

// The time stop takes, and the waiting request's outcome.
TEST_F(KXWebsocketClientTest, StopIsPromptWhileIdleAndFailsWaitingRequests) {
    Connected c(wsUrl(server));
    ASSERT_TRUE(c.openAndLogin());
    ASSERT_EQ(200, server.control("POST", "ws", kSlowReplies).status);
    std::future<std::string> waiting = c.client.queueMessage(avatarRpc("alice@example.test"));
    ASSERT_TRUE(waitFor([&] { return server.control("GET", "log").body.find("getavatar") != std::string::npos; }));

    const auto begin = Clock::now();
    c.client.stop(true);
    EXPECT_LT(Clock::now() - begin, kStopBound);
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(milliseconds(0)));
    const std::shared_future<std::string> waitingHeld = waiting.share();  // the service thread may let go last
    EXPECT_THROW(waitingHeld.get(), rv::RVOperationCanceledException);
    EXPECT_FALSE(c.client.isRunning());
    EXPECT_EQ(1u, c.events.count("close"));
    c.client.stop(true);  // a second stop does nothing
    EXPECT_EQ(1u, c.events.count("close"));

    // Idle after a restart.
    ASSERT_TRUE(c.client.startAsync());
    ASSERT_TRUE(waitFor([&] { return c.events.count("open") == 2; }));
    const auto idle = Clock::now();
    c.client.stop(true);
    EXPECT_LT(Clock::now() - idle, kStopBound);
}

TEST_F(KXWebsocketClientTest, StopIsPromptWhileConnecting) {
    SilentListener listener;
    Connected c(listener.wsUrl());
    ASSERT_TRUE(c.client.startAsync());
    ASSERT_TRUE(waitFor([&] { return c.client.isRunning(); }));
    ASSERT_TRUE(listener.waitForConnection());  // the attempt now hangs in the handshake
    const auto begin = Clock::now();
    c.client.stop(true);
    EXPECT_LT(Clock::now() - begin, kStopBound);
    EXPECT_EQ(0u, c.events.count("open"));
}

TEST_F(KXWebsocketClientTest, StartAfterStopWithoutWaitRunsAgain) {
    Connected c(wsUrl(server));
    ASSERT_TRUE(c.client.startAsync());
    EXPECT_FALSE(c.client.startAsync());
    ASSERT_TRUE(waitFor([&] { return c.events.count("open") == 1; }));
    c.client.stop(false);
    ASSERT_TRUE(waitFor([&] { return !c.client.isRunning(); }));
    ASSERT_TRUE(c.client.startAsync());
    EXPECT_TRUE(waitFor([&] { return c.events.count("open") == 2; }));
}

TEST(KXWebsocketReconnectTest, DelayGrowsWhileConnectionsFailUpToTheMaximum) {
    // A port on which nothing listens: every attempt fails at once.
    RefusingPort refusing;
    std::mutex mutex;
    std::vector<Clock::time_point> failures;
    KXWebsocketClient client("ws://127.0.0.1:" + std::to_string(refusing.port()) + "/", "test", fastSocket());
    client.onError = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back(Clock::now());
    };
    constexpr size_t kFailures = 8;
    ASSERT_TRUE(client.startAsync());
    // Without the maximum these would take 25 s, which the gaps below then show.
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return failures.size() >= kFailures;
        },
        milliseconds(60000)));
    client.stop(true);
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<milliseconds> gaps;
    for (size_t i = 1; i < kFailures; ++i)
        gaps.push_back(std::chrono::duration_cast<milliseconds>(failures[i] - failures[i - 1]));
    // 200, 400, 800, then the maximum of 1600 (give or take a service step). The next attempt is
    // timed from the failure, after the handler ran, so a gap never falls short of its delay; a busy
    // machine only stretches gaps, so the upper bounds leave room and the maximum is read from the
    // shortest of the last three.
    EXPECT_GE(gaps[0].count(), 150);
    EXPECT_LT(gaps[0].count(), 2000) << "the first delay is the option's, not the default 4 s";
    EXPECT_GE(gaps[1].count(), 350);
    EXPECT_GE(gaps[2].count(), 750);
    EXPECT_GE(gaps[3].count(), 1400);
    EXPECT_GE(gaps[4].count(), 1400);
    EXPECT_LT(std::min({gaps[4], gaps[5], gaps[6]}).count(), 2500) << "doubled past the maximum";
}

TEST(KXWebsocketClientMaskTest, CredentialsAreMaskedInLoggedText) {
    struct Case {
        std::string text;
        std::string hidden;
    };
    const Case cases[] = {
        {plainLogin("alice", "alice-secret"), rv::RVString::base64encode("alice alice-secret")},
        {"<iq id=\"\"><response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">c2VjcmV0</response></iq>", "c2VjcmV0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string masked = KXWebsocketClient::maskCredentials(c.text);
        EXPECT_EQ(std::string::npos, masked.find(c.hidden)) << masked;
        EXPECT_NE(std::string::npos, masked.find("*****")) << masked;
    }
    const std::string empty = "<iq><response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/></iq>";
    EXPECT_EQ(empty, KXWebsocketClient::maskCredentials(empty));
}

TEST(KXWebsocketClientMaskTest, IncomingMessagesAreLoggedByTheirElementNamesOnly) {
    struct Case {
        std::string name;
        std::string text;
        std::string logged;
    };
    const std::string login = plainLogin("alice", "alice-secret");
    const std::string escaped = "&lt;auth&gt;&lt;mechanism&gt;plain&lt;/mechanism&gt;" +
                                rv::RVString::base64encode("alice alice-secret") + "&lt;/auth&gt;";
    std::string many;
    for (int i = 0; i < 100; ++i)
        many += "<element/>";
    const Case cases[] = {
        {"reply quoting the login", "<iq><error>" + login + "</error></iq>",
         "iq error iq auth mechanism (" + std::to_string(login.size() + 24) + " bytes)"},
        {"reply quoting it escaped", "<iq><status>" + escaped + "</status></iq>",
         "iq status (" + std::to_string(escaped.size() + 26) + " bytes)"},
        {"attributes and text left out", "<notify service=\"GW\" email=\"a@x\">text</notify>", "notify (46 bytes)"},
        {"comments, declarations and a lone <", "<?xml version=\"1.0\"?><!-- c --><a>1 < 2</a>", "a (43 bytes)"},
        {"no element", "plain text", " (10 bytes)"},
        {"names cut at the bound", many,
         [] {
             std::string names = "element";
             while (names.size() + 8 <= KXWebsocketClient::kLoggedIncomingBytes)
                 names += " element";
             return names + " ... (1000 bytes)";
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.logged, KXWebsocketClient::describeIncoming(c.text));
    }
}

// Trust beyond the library's verification, over real TLS with the server's self-signed leaf.
class KXWebsocketTrustTest : public ::testing::Test {
protected:
    KXWebsocketTrustTest() : server(selfSigned()) {}
    static TestServer::Options selfSigned() {
        TestServer::Options options;
        options.selfSigned = true;
        return options;
    }
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << server.readyLine();
        leaf = readPem(server.selfSignedFile());
        ASSERT_TRUE(leaf);
    }

    // Opens a client that trusts the leaf for `trustedHost`; true when the connection opened.
    bool opensWhenTrustedFor(const std::string& trustedHost) {
        KXWebsocketClient::Options options = fastSocket();
        options.isUserTrusted = [this, trustedHost](const std::string& host, X509* shown) {
            return host == trustedHost && X509_cmp(shown, leaf.get()) == 0;
        };
        Connected c(wssUrl(server), options);
        EXPECT_TRUE(c.client.startAsync());
        EXPECT_TRUE(waitFor([&] { return c.events.size() > 0; }, kFirstEventWait));
        c.client.stop(true);
        return c.events.count("open") > 0;
    }

    TestServer server;
    X509Ptr leaf;
};

TEST_F(KXWebsocketTrustTest, LeafTrustedForThisHostIsAccepted) { EXPECT_TRUE(opensWhenTrustedFor("127.0.0.1")); }

TEST_F(KXWebsocketTrustTest, LeafTrustedForAnotherHostIsRefused) { EXPECT_FALSE(opensWhenTrustedFor("localhost")); }

TEST_F(KXWebsocketTrustTest, RevokedLeafIsRefusedEvenWhenTrusted) {
    const auto trusted = [this](const std::string& host, X509* shown) {
        return host == "127.0.0.1" && X509_cmp(shown, leaf.get()) == 0;
    };
    EXPECT_TRUE(KXWebsocketClient::acceptRefusedCertificate("127.0.0.1", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
                                                            leaf.get(), trusted));
    EXPECT_FALSE(
        KXWebsocketClient::acceptRefusedCertificate("127.0.0.1", X509_V_ERR_CERT_REVOKED, leaf.get(), trusted));
    EXPECT_FALSE(KXWebsocketClient::acceptRefusedCertificate("127.0.0.1", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
                                                             leaf.get(), nullptr));
}

TEST(KXWebsocketCaTest, ServerOfTheSystemRootsIsAcceptedAndUnknownRootRefused) {
    TestServer server;
    ASSERT_TRUE(server.ready()) << server.readyLine();
    X509Ptr ca = readPem(server.caFile());
    ASSERT_TRUE(ca);
    for (const bool withRoot : {true, false}) {
        SCOPED_TRACE(withRoot);
        KXWebsocketClient::Options options = fastSocket();
        options.addSystemRoots = [&](X509_STORE* store) {
            if (withRoot)
                X509_STORE_add_cert(store, ca.get());
        };
        Connected c(wssUrl(server), options);
        ASSERT_TRUE(c.client.startAsync());
        ASSERT_TRUE(waitFor([&] { return c.events.size() > 0; }, kFirstEventWait));
        EXPECT_EQ(withRoot, c.events.count("open") == 1);
        c.client.stop(true);
    }
}

TEST(KXWebsocketStoreTest, CertificateStoreIsTheDefaultTrust) {
    TempDir dir;
    for (const bool selfSigned : {false, true}) {
        SCOPED_TRACE(selfSigned);
        TestServer::Options serverOptions;
        serverOptions.selfSigned = selfSigned;
        TestServer server(serverOptions);
        ASSERT_TRUE(server.ready()) << server.readyLine();
        // The test CA stands for the system bundle; the self-signed leaf is trusted by the user.
        KXSSLCertificateStore::createInstance(dir.str() + "trusted.pem", {server.caFile()});
        X509Ptr leaf = readPem(server.selfSignedFile());
        ASSERT_TRUE(leaf);
        if (selfSigned) {
            ASSERT_TRUE(kx::ssl::addUserCertificate("127.0.0.1", KXSSLCertificate(leaf.get())));
        }
        KXWebsocketClient::Options options = fastSocket();
        Connected c(wssUrl(server), options);
        ASSERT_TRUE(c.client.startAsync());
        ASSERT_TRUE(waitFor([&] { return c.events.size() > 0; }, kFirstEventWait));
        EXPECT_EQ(1u, c.events.count("open"));
        c.client.stop(true);
    }
    KXSSLCertificateStore::createInstance("", {});
}

}  // namespace
}  // namespace brindle::test
