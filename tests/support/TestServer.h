// The Kestrix test server (tests/server/kestrix_test_server.py) for one test: started through
// ChildProcess with Debian's /usr/bin/python3, ready once its JSON ready line has come within the
// deadline; ended by its own pid when the fixture goes (and by itself should the test process die).
// control() speaks plain HTTP to the server's control API on 127.0.0.1.
#pragma once

#include "tests/support/ChildProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace brindle::test {

class TestServer {
public:
    struct Options {
        bool selfSigned = false;  // the TLS port shows the self-signed leaf instead of the CA's
        std::vector<std::string> extraArgs;
        std::chrono::milliseconds readyTimeout = std::chrono::seconds(30);
    };

    struct Reply {
        int status = 0;  // 0: no answer
        std::string headers;
        std::string body;
    };

    TestServer() : TestServer(Options()) {}
    explicit TestServer(const Options& options) : process_(arguments(options)) {
        if (!process_.started()) {
            ADD_FAILURE() << "cannot start " << scriptPath();
            return;
        }
        readyLine_ = process_.readLine(options.readyTimeout);
        ready_ = nlohmann::json::parse(readyLine_, nullptr, false);
        httpPort_ = number("http_port");
        httpsPort_ = number("https_port");
        if (httpPort_ <= 0 || httpsPort_ <= 0)
            ADD_FAILURE() << "the test server sent no ready line: '" << readyLine_ << "'";
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    bool ready() const { return httpPort_ > 0 && httpsPort_ > 0; }
    int httpPort() const { return httpPort_; }
    int httpsPort() const { return httpsPort_; }
    // One port that serves both plain HTTP and TLS (by the connection's first byte).
    int dualPort() const { return number("dual_port"); }
    std::string httpUrl() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }
    std::string httpsUrl() const { return "https://127.0.0.1:" + std::to_string(httpsPort_); }
    // PEM files: the test CA, the leaf the TLS port shows, its key, and the self-signed leaf.
    std::string caFile() const { return text("ca"); }
    std::string certFile() const { return text("cert"); }
    std::string keyFile() const { return text("key"); }
    std::string selfSignedFile() const { return text("self_signed"); }
    // The DNS responder (records set through control("POST", "dns", ...)): "127.0.0.1:port",
    // the form rv::net::RVDNSLookup takes as its name server.
    int dnsPort() const { return number("dns_port"); }
    std::string nameServer() const { return "127.0.0.1:" + std::to_string(dnsPort()); }
    // The hosts file for nss_wrapper (NSS_WRAPPER_HOSTS) with the names set through "dns".
    std::string hostsFile() const { return text("hosts"); }
    const std::string& readyLine() const { return readyLine_; }

    // A control API call: `what` is the path below the control prefix ("reset", "faults", ...),
    // `json` the request body; see tests/server/README.md.
    Reply control(const std::string& method, const std::string& what, const std::string& json = std::string(),
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::string request = method + " " + text("control") + what + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!json.empty())
            request += "Content-Type: application/json\r\n";
        request += "Content-Length: " + std::to_string(json.size()) + "\r\nConnection: close\r\n\r\n" + json;
        return send(request, timeout);
    }

    // The size of a user's file on the server, or -1 while it has none.
    int64_t fileSize(const std::string& user, const std::string& path) const {
        const nlohmann::json node = nlohmann::json::parse(control("GET", "node?user=" + user + "&path=" + path).body,
                                                          nullptr, false);
        if (!node.is_object() || !node.value("exists", false))
            return -1;
        return node.value("size", int64_t{-1});
    }

    // One raw HTTP/1.1 request to the plain port (no credentials), with "Connection: close".
    Reply request(const std::string& method, const std::string& path, const std::string& extraHeaders = std::string(),
                  const std::string& body = std::string(),
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(httpPort_) +
                              "\r\n" + extraHeaders + "Content-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
        return send(request, timeout);
    }

private:
    // BRINDLE_TEST_SERVER, else beside this header (its path as the compiler saw it, which may be
    // relative to the build folder), else found above the test binary (the build sits in the tree).
    static std::string scriptPath() {
        if (const char* path = std::getenv("BRINDLE_TEST_SERVER"))
            return path;
        const std::string tail = "server/kestrix_test_server.py";
        const std::string here = __FILE__;  // .../tests/support/TestServer.h
        const std::string::size_type cut = here.rfind("support/TestServer.h");
        if (cut != std::string::npos && std::filesystem::exists(here.substr(0, cut) + tail))
            return here.substr(0, cut) + tail;
        std::error_code error;
        std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
        for (; !error && !folder.empty() && folder != folder.root_path(); folder = folder.parent_path()) {
            const std::filesystem::path candidate = folder / "tests" / tail;
            if (std::filesystem::exists(candidate))
                return candidate.string();
        }
        return "tests/" + tail;
    }

    static std::vector<std::string> arguments(const Options& options) {
        // ChildProcess closes stdin at once, so the server watches its parent instead.
        std::vector<std::string> argv = {"/usr/bin/python3", scriptPath(), "--ignore-stdin", "--tls",
                                         options.selfSigned ? "self" : "ca"};
        argv.insert(argv.end(), options.extraArgs.begin(), options.extraArgs.end());
        return argv;
    }

    // A value of the ready line: 0 or "" when the line is missing, not JSON or lacks it.
    int number(const std::string& key) const {
        const auto found = ready_.is_object() ? ready_.find(key) : ready_.end();
        return found != ready_.end() && found->is_number_integer() ? found->get<int>() : 0;
    }
    std::string text(const std::string& key) const {
        const auto found = ready_.is_object() ? ready_.find(key) : ready_.end();
        return found != ready_.end() && found->is_string() ? found->get<std::string>() : std::string();
    }

    Reply send(const std::string& request, std::chrono::milliseconds timeout) const {
        Reply reply;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return reply;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(httpPort_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string answer;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            char buffer[4096];
            for (;;) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                pollfd entry{fd, POLLIN, 0};
                if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                    break;
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                answer.append(buffer, static_cast<size_t>(n));
            }
        }
        close(fd);
        const std::string::size_type split = answer.find("\r\n\r\n");
        if (answer.compare(0, 9, "HTTP/1.1 ") != 0 || split == std::string::npos)
            return reply;
        reply.status = std::atoi(answer.c_str() + 9);
        reply.headers = answer.substr(0, split);
        reply.body = answer.substr(split + 4);
        return reply;
    }

    ChildProcess process_;
    std::string readyLine_;
    nlohmann::json ready_;  // the ready line read, discarded when it is not JSON
    int httpPort_ = 0;
    int httpsPort_ = 0;
};

}  // namespace brindle::test
