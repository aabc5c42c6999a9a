// Transfers against servers scripted byte by byte on 127.0.0.1, for what a well-behaved server never
// does: a download that stops with the connection open, a server that never answers or never
// accepts.
#include "webdav/KXWebdavClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/ScriptedServer.h"
#include "webdav/KXServerExceptions.h"

namespace {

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

class MemoryOutputStream : public rv::RVOutputStreamBase<unsigned char> {
public:
    void reserve(size_t) override {}
    bool write(const unsigned char* data, size_t length) override {
        bytes.append(reinterpret_cast<const char*>(data), length);
        return true;
    }
    void flush() override {}
    void reset() override { bytes.clear(); }
    std::string bytes;
};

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
                         [](const ::testing::TestParamInfo<SilenceCase>& info) { return std::string(info.param.name); });

// A listener whose accept queue is full: the kernel drops every further connection request, so a
// connect waits as for a host that never answers.
class FullBacklogPort {
public:
    FullBacklogPort() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
            return;
        }
        port_ = ntohs(address.sin_port);
        // The first fills the queue (never accepted); the others stay pending and keep it full.
        for (int i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                continue;
            static_cast<void>(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
            fillers_.push_back(fd);
        }
    }
    ~FullBacklogPort() {
        for (const int fd : fillers_)
            ::close(fd);
        if (listener_ >= 0)
            ::close(listener_);
    }
    FullBacklogPort(const FullBacklogPort&) = delete;
    FullBacklogPort& operator=(const FullBacklogPort&) = delete;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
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

}  // namespace
