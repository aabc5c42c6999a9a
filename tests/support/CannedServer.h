// A server on 127.0.0.1 that answers every request with a canned HTTP answer, for hostile answers a
// real server never sends (unsafe hrefs, listings cut short, nesting a reader refuses). One
// connection at a time, each closed after its answer; the request lines are kept for the test. The
// worker ends with the object. With the multistatus helpers below the answers are WebDAV listings.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace brindle::test {

class CannedServer {
public:
    // The whole HTTP answer (status line, headers and body) for a request line ("PROPFIND /x HTTP/1.1").
    using Answer = std::function<std::string(const std::string& requestLine)>;

    // `reply` is sent to every request.
    explicit CannedServer(std::string reply)
        : CannedServer(Answer([reply = std::move(reply)](const std::string&) { return reply; })) {}
    explicit CannedServer(Answer answer) : answer(std::move(answer)) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener, 8) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
            return;
        }
        socklen_t length = sizeof(address);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        worker = std::thread([this] { serve(); });
    }
    ~CannedServer() {
        stop = true;
        if (worker.joinable())
            worker.join();
        ::close(listener);
    }
    CannedServer(const CannedServer&) = delete;
    CannedServer& operator=(const CannedServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    // The request lines received so far, with the Depth header's value after a space when sent.
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

private:
    void serve() {
        while (!stop) {
            pollfd waiting{listener, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            const std::string request = readRequest(connection);
            const std::string line = request.substr(0, request.find("\r\n"));
            {
                std::lock_guard<std::mutex> lock(mutex);
                received.push_back(line + depthOf(request));
            }
            const std::string reply = answer(line);
            size_t sent = 0;
            while (sent < reply.size()) {
                const ssize_t n = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            ::close(connection);
        }
    }
    static std::string depthOf(const std::string& request) {
        const size_t at = request.find("\r\nDepth: ");
        if (at == std::string::npos)
            return std::string();
        const size_t start = at + 9;
        return " " + request.substr(start, request.find("\r\n", start) - start);
    }
    static std::string readRequest(int connection) {
        std::string request;
        char buffer[4096];
        size_t expected = std::string::npos;
        while (true) {
            pollfd waiting{connection, POLLIN, 0};
            if (::poll(&waiting, 1, 2000) <= 0)
                return request;
            const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
            if (n <= 0)
                return request;
            request.append(buffer, static_cast<size_t>(n));
            const size_t headerEnd = request.find("\r\n\r\n");
            if (headerEnd == std::string::npos)
                continue;
            if (expected == std::string::npos) {
                size_t body = 0;
                const size_t at = request.find("Content-Length: ");
                if (at != std::string::npos && at < headerEnd)
                    body = std::stoul(request.substr(at + 16));
                expected = headerEnd + 4 + body;
            }
            if (request.size() >= expected)
                return request;
        }
    }

    Answer answer;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread worker;
    mutable std::mutex mutex;
    std::vector<std::string> received;  // guarded by mutex
};

// A 207 answer carrying `body`; `claimedLength` other than 0 announces another length.
inline std::string multistatusReply(const std::string& body, size_t claimedLength = 0) {
    return "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(claimedLength == 0 ? body.size() : claimedLength) + "\r\nConnection: close\r\n\r\n" + body;
}

// One response of a multistatus body: prefix D is "DAV:", KX the server's private namespace.
inline std::string response(const std::string& href, const std::string& props = "<D:resourcetype/>") {
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
           "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

inline std::string multistatus(const std::string& responses, const std::string& prolog = std::string()) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + prolog +
           "<D:multistatus xmlns:D=\"DAV:\" xmlns:KX=\"http://kestrix.com/ns/\">" + responses + "</D:multistatus>";
}

}  // namespace brindle::test
