// A TCP socket bound to a port of 127.0.0.1 that the kernel picks, held until the object goes, so no
// other process can take the port meanwhile: what the tests' own ports and listeners stand on.
// Bound only, it refuses connections; listen() queues them. A failure fails the current test.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brindle::test {

class LoopbackSocket {
public:
    LoopbackSocket() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address_;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length) != 0) {
            ADD_FAILURE() << "cannot bind a port of 127.0.0.1";
            return;
        }
        port_ = ntohs(address_.sin_port);
    }
    ~LoopbackSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    // Accepts connections into a queue of `backlog` that the kernel completes; false (a test
    // failure) when it cannot.
    bool listen(int backlog) {
        if (port_ != 0 && ::listen(fd_, backlog) == 0)
            return true;
        ADD_FAILURE() << "cannot listen on 127.0.0.1";
        return false;
    }

    int fd() const { return fd_; }
    int port() const { return port_; }
    const sockaddr_in& address() const { return address_; }

private:
    int fd_ = -1;
    int port_ = 0;  // 0 while unbound
    sockaddr_in address_{};
};

}  // namespace brindle::test
