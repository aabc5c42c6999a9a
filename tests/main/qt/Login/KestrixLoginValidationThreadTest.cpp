// The login check against the test server over TLS: one table of what each server answer gives, an
// unknown host under nss_wrapper (this binary runs itself again with the wrapper preloaded), the
// keyring left as it was whatever the check found, and a receiver that goes away while the thread
// waits on a slow server.
#include "main/qt/Login/KestrixLoginValidationThread.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPointer>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVKeychain.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "tests/main/qt/Login/LoginThreadRun.h"
#include "tests/support/KeyringSession.h"
#include "tests/support/RequestLog.h"
#include "tests/support/TestServer.h"
#include "tests/support/UnderNssWrapper.h"
#include "tests/support/WaitFor.h"
#include "webdav/KXSSLCertificateStore.h"

namespace {

using brindle::test::SignalRecorder;
using brindle::test::TestServer;
using brindle::test::ThreadSignal;
using kx::ui::KestrixLoginValidationThread;

// Runs the login validation thread against test servers prepared to answer in different ways, and
// compares the signals received with those expected. Most cases go through validate(), which makes
// the thread, connects a recorder to its signals, starts it and serves events until it is gone.
// Before that a test needs a Qt application object, a server that is ready and a certificate store
// created for that server. Further tests cover an unknown host in a child process, the keyring's
// content around a check, and a receiver deleted while the thread waits.
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "alice-secret";
constexpr char kKeyringEntry[] = "KestrixBrindleUser";

std::string text(const QString& value) { return value.toStdString(); }

// Turns each signal into a name and a list of texts, so that outcomes with different arguments can
// be compared as plain values; the code of loginFailed becomes a decimal string, such as "2". Of a
// certificate failure only the host is kept. The recorder must outlive the deliveries, since the
// lambdas hold a bare pointer to it.
void connectAll(KestrixLoginValidationThread* thread, SignalRecorder* recorder) {
    QObject::connect(thread, &KestrixLoginValidationThread::loginSuccess, recorder, [recorder] {
        recorder->received.push_back({"loginSuccess", {}});
    });
    QObject::connect(thread, &KestrixLoginValidationThread::loginFailed, recorder,
                     [recorder](const QString& message, int code) {
                         recorder->received.push_back({"loginFailed", {text(message), std::to_string(code)}});
                     });
    QObject::connect(thread, &KestrixLoginValidationThread::versionValidationFailed, recorder,
                     [recorder](const QString& min, const QString& actual) {
                         recorder->received.push_back({"versionValidationFailed", {text(min), text(actual)}});
                     });
    QObject::connect(
        thread, &KestrixLoginValidationThread::serverCertificateFailure, recorder,
        [recorder](const QString& host, const KXSSLCertificate&, KXSSLCertificate::KXSSLCertificateFailure) {
            recorder->received.push_back({"serverCertificateFailure", {text(host)}});
        });
    QObject::connect(thread, &KestrixLoginValidationThread::startupFailed, recorder,
                     [recorder](const QString& message) {
                         recorder->received.push_back({"startupFailed", {text(message)}});
                     });
}

// Checks the login and returns the signals that arrived (exactly one, when all is well).
std::vector<ThreadSignal> validate(const std::string& address, const std::string& password,
                                   const std::function<void(KestrixLoginValidationThread&)>& adjust = {}) {
    // On the stack, as this function does not return before the wait for the thread has ended. The
    // thread itself is made with new and not deleted here, because it deletes itself.
    SignalRecorder recorder;
    auto* thread = new KestrixLoginValidationThread(QString::fromLatin1(kUser), QString::fromStdString(password),
                                                    QString::fromStdString(address));
    // An empty std::function tests as false, so callers without settings pass nothing. Adjustments
    // come before start(), while the thread is not yet running.
    if (adjust) adjust(*thread);
    connectAll(thread, &recorder);
    thread->start();
    // EXPECT, since the function returns a value; the caller still gets what arrived and can show
    // it in its own comparison.
    EXPECT_TRUE(brindle::test::serveUntilDeleted(thread)) << "the check did not end";
    return recorder.received;
}

std::string autodiscoverVersion(const std::string& version) {
    return R"({"autodiscover": {"version": ")" + version + R"(", "protocols": []}})";
}

// `prepare` is a function because the address holds a port that is known only once the server of
// that case runs. `shortTimeouts` comes last with a default, so rows that don't need it leave it
// out.
struct ValidationCase {
    const char* name;
    bool selfSigned;
    // Sets the server up; returns the address to check.
    std::function<std::string(const TestServer&)> prepare;
    std::string password;
    ThreadSignal expected;
    // Shorter session time-outs for the stalled server.
    bool shortTimeouts = false;
};

void PrintTo(const ValidationCase& c, std::ostream* out) { *out << c.name; }

// Sets the version the server reports and returns its address, so that a table row can do both in
// one expression. A refused control request is recorded as a failure of the test that called.
std::string withVersion(const TestServer& server, const std::string& version) {
    EXPECT_EQ(server.control("POST", "config", autodiscoverVersion(version)).status, 200);
    return server.httpsUrl();
}

std::string withFault(const TestServer& server, const std::string& fault) {
    EXPECT_EQ(server.control("POST", "faults", fault).status, 200);
    return server.httpsUrl();
}

// An address without a scheme, for the case that gives only host and port.
std::string localhost(const TestServer& server) { return "localhost:" + std::to_string(server.httpsPort()); }

class KestrixLoginValidationThreadTest : public ::testing::TestWithParam<ValidationCase> {
protected:
    brindle::test::CoreApplication application;
};

TEST_P(KestrixLoginValidationThreadTest, ReportsOneOutcome) {
    const ValidationCase& c = GetParam();
    // Each case starts its own server, so a fault or version set by one row cannot reach the next,
    // and the certificate can differ by row.
    TestServer::Options options;
    options.selfSigned = c.selfSigned;
    const TestServer server(options);
    ASSERT_TRUE(server.ready()) << server.readyLine();
    // Has to follow the server's start, as it takes that server's CA file, and to precede the
    // check, which connects over TLS. The self-signed rows make the same call and still expect the
    // certificate failure.
    KXSSLCertificateStore::createInstance("", {server.caFile()});
    const std::string address = c.prepare(server);

    const std::vector<ThreadSignal> received = validate(address, c.password, [&](KestrixLoginValidationThread& t) {
        // Runs inside validate() before the thread starts. Only "StalledReply" asks for it, so
        // that its time-out comes before the delayed answer does.
        if (c.shortTimeouts) t.setTimeoutsForTesting(kx::KXSessionTimeouts{2, 1});
    });
    EXPECT_EQ(received, std::vector<ThreadSignal>{c.expected});
}

// The first three rows fix the version rule: four parts are accepted, a version equal to the
// minimum passes, and 11.9.0 is refused against 12.0.0 because the first part decides, although 9
// is greater than 0. The refusal carries the minimum first and the server's version second.
const ValidationCase kValidationCases[] = {
    {"CurrentServer",
     false,
     [](const TestServer& s) { return withVersion(s, "13.0.1.2"); },
     kPassword,
     {"loginSuccess", {}}},
    {"ExactlyTheMinimum",
     false,
     [](const TestServer& s) { return withVersion(s, "12.0.0"); },
     kPassword,
     {"loginSuccess", {}}},
    {"TooOld",
     false,
     [](const TestServer& s) { return withVersion(s, "11.9.0"); },
     kPassword,
     {"versionValidationFailed", {"12.0.0", "11.9.0"}}},
    {"WrongPassword",
     false,
     [](const TestServer& s) { return s.httpsUrl(); },
     "wrong",
     {"loginFailed", {"Invalid username or password.", "2"}}},
    {"StalledReply",
     false,
     [](const TestServer& s) {
         // The fault matches only HEAD on exactly /webdav/, the request that tests the login. Its
         // 8000 ms delay outlasts the shortened time-outs, so the result is code 4 and not a late
         // success.
         return withFault(s, R"({"method": "HEAD", "path": "^/webdav/$", "count": 5, "action": "delay",
                                 "delay_ms": 8000})");
     },
     kPassword,
     {"loginFailed", {"Connection timeout.", "4"}},
     true},
    {"ServerError",
     false,
     [](const TestServer& s) {
         // Same request as in the stalled case, but answered at once with 500. That gives the
         // general code 3, apart from 2 for refused credentials and 4 for a time-out.
         return withFault(s, R"({"method": "HEAD", "path": "^/webdav/$", "count": 5, "action": "status",
                                 "status": 500})");
     },
     kPassword,
     {"loginFailed", {"Connection failed.", "3"}}},
    // The HEAD request was accepted; only the version query says no.
    {"VersionQueryRefusesTheLogin",
     false,
     [](const TestServer& s) {
         // Version 13.0.1 alone would pass, so it is the error object in the reply that decides.
         // The outcome is the same message and code as for a wrong password.
         EXPECT_EQ(s.control("POST", "config",
                             R"({"autodiscover": {"version": "13.0.1", "error": {"message": "no", "status": 1}}})")
                       .status,
                   200);
         return s.httpsUrl();
     },
     kPassword,
     {"loginFailed", {"Invalid username or password.", "2"}}},
    {"VersionQueryFails",
     false,
     [](const TestServer& s) {
         // Here the login request is left alone and the GET for the version gets the 500. The
         // result is startupFailed, whereas the same status on the HEAD request gives loginFailed.
         return withFault(s, R"({"method": "GET", "path": "^/autodiscover/", "count": 5, "action": "status",
                                 "status": 500})");
     },
     kPassword,
     {"startupFailed", {"Couldn't connect to WebDav."}}},
    {"SelfSignedUrl",
     true,
     [](const TestServer& s) { return "https://localhost:" + std::to_string(s.httpsPort()) + "/webdav/x"; },
     kPassword,
     {"serverCertificateFailure", {"localhost"}}},
    {"SelfSignedHostAndPort", true, localhost, kPassword, {"serverCertificateFailure", {"localhost"}}},
    {"SelfSignedAddress",
     true,
     [](const TestServer& s) { return s.httpsUrl(); },
     kPassword,
     {"serverCertificateFailure", {"127.0.0.1"}}},
    // A port outside 1 to 65535 is refused while the session is set up, and the thread says so.
    {"PortOutOfRange",
     false,
     [](const TestServer&) { return std::string("https://127.0.0.1:70000"); },
     kPassword,
     {"startupFailed", {"Couldn't initialize webdav client"}}},
    {"NotAnAddress",
     false,
     [](const TestServer&) { return std::string("ftp://127.0.0.1/"); },
     kPassword,
     {"startupFailed", {"Couldn't initialize webdav client"}}},
};

INSTANTIATE_TEST_SUITE_P(Answers, KestrixLoginValidationThreadTest, ::testing::ValuesIn(kValidationCases),
                         [](const ::testing::TestParamInfo<ValidationCase>& info) {
                             return std::string(info.param.name);
                         });

// A bare host name is https on the well-known port: the server takes port 443 of 127.0.0.1, which
// only a privileged process may; the test is skipped where it cannot.
bool loopbackPortFree(uint16_t port) {
    // Finds out by trying: bind fails both when the port is taken and when the process lacks the
    // right to use it, and either way the answer is false. No listen() follows, so no client can
    // connect to the probe.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go into the structure in network byte order, hence htons and htonl.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // Must come before the server starts, because the open descriptor would keep the port bound. A
    // socket that never had a connection leaves no waiting state behind.
    close(fd);
    return free;
}

TEST(KestrixLoginValidationThreadHostTest, SelfSignedBareHostName) {
    if (!loopbackPortFree(443))
        GTEST_SKIP() << "port 443 of 127.0.0.1 cannot be had here";
    brindle::test::CoreApplication application;
    TestServer::Options options;
    options.selfSigned = true;
    // Puts the server on the port that an address with neither scheme nor port leads to, so
    // "localhost" alone is enough to reach it.
    options.extraArgs = {"--https-port", "443"};
    const TestServer server(options);
    ASSERT_TRUE(server.ready()) << server.readyLine();
    KXSSLCertificateStore::createInstance("", {server.caFile()});
    EXPECT_EQ(validate("localhost", kPassword),
              std::vector<ThreadSignal>({{"serverCertificateFailure", {"localhost"}}}));
}

// Under nss_wrapper the unknown name is looked up in the server's hosts file only, so no query
// leaves the machine.
TEST(KestrixLoginValidationThreadNameTest, UnknownHostIsALookupFailure) {
    // This process only runs the server and reads the child's result; the lookup takes place in
    // ChildLookup. The hosts entry is set before the child starts and does not name the host that
    // the child asks for.
    const TestServer server;
    ASSERT_TRUE(server.ready()) << server.readyLine();
    ASSERT_EQ(server.control("POST", "dns", R"({"hosts": ["files.brindle.test"]})").status, 200);
    const brindle::test::NssChildRun child =
        brindle::test::runUnderNssWrapper(server, "KestrixLoginValidationThreadNameTest.ChildLookup");
    // Exit status 0 is not proof enough, since gtest also returns 0 when a test was skipped. The
    // "[       OK ]" line is printed only for a test that ran and passed.
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_NE(child.output.find("[       OK ] KestrixLoginValidationThreadNameTest.ChildLookup"), std::string::npos)
        << child.output;
}

TEST(KestrixLoginValidationThreadNameTest, ChildLookup) {
    // In a normal run of the whole binary this test comes up too, without the wrapper. The
    // variable tells the two situations apart, so the lookup is not made outside the child.
    if (std::getenv(brindle::test::kNssChildVariable) == nullptr)
        GTEST_SKIP() << "runs only under nss_wrapper, started by UnknownHostIsALookupFailure";
    brindle::test::CoreApplication application;
    // No certificate is needed, because the check ends at the name lookup, before any TLS
    // connection.
    KXSSLCertificateStore::createInstance("", {});
    EXPECT_EQ(validate("https://unknown-host.brindle.invalid", kPassword),
              std::vector<ThreadSignal>({{"loginFailed", {"Domain lookup failed", "1"}}}));
}

// The keyring holds the password last accepted; a check, whatever it finds, never replaces it:
// only the caller stores the typed password, once the check succeeded.
struct KeyringCase {
    const char* name;
    std::string version;
    // Only the name of the signal, without its arguments, as the table above already covers those.
    std::string expected;
};

void PrintTo(const KeyringCase& c, std::ostream* out) { *out << c.name; }

class KestrixLoginValidationThreadKeyringTest : public ::testing::TestWithParam<KeyringCase> {
protected:
    // One keyring session serves all cases of this suite. Cases are kept apart by planting the
    // entry's value again at the start of each.
    static void SetUpTestSuite() { session = new brindle::test::KeyringSession(); }
    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
    }
    void SetUp() override {
        if (!session->skipReason.empty()) GTEST_SKIP() << session->skipReason;
    }

    static inline brindle::test::KeyringSession* session = nullptr;
    brindle::test::CoreApplication application;
};

TEST_P(KestrixLoginValidationThreadKeyringTest, KeyringKeepsTheAcceptedPassword) {
    const KeyringCase& c = GetParam();
    const TestServer server;
    ASSERT_TRUE(server.ready()) << server.readyLine();
    KXSSLCertificateStore::createInstance("", {server.caFile()});
    // Planted before the check and different from the password typed, so that even storing the
    // right password would be noticed.
    ASSERT_TRUE(rv::crypto::RVKeychain::instance().storeValue(kKeyringEntry, "accepted before"));

    const std::vector<ThreadSignal> received = validate(withVersion(server, c.version), kPassword);
    // Fatal, because the next line reads the first element and an empty list has none.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].name, c.expected);
    std::string value;
    ASSERT_TRUE(rv::crypto::RVKeychain::instance().readValue(kKeyringEntry, value));
    EXPECT_EQ(value, "accepted before");
}

// Both rows use the right password and differ only in the server's version, so the entry is
// checked after a refusal and after a success.
const KeyringCase kKeyringCases[] = {
    {"ServerTooOld", "11.9.0", "versionValidationFailed"},
    {"Accepted", "13.0.1", "loginSuccess"},
};

INSTANTIATE_TEST_SUITE_P(Outcomes, KestrixLoginValidationThreadKeyringTest, ::testing::ValuesIn(kKeyringCases),
                         [](const ::testing::TestParamInfo<KeyringCase>& info) {
                             return std::string(info.param.name);
                         });

// The wizard that started a check may be gone before the server answers: the thread runs to its end,
// deletes itself, and its result goes nowhere.
TEST(KestrixLoginValidationThreadLifetimeTest, ReceiverGoneWhileTheServerIsSlow) {
    brindle::test::CoreApplication application;
    const TestServer server;
    ASSERT_TRUE(server.ready()) << server.readyLine();
    KXSSLCertificateStore::createInstance("", {server.caFile()});
    // The delay of 1500 ms holds the answer back long enough for the request to be seen in the log
    // and the receiver deleted, yet lets the thread finish soon afterwards.
    ASSERT_EQ(
        server
            .control("POST", "faults",
                     R"({"method": "HEAD", "path": "^/webdav/$", "count": 1, "action": "delay", "delay_ms": 1500})")
            .status,
        200);

    // Shared with the lambdas by value, so the counter stays valid for as long as any connection
    // holds one of them.
    auto results = std::make_shared<int>(0);
    // Serves as context object of the connections below. Qt drops a connection when its context
    // object is deleted, and with it the deliveries still queued for that object.
    auto* receiver = new QObject;
    auto* thread = new KestrixLoginValidationThread(QString::fromLatin1(kUser), QString::fromLatin1(kPassword),
                                                    QString::fromStdString(server.httpsUrl()));
    QObject::connect(thread, &KestrixLoginValidationThread::loginSuccess, receiver, [results] { ++*results; });
    QObject::connect(thread, &KestrixLoginValidationThread::loginFailed, receiver, [results] { ++*results; });
    QObject::connect(thread, &KestrixLoginValidationThread::startupFailed, receiver, [results] { ++*results; });
    thread->start();
    // Gone while the HEAD request waits at the server.
    ASSERT_TRUE(brindle::test::waitFor([&] {
        // Seeing the HEAD request in the server's log proves that the thread is in the middle of
        // its check. Deleting the receiver without this wait could happen before the thread had
        // sent anything.
        for (const brindle::test::LoggedRequest& request : brindle::test::requestLog(server))
            if (request.method == "HEAD") return true;
        return false;
    }));
    delete receiver;
    // The counter is read only after this wait, when the thread is gone and can send no further
    // signal, so 0 means that no result was delivered at all.
    EXPECT_TRUE(brindle::test::serveUntilDeleted(thread));
    EXPECT_EQ(*results, 0);
}

}  // namespace
