// A server on 127.0.0.1 that answers every request with a canned HTTP answer, for hostile answers a
// real server never sends (unsafe hrefs, listings cut short, nesting a reader refuses). A
// ScriptedServer whose script reads one request and answers it: one connection at a time, each
// closed after its answer; the request lines are kept for the test. The worker ends with the object.
// With the multistatus helpers below the answers are WebDAV listings.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ScriptedServer.h"

namespace brindle::test {

class CannedServer {
public:
    // The whole HTTP answer (status line, headers and body) for a request line ("PROPFIND /x HTTP/1.1").
    using Answer = std::function<std::string(const std::string& requestLine)>;

    // `reply` is sent to every request.
    explicit CannedServer(std::string reply)
        : CannedServer(Answer([reply = std::move(reply)](const std::string&) { return reply; })) {}
    explicit CannedServer(Answer answer)
        : answer(std::move(answer)), server([this](ScriptedServer::Connection& connection) { serve(connection); }) {}
    CannedServer(const CannedServer&) = delete;
    CannedServer& operator=(const CannedServer&) = delete;

    std::string url() const { return server.url(); }
    // The request lines received so far, with the Depth header's value after a space when sent.
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

private:
    void serve(ScriptedServer::Connection& connection) {
        const std::string head = connection.readHead();
        if (head.empty())
            return;
        connection.readBody(ScriptedServer::contentLength(head));
        const std::string line = head.substr(0, head.find("\r\n"));
        {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back(line + depthOf(head));
        }
        connection.send(answer(line));
    }
    static std::string depthOf(const std::string& head) {
        const size_t at = head.find("\r\nDepth: ");
        if (at == std::string::npos)
            return std::string();
        const size_t start = at + 9;
        return " " + head.substr(start, head.find("\r\n", start) - start);
    }

    Answer answer;
    mutable std::mutex mutex;
    std::vector<std::string> received;  // guarded by mutex
    // Last: its worker, which runs serve(), stops before the members above go.
    ScriptedServer server;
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
