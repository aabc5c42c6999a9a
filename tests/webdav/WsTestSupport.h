// Helpers of the WebSocket tests: the test server's ws/wss addresses, client options with short
// delays, certificates read from the server's PEM files, a thread-safe record of handler calls, and
// a listener that never accepts (a handshake that hangs).
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/LoopbackSocket.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitFor.h"
#include "corelib/RVString.h"
#include "webdav/KXWebsocketClient.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRINDLE_TEST_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BRINDLE_TEST_LEAK_CHECK 1
#endif
#if defined(BRINDLE_TEST_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

namespace brindle::test {

// Fails the current test when LeakSanitizer finds memory that nothing points to any more (it prints
// what it found and where it was allocated); does nothing in a build without it.
inline void expectNoLeaks() {
#if defined(BRINDLE_TEST_LEAK_CHECK)
    EXPECT_EQ(0, __lsan_do_recoverable_leak_check()) << "LeakSanitizer found unreachable memory (report above)";
#endif
}

inline std::string wsUrl(const TestServer& server) { return "ws://127.0.0.1:" + std::to_string(server.httpPort()) + "/"; }
inline std::string wssUrl(const TestServer& server) {
    return "wss://127.0.0.1:" + std::to_string(server.httpsPort()) + "/";
}

inline KXWebsocketClient::Options fastSocket() {
    KXWebsocketClient::Options options;
    options.reconnectDelay = std::chrono::milliseconds(200);
    options.maxReconnectDelay = std::chrono::milliseconds(1600);
    return options;
}

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

inline X509Ptr readPem(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return X509Ptr();
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    return X509Ptr(certificate);
}

// Texts recorded from any thread, read by the test thread.
class Recorder {
public:
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry);
    }
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
    size_t count(const std::string& entry) const {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const std::string& e : entries)
            n += e == entry ? 1 : 0;
        return n;
    }
    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex);
        return entries.size();
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> entries;
};

// A port on 127.0.0.1 that listens and never accepts: a client's connection sits in the queue and
// its handshake never completes.
class SilentListener {
public:
    SilentListener() { static_cast<void>(socket_.listen(kBacklog)); }  // a failure fails the test

    std::string wsUrl() const { return "ws://127.0.0.1:" + std::to_string(socket_.port()) + "/"; }
    // True once a client's connection waits to be accepted, so its handshake has begun.
    bool waitForConnection() const {
        pollfd entry{socket_.fd(), POLLIN, 0};
        return poll(&entry, 1, static_cast<int>(kWaitDeadline.count())) == 1;
    }

private:
    static constexpr int kBacklog = 4;
    LoopbackSocket socket_;
};

inline std::string plainLogin(const std::string& user, const std::string& password) {
    return "<iq xmlns=\"http://kestrix.com/api/\"><auth><mechanism>plain</mechanism>" +
           rv::RVString::base64encode(user + " " + password) + "</auth></iq>";
}

// Has the test server send `text` on its WebSocket sessions as it stands; the control call's status.
inline int sendFromServer(const TestServer& server, const std::string& text) {
    return server.control("POST", "ws", nlohmann::json{{"action", "send"}, {"text", text}}.dump()).status;
}

inline std::string avatarRpc(const std::string& email) {
    return "<iq xmlns=\"http://kestrix.com/api/\" id=\"\"><rpc><commandname>getavatar</commandname>"
           "<commandparams><email>" +
           email + "</email></commandparams></rpc></iq>";
}

}  // namespace brindle::test
