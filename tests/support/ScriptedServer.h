// A server on 127.0.0.1 whose every connection runs a script the test writes: read the request head,
// answer byte by byte, fall silent with the connection open, or close while the client still sends.
// For what the test server cannot be made to do at that level. One thread serves the connections one
// after another; the destructor stops it (a script waiting in hold() or a read returns at once) and
// joins it, so nothing outlives the test.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/LoopbackSocket.h"

namespace brindle::test {

class ScriptedServer {
public:
    class Connection {
    public:
        Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

        // The request line and headers up to the empty line, the empty line included; "" when the
        // client closed first, the server stops or nothing whole came within `timeout`. Bytes read
        // past the head stay for readBody().
        std::string readHead(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            while (true) {
                const size_t end = pending_.find("\r\n\r\n");
                if (end != std::string::npos) {
                    std::string head = pending_.substr(0, end + 4);
                    pending_.erase(0, end + 4);
                    return head;
                }
                if (!receive(deadline))
                    return std::string();
            }
        }

        // Reads and drops up to `bytes` body bytes; returns how many came before the client closed,
        // the server stopped or `timeout` passed.
        size_t readBody(size_t bytes, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            size_t read = 0;
            while (read < bytes) {
                if (pending_.empty() && !receive(deadline))
                    break;
                const size_t taken = std::min(bytes - read, pending_.size());
                pending_.erase(0, taken);
                read += taken;
            }
            return read;
        }

        // False when the client is gone.
        bool send(const std::string& bytes) {
            size_t sent = 0;
            while (sent < bytes.size()) {
                const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    return false;
                sent += static_cast<size_t>(n);
            }
            return true;
        }

        // Keeps the connection open and silent, reading nothing, until the client closes it, the
        // server stops or `timeout` passes; true when the client closed.
        bool hold(std::chrono::milliseconds timeout) {
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
                pollfd waiting{fd_, POLLRDHUP, 0};
                if (::poll(&waiting, 1, kPollMilliseconds) > 0 && (waiting.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                    return true;
            }
            return false;
        }

    private:
        // One read into pending_; false at the end of the stream, an error, a stop or the deadline.
        bool receive(std::chrono::steady_clock::time_point deadline) {
            while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
                pollfd waiting{fd_, POLLIN, 0};
                const int ready = ::poll(&waiting, 1, kPollMilliseconds);
                if (ready < 0)
                    return false;
                if (ready == 0)
                    continue;
                char buffer[65536];
                const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return false;
                pending_.append(buffer, static_cast<size_t>(n));
                return true;
            }
            return false;
        }

        static constexpr int kPollMilliseconds = 20;
        int fd_;
        const std::atomic<bool>& stopping_;
        std::string pending_;
    };

    using Script = std::function<void(Connection&)>;

    explicit ScriptedServer(Script script) : script_(std::move(script)) {
        if (listener_.listen(kBacklog))
            worker_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        stopping_ = true;
        if (worker_.joinable())
            worker_.join();
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // The Content-Length of a request head, 0 without one.
    static size_t contentLength(const std::string& head) {
        const std::string name = "Content-Length: ";
        const size_t at = head.find(name);
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + name.size()));
    }

    int port() const { return listener_.port(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
    // Connections whose script has run to its end.
    int served() const { return served_; }

private:
    void serve() {
        while (!stopping_) {
            pollfd waiting{listener_.fd(), POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0)
                continue;
            const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            Connection connection(fd, stopping_);
            script_(connection);
            // Body bytes the script left unread make this close a reset, as a server that answers
            // early and hangs up does.
            ::close(fd);
            ++served_;
        }
    }

    static constexpr int kBacklog = 8;
    Script script_;
    LoopbackSocket listener_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> served_{0};
    std::thread worker_;
};

}  // namespace brindle::test
