// Transfers against servers scripted byte by byte on 127.0.0.1, for what a well-behaved server never
// does: a download that stops with the connection open, a server that never answers or never
// accepts, and a conditional upload refused before its body and hung up on.
#include "webdav/KXWebdavClient.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/LoopbackSocket.h"
#include "tests/support/MemoryInputStream.h"
#include "tests/support/MemoryOutputStream.h"
#include "tests/support/ScriptedServer.h"
#include "webdav/KXServerExceptions.h"

namespace {

using brindle::test::LoopbackSocket;
using brindle::test::MemoryOutputStream;
using brindle::test::ScriptedServer;
using Connection = ScriptedServer::Connection;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "alice-secret";
// Short enough to keep the cases quick, long enough for a loaded machine's round trip on 127.0.0.1.
constexpr int kTestTimeoutSeconds = 2;
// Ten times the time-out the test sets, for a loaded machine, and below the 30 s per read that a
// session without it would wait (let alone neon's own two minutes).
constexpr auto kEndsWithin = std::chrono::seconds(20);
// How long a scripted server stays silent: longer than neon's own time-outs, so only ours can end it.
constexpr auto kSilence = std::chrono::seconds(150);
constexpr size_t kPromisedBytes = size_t{1} << 20;
constexpr size_t kSentBytes = 1000;

KXWebdavClient::Timeouts shortTimeouts() { return {kTestTimeoutSeconds, kTestTimeoutSeconds}; }

// --- Time-outs ---

struct SilenceCase {
    const char* name;
    ScriptedServer::Script script;
    bool viaCopy;  // the download runs on a copy of the client the time-outs were set on
};

void PrintTo(const SilenceCase& c, std::ostream* out) { *out << c.name; }

void stallBody(Connection& connection) {
    if (connection.readHead().empty())
        return;
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPromisedBytes) + "\r\n\r\n" +
                    std::string(kSentBytes, 'b'));
    connection.hold(kSilence);
}

void neverAnswer(Connection& connection) {
    if (!connection.readHead().empty())
        connection.hold(kSilence);
}

class KXWebdavClientSilenceTest : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(KXWebdavClientSilenceTest, DownloadEndsAtTheReadTimeout) {
    const SilenceCase& c = GetParam();
    const ScriptedServer server(c.script);
    KXWebdavClient client;
    // Set before init: every session the client opens carries them.
    client.setTimeoutsForTesting(shortTimeouts());
    ASSERT_TRUE(client.init(server.url(), kUser, kPassword));
    KXWebdavClient copy(client);
    KXWebdavClient& used = c.viaCopy ? copy : client;

    MemoryOutputStream out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(used.get("/webdav/alice/big.bin", out), KXException);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, kEndsWithin) << "the download waited for the server's silence to end";
    EXPECT_LE(out.bytes.size(), kSentBytes);
}

const SilenceCase kSilenceCases[] = {
    {"StalledBody", stallBody, false},
    {"StalledBodyOnACopy", stallBody, true},
    {"NoAnswer", neverAnswer, false},
};

INSTANTIATE_TEST_SUITE_P(Servers, KXWebdavClientSilenceTest, ::testing::ValuesIn(kSilenceCases),
                         [](const ::testing::TestParamInfo<SilenceCase>& info) {
                             return std::string(info.param.name);
                         });

// A listener whose accept queue is full: the kernel drops every further connection request, so a
// connect waits as for a host that never answers.
class FullBacklogPort {
public:
    FullBacklogPort() {
        if (!listener_.listen(0))
            return;
        // The first fills the queue (never accepted); the others stay pending and keep it full.
        const sockaddr_in& address = listener_.address();
        for (int i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                continue;
            static_cast<void>(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
            fillers_.push_back(fd);
        }
    }
    ~FullBacklogPort() {
        for (const int fd : fillers_)
            ::close(fd);
    }
    FullBacklogPort(const FullBacklogPort&) = delete;
    FullBacklogPort& operator=(const FullBacklogPort&) = delete;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }

private:
    LoopbackSocket listener_;
    std::vector<int> fillers_;  // closed before the listener goes
};

TEST(KXWebdavClientTimeoutTest, ConnectEndsAtTheConnectTimeout) {
    const FullBacklogPort port;
    KXWebdavClient client;
    client.setTimeoutsForTesting(shortTimeouts());
    ASSERT_TRUE(client.init(port.url(), kUser, kPassword));
    MemoryOutputStream out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.get("/webdav/alice/a.txt", out), KXException);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kEndsWithin) << "the connect waited for the kernel to give up";
}

TEST(KXWebdavClientTimeoutTest, DefaultsAreTenSecondsToConnectAndThirtyPerRead) {
    const KXWebdavClient::Timeouts defaults;
    EXPECT_EQ(defaults.connectSeconds, 10);
    EXPECT_EQ(defaults.readSeconds, 30);
}

// --- A conditional upload refused before its body ---

// The server answers the PUT's head with 412 and hangs up with the body unread, so neon fails in
// sending the body before it reads any status; PROPFIND answers with the server's copy as it stands.
struct EarlyRefusalCase {
    const char* name;
    KXWebdavPrecondition precondition;
    const char* serverTag;  // the tag of the server's copy, without quotes; nullptr: there is none
    bool conflict;          // KXPreconditionException rather than another failure
};

void PrintTo(const EarlyRefusalCase& c, std::ostream* out) { *out << c.name; }

std::string copyAsListed(const char* tag) {
    if (tag == nullptr)
        return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\"><D:response>"
        "<D:href>/webdav/alice/a.txt</D:href><D:propstat><D:prop><D:resourcetype/><D:getetag>\"" +
        std::string(tag) +
        "\"</D:getetag><D:getcontentlength>3</D:getcontentlength></D:prop>"
        "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
    return "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

class KXWebdavClientEarlyRefusalTest : public ::testing::TestWithParam<EarlyRefusalCase> {};

TEST_P(KXWebdavClientEarlyRefusalTest, TheServersCopyTellsAConflictFromAnotherFailure) {
    const EarlyRefusalCase& c = GetParam();
    std::atomic<int> listings{0};
    const ScriptedServer server([&](Connection& connection) {
        while (true) {
            const std::string head = connection.readHead();
            if (head.rfind("PUT ", 0) == 0) {
                connection.send("HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            if (head.rfind("PROPFIND ", 0) != 0)
                return;
            ++listings;
            connection.readBody(ScriptedServer::contentLength(head));
            if (!connection.send(copyAsListed(c.serverTag)))
                return;
        }
    });
    KXWebdavClient client;
    ASSERT_TRUE(client.init(server.url(), kUser, kPassword));
    // Far more than the socket buffers hold, so the body is still being sent when the server hangs up.
    brindle::test::MemoryInputStream in(std::string(size_t{32} << 20, 'u'));
    bool conflict = false;
    try {
        client.put(in, "/webdav/alice/a.txt", c.precondition);
        ADD_FAILURE() << "an upload the server refused succeeded";
    } catch (const KXPreconditionException&) {
        conflict = true;
    } catch (const KXException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("put(", 0), 0u) << e.what();
    }
    EXPECT_EQ(conflict, c.conflict);
    if (c.precondition.kind == KXWebdavPrecondition::None) {
        EXPECT_EQ(listings, 0) << "an upload without a condition has no conflict to look for";
    }
}

const EarlyRefusalCase kEarlyRefusalCases[] = {
    {"IfMatchAnotherVersionIsThere", KXWebdavPrecondition::ifMatch("7:1"), "7:2", true},
    {"IfMatchTheFileIsGone", KXWebdavPrecondition::ifMatch("7:1"), nullptr, true},
    {"IfNoneMatchAFileIsThere", KXWebdavPrecondition::ifNoneMatchAny(), "7:1", true},
    {"IfMatchTheVersionIsStillThere", KXWebdavPrecondition::ifMatch("7:1"), "7:1", false},
    {"IfNoneMatchStillNoFile", KXWebdavPrecondition::ifNoneMatchAny(), nullptr, false},
    {"NoCondition", KXWebdavPrecondition(), "7:2", false},
};

INSTANTIATE_TEST_SUITE_P(Copies, KXWebdavClientEarlyRefusalTest, ::testing::ValuesIn(kEarlyRefusalCases),
                         [](const ::testing::TestParamInfo<EarlyRefusalCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
